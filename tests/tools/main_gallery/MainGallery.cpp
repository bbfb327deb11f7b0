// Writes PNGs of the main window, its menus and boxes and the pages' widgets in both themes.
// Usage: zv_main_gallery [output folder] [section ...]   (default folder: ./main-gallery)
#include "tests/tools/gallery/Gallery.h"

int main(int argc, char **argv)
{
    return Gallery::run(argc, argv, QStringLiteral("main-gallery"), QStringLiteral("zorvanta-main-gallery"));
}
