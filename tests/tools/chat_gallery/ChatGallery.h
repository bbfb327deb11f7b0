#pragma once

#include "tests/tools/gallery/Gallery.h"

// The chat gallery draws the chat workspace's widgets; its sections use the shared frame.
namespace ChatGallery = Gallery;
