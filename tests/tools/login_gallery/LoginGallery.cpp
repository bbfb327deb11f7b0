// Writes PNGs of the sign-in dialogs in both themes.
// Usage: zv_login_gallery [output folder] [section ...]   (default folder: ./login-gallery)
#include "tests/tools/gallery/Gallery.h"

int main(int argc, char **argv)
{
    return Gallery::run(argc, argv, QStringLiteral("login-gallery"), QStringLiteral("zorvanta-login-gallery"));
}
