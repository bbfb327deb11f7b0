#pragma once

// Qt includes this on Apple platforms; the syntax check needs nothing from it.
