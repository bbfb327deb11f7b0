// Writes PNGs of the log viewer in both themes and of every tinted icon, for a person to
// look at. Usage: zv_theme_gallery [output folder]   (default: ./theme-gallery)
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "core/TintedSvgIcon.h"
#include "support/TextContrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QPainter>
#include <QScreen>
#include <QTextStream>

using namespace Zorvanta;

namespace {

// Whatever the application bundles, so a new icon shows up here without touching the tool.
QStringList iconNames()
{
    // Names keep their ".svg" suffix, which main later cuts off. Sorting by name keeps the sheet's
    // row order the same from run to run.
    return QDir(QStringLiteral(":/icons/app")).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
}

bool save(const QPixmap &pixmap, const QString &path)
{
    const bool ok = pixmap.save(path);
    QTextStream(stdout) << (ok ? "wrote " : "FAILED ") << path << "\n";
    return ok;
}

// Covers all four levels, Chinese text, and characters special to HTML (<, >, &) that must appear
// literally. The last entry is 6 + 28 * 300 = 8406 characters long.
void logSamples()
{
    LogWindow::debug(QStringLiteral("MQTT"), QStringLiteral("keep-alive sent"));
    LogWindow::info(QStringLiteral("HTTP"), QStringLiteral("GET /api/v1/thread/query 200"));
    LogWindow::warning(QStringLiteral("ThreadApi"), QStringLiteral("线程列表为空，稍后重试"));
    LogWindow::error(QStringLiteral("MQTT"), QStringLiteral("connection refused <127.0.0.1:1883> & retry"));
    LogWindow::info(QStringLiteral("System"), QStringLiteral("语言已切换为 简体中文"));
    // A service's refusal far longer than a line keeps: cut, its length named.
    LogWindow::error(QStringLiteral("ContactsPage"),
                     QStringLiteral("服务器拒绝：") + QStringLiteral("upstream busy, retry later; ").repeated(300));
}

bool renderLogViewer(LogWindow &window, ThemeType theme, const QString &path)
{
    // The same window serves both themes, so the second call restyles one already drawn in the
    // first; a part that keeps its old colours shows up in the dark picture.
    Theme::setTheme(theme);
    window.show();
    QCoreApplication::processEvents();
    const QPixmap picture = window.grab();
    const bool readable = ZvTest::readable(&window, picture.toImage(), QFileInfo(path).fileName());
    bool ok = save(picture, path) && readable;

    // The level choice open, beside the viewer's picture.
    auto *level = window.findChild<QComboBox *>();
    if (!level)
        return false;
    level->showPopup();
    // The open list is a top-level window of its own, which a grab of the viewer does not contain.
    QWidget *popup = level->view()->window();
    QCoreApplication::processEvents();
    const QPixmap open = popup->grab();
    QString popupPath = path;
    // Turns log_viewer_dark.png into log_level_popup_dark.png. A path without "log_viewer_" would
    // stay unchanged, and the popup would overwrite the viewer's picture.
    popupPath.replace(QStringLiteral("log_viewer_"), QStringLiteral("log_level_popup_"));
    ok &= save(open, popupPath) && ZvTest::readable(popup, open.toImage(), QFileInfo(popupPath).fileName());
    level->hidePopup();
    return ok;
}

// One row per icon: name, then the icon tinted for light and dark surfaces and in the accent.
bool renderIconSheet(const QStringList &names, const QString &path)
{
    struct Swatch { QColor surface; QColor tint; };
    // The fourth pair uses a translucent tint, alpha 90 of 255, to show that an icon keeps the
    // tint's transparency.
    const QList<Swatch> swatches = {{QColor("#FFFFFF"), QColor("#191919")},
                                    {QColor("#1A1A1A"), QColor("#E5E5E5")},
                                    {QColor("#FFFFFF"), QColor("#07C160")},
                                    {QColor("#F7F7F7"), QColor(140, 140, 140, 90)}};
    const int logical = 26;
    const int rowHeight = 40;
    const int nameWidth = 140;
    const int cell = 48;
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();

    // Four swatches give a logical width of 140 + 4 * 48 = 332, or 664 pixels at ratio 2. An empty
    // name list would give a height of zero; main rules that out before calling.
    QPixmap sheet(QSize(nameWidth + cell * swatches.size(), rowHeight * names.size()) * ratio);
    sheet.setDevicePixelRatio(ratio);
    sheet.fill(QColor("#F0F0F0"));
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (int row = 0; row < names.size(); ++row) {
        const QString &name = names.at(row);
        const int y = row * rowHeight;
        painter.setPen(QColor("#191919"));
        painter.drawText(QRect(8, y, nameWidth - 8, rowHeight), Qt::AlignVCenter | Qt::AlignLeft, name);
        for (int col = 0; col < swatches.size(); ++col) {
            const QRect box(nameWidth + col * cell, y, cell, rowHeight);
            painter.fillRect(box.adjusted(2, 2, -2, -2), swatches.at(col).surface);
            const QIcon icon = createTintedSvgIcon(name, swatches.at(col).tint, logical);
            // One icon that cannot be made fails the whole sheet, and no file is written.
            if (icon.isNull())
                return false;
            // Centres in whole pixels: the first cell spans x 140 to 187, its centre is 163, so
            // the 26-pixel icon starts at 150.
            const QRect target(box.center().x() - logical / 2, box.center().y() - logical / 2, logical, logical);
            icon.paint(&painter, target);
        }
    }
    // Painting has to be finished before the pixmap is saved.
    painter.end();
    return save(sheet, path);
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads both variables while the application object is built, so they must be set before
    // it. Values already in the environment win.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Icons are wanted at 2x; the viewer then comes out at 2x as well.
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);

    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("theme-gallery");
    // Creates the output folder too, as the parent of "icons".
    if (!QDir().mkpath(outDir + QStringLiteral("/icons")))
        return 1;

    bool ok = true;
    LogWindow window;
    window.show();
    QCoreApplication::processEvents();
    // Logged once, with the window already open, so both themes show the same entries.
    logSamples();
    QCoreApplication::processEvents();
    ok &= renderLogViewer(window, Light, outDir + QStringLiteral("/log_viewer_light.png"));
    ok &= renderLogViewer(window, Dark, outDir + QStringLiteral("/log_viewer_dark.png"));
    window.hide();

    const QStringList names = iconNames();
    // No icons at all counts as a failure; the check also keeps an empty list away from the sheet.
    ok &= !names.isEmpty() && renderIconSheet(names, outDir + QStringLiteral("/icons_sheet.png"));
    // Using &= without leaving the loop lets the remaining icons be written after one fails.
    for (const QString &name : names) {
        const QIcon icon = createTintedSvgIcon(name, QColor("#07C160"), 26);
        QString base = name;
        // Drops the four characters of ".svg", which the filter in iconNames guarantees: "a.svg"
        // becomes icons/a.png.
        base.chop(4);
        ok &= !icon.isNull() && save(icon.pixmap(QSize(26, 26)), outDir + QStringLiteral("/icons/%1.png").arg(base));
    }
    return ok ? 0 : 1;
}
