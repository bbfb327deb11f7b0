/*
 * Collects drawing functions by name before main() starts, then runs them once per theme and
 * writes what they draw as PNG files. run() prepares the process in a fixed order: settings
 * sandbox, application, language, output folder, local HTTP server. Each section then gets a
 * Context with the folder, theme and server, and its save functions end in one place that names
 * the file and reports the result.
 */
#include "tests/tools/gallery/Gallery.h"

#include "core/Config.h"
#include "core/I18nManager.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "support/TextContrast.h"

#include <QApplication>
#include <QDir>
#include <QMap>
#include <QTest>
#include <QTextStream>
#include <QWidget>

#include <memory>

namespace Gallery {

namespace {

QMap<QString, Render> &sections()
{
    // Built on first use, so registrars in other source files can insert during static
    // initialisation, whatever order those files are initialised in. The map sorts by key, and a
    // second section under the same name would replace the first.
    static QMap<QString, Render> all;
    return all;
}

} // namespace

Registrar::Registrar(const char *name, Render render)
{
    sections().insert(QString::fromLatin1(name), std::move(render));
}

bool Context::save(QWidget *widget, const QString &name) const
{
    widget->show();
    if (!QTest::qWaitForWindowExposed(widget))
        return false;
    // Pictures from the local peer arrive through the event loop.
    QTest::qWait(50);
    return saveShown(widget, name);
}

bool Context::saveShown(QWidget *widget, const QString &name) const
{
    const QPixmap picture = widget->grab();
    const bool readable = ZvTest::readable(widget, picture.toImage(), name + QLatin1Char('_') + themeName());
    // The file is written before the contrast result counts, so a picture that fails the check can
    // still be looked at.
    return savePixmap(picture, name) && readable;
}

bool Context::savePixmap(const QPixmap &pixmap, const QString &name) const
{
    // Folder "out", name "thread_rows" and the dark theme give "out/thread_rows_dark.png".
    const QString path = QStringLiteral("%1/%2_%3.png").arg(folder, name, themeName());
    const bool ok = !pixmap.isNull() && pixmap.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << "\n";
    return ok;
}

int run(int argc, char **argv, const QString &defaultFolder, const QString &applicationName)
{
    // Qt picks its platform plugin when QApplication is constructed, so this must come first. A
    // value already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the widgets remember goes to settings: keep it out of the user's own.
    ZvTest::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaGallery"));
    QCoreApplication::setApplicationName(applicationName);
    Zorvanta::Config::useCredentialStore(std::make_shared<Zorvanta::Platform::MemoryCredentialStore>());
    // As the client starts: its language installs Qt's own catalogue too, so Qt's buttons and
    // dialogs show what a user sees.
    Zorvanta::I18nManager::instance()->switchLanguage(QStringLiteral("zh_CN"));

    const QStringList args = app.arguments().mid(1);
    // With the arguments "out rows types" the folder is "out" and only those two sections run;
    // sections can be named only after a folder.
    const QString folder = args.value(0, defaultFolder);
    const QStringList wanted = args.mid(1);
    if (!QDir().mkpath(folder))
        return 1;

    ZvTest::HttpTestServer server;
    if (!server.listen())
        return 1;
    Zorvanta::Config::instance()->setApiUrl(server.baseUrl() + QStringLiteral("api"));

    bool ok = true;
    const auto &all = sections();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!wanted.isEmpty() && !wanted.contains(it.key()))
            continue;
        for (Zorvanta::ThemeType theme : {Zorvanta::Light, Zorvanta::Dark}) {
            // Set before the section builds its widgets, and passed in the Context too, so that
            // colours and file names agree.
            Zorvanta::Theme::setTheme(theme);
            Context context{folder, theme, &server};
            const bool done = it.value()(context);
            if (!done)
                QTextStream(stdout) << "FAILED section " << it.key() << " (" << context.themeName() << ")\n";
            ok &= done;
        }
    }
    return ok ? 0 : 1;
}

} // namespace Gallery
