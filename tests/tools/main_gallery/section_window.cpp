// The main window at its own size: with a picture avatar on the chat page, then with an initial
// on the contacts page.
#include "tests/tools/gallery/Gallery.h"
#include "tests/tools/main_gallery/SampleWindow.h"

#include "support/HttpTestServer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace {

bool renderWindow(const Gallery::Context &context)
{
    SampleWindow sample(context);
    MainWindow &window = *sample.window;
    window.setCurrentUser(sample.user("澜雀小助手", sample.avatarUrl()));
    window.show();
    if (!QTest::qWaitFor([&] { return !sample.avatar()->pixmap().isNull(); }, 5000))
        return false;
    bool ok = context.save(&window, QStringLiteral("window_avatar"));

    window.setCurrentUser(sample.user("alice", QString()));
    sample.navButton(1)->click();
    ok &= context.save(&window, QStringLiteral("window_contacts"));
    return ok;
}

} // namespace

ZV_GALLERY_SECTION("window", renderWindow);
