/*
 * Checks that createTintedSvgIcon turns a bundled SVG into an icon of one solid colour, at a pixel
 * size that fits the screen's scale factor. The tests render real icons from the application's
 * resources and then inspect the resulting pixels. Two helpers do the inspection: one takes the
 * icon's single pixmap, the other finds its most opaque pixel, whose colour stands for the tint.
 * The sizes depend on the scale factor of the running process, so full coverage of that table
 * needs several runs.
 */
#include "core/TintedSvgIcon.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QXmlStreamReader>
#include <QtTest>

using namespace Zorvanta;

namespace {

// Each name becomes a row in the first test. The directory itself is not scanned, so a new icon is
// checked only once its name is added here.
const QStringList IconNames = {
    "arrow_down.svg", "back.svg", "chat.svg", "check.svg", "contact.svg", "discover.svg", "emoji.svg",
    "eye-off.svg", "eye.svg", "file.svg", "image.svg", "me.svg", "moments.svg", "more.svg", "plus.svg",
    "qrcode.svg", "screenshot.svg", "search.svg", "settings.svg", "star.svg", "voice.svg"};

// Returns a null pixmap unless the icon holds exactly one size. Callers need no extra check: a
// null pixmap gives an empty image, solidColour then finds no pixel and returns alpha 0, and the
// comparison with 255 fails.
QPixmap onlyPixmap(const QIcon &icon)
{
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.size() != 1)
        return QPixmap();
    return icon.pixmap(sizes.first());
}

// The most opaque pixel of an image, i.e. the icon's own colour without edge blending.
QColor solidColour(const QImage &image)
{
    // This format stores colours without multiplying them by alpha, so a pixel's red, green and
    // blue can be compared with the requested tint directly.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QColor best(0, 0, 0, 0);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (argb.pixelColor(x, y).alpha() > best.alpha())
                best = argb.pixelColor(x, y);
    // An empty or fully transparent image leaves the starting value, black with alpha 0. Among
    // equally opaque pixels the first one found wins.
    return best;
}

} // namespace

class TintedSvgIconTest : public QObject
{
    Q_OBJECT

private slots:
    void everyIconIsASingleColourSvg_data();
    void everyIconIsASingleColourSvg();
    void missingOrInvalidFileGivesNullIcon_data();
    void missingOrInvalidFileGivesNullIcon();
    void pixmapMatchesTheScreenRatio_data();
    void pixmapMatchesTheScreenRatio();
    void tintDropsAlpha_data();
    void tintDropsAlpha();
    void svgWithoutCurrentColorKeepsItsColours();
    void logoIsBundled();
};

void TintedSvgIconTest::everyIconIsASingleColourSvg_data()
{
    QTest::addColumn<QString>("name");
    for (const QString &name : IconNames)
        QTest::newRow(qPrintable(name)) << name;
}

// Checks the source file before the rendering, so that a badly drawn icon can be told apart from a
// fault in the tinting.
void TintedSvgIconTest::everyIconIsASingleColourSvg()
{
    QFETCH(QString, name);
    QFile file(QStringLiteral(":/icons/app/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    QXmlStreamReader xml(svg);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("svg"));
    QCOMPARE(xml.attributes().value(QStringLiteral("viewBox")), QStringLiteral("0 0 24 24"));
    QVERIFY(svg.contains("currentColor"));
    // Any '#' is refused, which rules out hex colours and also references to gradients or other
    // elements by id.
    QVERIFY2(!svg.contains('#'), "colours come from currentColor only");

    // The three channels have different values, so a swap of red and blue would be noticed.
    const QIcon icon = createTintedSvgIcon(name, QColor(0x12, 0x34, 0x56), 24);
    QVERIFY(!icon.isNull());
    const QColor solid = solidColour(onlyPixmap(icon).toImage());
    QCOMPARE(solid.alpha(), 255);
    QCOMPARE(solid.rgb(), QColor(0x12, 0x34, 0x56).rgb());
}

void TintedSvgIconTest::missingOrInvalidFileGivesNullIcon_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("unknown name") << "no-such-icon.svg";
    QTest::newRow("name without extension") << "search";
    QTest::newRow("empty name") << "";
    // Seen from :/icons/app/, this path leads to :/branding/logo.png, which logoIsBundled shows to
    // be a readable image. The row thus covers a file that exists but is no SVG.
    QTest::newRow("not an svg") << "../../branding/logo.png";
    QTest::newRow("invalid svg") << "zz_test_broken.svg";
}

void TintedSvgIconTest::missingOrInvalidFileGivesNullIcon()
{
    QFETCH(QString, name);
    QVERIFY(createTintedSvgIcon(name, Qt::black, 16).isNull());
}

// The pixel side is the logical size times the ratio, rounded: 26 at ratio 2 gives 52, while 17 at
// ratio 1.5 gives 25.5 and therefore 26.
void TintedSvgIconTest::pixmapMatchesTheScreenRatio_data()
{
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("logicalSize");
    QTest::addColumn<int>("pixelSide");

    QTest::newRow("ratio 1, sidebar") << 1.0 << 26 << 26;
    QTest::newRow("ratio 1, search field") << 1.0 << 16 << 16;
    QTest::newRow("ratio 2, sidebar") << 2.0 << 26 << 52;
    QTest::newRow("ratio 2, tool button") << 2.0 << 20 << 40;
    QTest::newRow("ratio 1.5, sign-in") << 1.5 << 18 << 27;
    QTest::newRow("ratio 1.5, odd side rounds half up") << 1.5 << 17 << 26;
}

void TintedSvgIconTest::pixmapMatchesTheScreenRatio()
{
    QFETCH(double, ratio);
    QFETCH(int, logicalSize);
    QFETCH(int, pixelSide);

    // Each CTest run sets one QT_SCALE_FACTOR; rows for other ratios are not this run's.
    if (!qFuzzyCompare(QGuiApplication::primaryScreen()->devicePixelRatio(), ratio))
        QSKIP("row belongs to another scale factor run");

    const QIcon icon = createTintedSvgIcon(QStringLiteral("search.svg"), Qt::red, logicalSize);
    // The icon must hold a single size, counted in device pixels and not in logical ones.
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(pixelSide, pixelSide)});
    const QPixmap pixmap = icon.pixmap(QSize(logicalSize, logicalSize));
    QCOMPARE(pixmap.size(), QSize(pixelSide, pixelSide));
    QCOMPARE(pixmap.devicePixelRatio(), ratio);
    // After rounding, the logical size is no longer exact: 26 pixels at ratio 1.5 are about 17.33
    // units, not 17, so the expectation is computed from the pixel side.
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(pixelSide / ratio, pixelSide / ratio));
}

// The tint's alpha is ignored and only its colour counts. Even a fully transparent blue is
// expected to draw a solid blue icon.
void TintedSvgIconTest::tintDropsAlpha_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("opaque green") << QColor("#07C160");
    QTest::newRow("half transparent red") << QColor(255, 0, 0, 128);
    QTest::newRow("fully transparent blue") << QColor(0, 0, 255, 0);
}

void TintedSvgIconTest::tintDropsAlpha()
{
    QFETCH(QColor, color);
    const QImage image = onlyPixmap(createTintedSvgIcon(QStringLiteral("star.svg"), color, 24)).toImage();
    const QColor solid = solidColour(image);
    QCOMPARE(solid.alpha(), 255);
    // QColor::rgb() leaves the alpha out, so the half transparent red is compared as plain red.
    QCOMPARE(solid.rgb(), color.rgb());
    // Outside the strokes the pixmap stays transparent.
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32).pixelColor(0, 0).alpha(), 0);
}

void TintedSvgIconTest::svgWithoutCurrentColorKeepsItsColours()
{
    // Red is requested, yet the pixel in the centre must keep the file's own blue: tinting
    // replaces currentColor and does not paint over the finished image.
    const QImage image =
        onlyPixmap(createTintedSvgIcon(QStringLiteral("zz_test_own_colours.svg"), Qt::red, 24)).toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), QColor("#3366cc").rgb());
}

void TintedSvgIconTest::logoIsBundled()
{
    const QImage logo(QStringLiteral(":/branding/logo.png"));
    QVERIFY(!logo.isNull());
    QCOMPARE(logo.width(), logo.height());
}

// Pixmaps and the screen ratio need a GUI application object, so the GUI-less main used for the
// record tests would not do here.
QTEST_MAIN(TintedSvgIconTest)
#include "tst_tinted_svg_icon.moc"
