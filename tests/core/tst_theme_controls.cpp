// What the application style sheets make of the standard controls, drawn on the offscreen
// platform in both themes: selected text, menu entries, check boxes and combo boxes.
#include "core/Theme.h"
#include "support/TextContrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace Zorvanta;

namespace {

QImage grabbed(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The highest contrast any pixel of the area reaches against the area's most common colour: the
// ink of the text or mark drawn there.
double strongestInk(const QImage &image, const QRect &area)
{
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb ground = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    double strongest = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        strongest = qMax(strongest, ZvTest::contrastRatio(QColor(it.key()), QColor(ground)));
    return strongest;
}

void addThemeRows()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << int(Light);
    QTest::newRow("dark") << int(Dark);
}

} // namespace

class ThemeControlsTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void selectedTextReads_data();
    void selectedTextReads();
    void contrastCheckFlagsWhatReadsBelowThreeToOne_data();
    void contrastCheckFlagsWhatReadsBelowThreeToOne();
    void disabledMenuEntryIsDrawnDisabled_data();
    void disabledMenuEntryIsDrawnDisabled();
    void checkedBoxShowsItsTick_data();
    void checkedBoxShowsItsTick();
    void comboBoxShowsItsArrow_data();
    void comboBoxShowsItsArrow();
    void comboBoxListMarksTheCurrentEntryOnTheThemesGround_data();
    void comboBoxListMarksTheCurrentEntryOnTheThemesGround();
    void dialogTextsStandOnTheDialogsGround_data();
    void dialogTextsStandOnTheDialogsGround();
};

void ThemeControlsTest::cleanup()
{
    Theme::setTheme(Light);
}

void ThemeControlsTest::selectedTextReads_data()
{
    QTest::addColumn<int>("theme");
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"line edit", "text edit", "label"}) {
        QTest::newRow(qPrintable(QStringLiteral("light %1").arg(QLatin1String(kind)))) << int(Light) << kind;
        QTest::newRow(qPrintable(QStringLiteral("dark %1").arg(QLatin1String(kind)))) << int(Dark) << kind;
    }
}

// Text selected under the application sheet alone (the file dialog's name box, a selectable
// label) reads on its highlight, and the highlight is what is drawn.
void ThemeControlsTest::selectedTextReads()
{
    QFETCH(int, theme);
    QFETCH(QString, kind);
    Theme::setTheme(ThemeType(theme));
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    const QString text = QStringLiteral("请把退货单号发给我");
    QWidget *target = nullptr;
    if (kind == QLatin1String("line edit")) {
        auto *edit = new QLineEdit(text, &host);
        edit->selectAll();
        target = edit;
    } else if (kind == QLatin1String("text edit")) {
        auto *edit = new QTextEdit(&host);
        edit->setPlainText(text);
        edit->selectAll();
        target = edit;
    } else {
        auto *label = new QLabel(text, &host);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setSelection(0, int(text.size()));
        target = label;
    }
    layout->addWidget(target);
    host.resize(320, 120);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    target->setFocus();
    QCoreApplication::processEvents();

    const QImage image = grabbed(&host);
    const QColor highlight = target->palette().color(QPalette::Highlight);
    const QRect area(target->geometry());
    int highlighted = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            highlighted += image.pixel(x, y) == highlight.rgb() ? 1 : 0;
    QVERIFY2(highlighted > 100, qPrintable(highlight.name()));
    const QStringList faint = ZvTest::faintTexts(&host, host.grab().toImage());
    QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
}

void ThemeControlsTest::contrastCheckFlagsWhatReadsBelowThreeToOne_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<bool>("selected"); // a line edit with its text selected, else a push button
    QTest::addColumn<QString>("flagged"); // the start of the one line expected, empty for none

    // Qt's white selected text on the pale green that the light sheets used to set alone.
    QTest::newRow("white on pale green selection")
        << "QLineEdit { background: #FFFFFF; color: #191919; selection-background-color: #C9EBD3;"
           " selection-color: #FFFFFF; }"
        << true
        << "selected text in QLineEdit";
    QTest::newRow("dark text on pale green selection")
        << "QLineEdit { background: #FFFFFF; color: #191919; selection-background-color: #C9EBD3;"
           " selection-color: #191919; }"
        << true << "";
    // The log viewer's "导出日志" as it was on the dark dialog.
    QTest::newRow("grey outline button on dark")
        << "QWidget { background: #2C2C2C; } QPushButton { background: transparent; color: #595959;"
           " border: 1px solid #d9d9d9; padding: 8px 16px; }"
        << false << "button QPushButton";
    QTest::newRow("light outline button on dark")
        << "QWidget { background: #2C2C2C; } QPushButton { background: transparent; color: #D9D9D9;"
           " border: 1px solid #5A5A5A; padding: 8px 16px; }"
        << false << "";
    QTest::newRow("white on the accent")
        << "QPushButton { background: #07C160; color: #FFFFFF; border: none; padding: 8px 16px; }" << false
        << "button QPushButton";
    QTest::newRow("white on the darker accent")
        << "QPushButton { background: #06A351; color: #FFFFFF; border: none; padding: 8px 16px; }" << false << "";
}

// The gallery check itself: it fails a picture whose selected text or button text reads below
// 3:1, and passes the same widget in colours that read.
void ThemeControlsTest::contrastCheckFlagsWhatReadsBelowThreeToOne()
{
    QFETCH(QString, sheet);
    QFETCH(bool, selected);
    QFETCH(QString, flagged);
    QWidget host;
    host.setStyleSheet(sheet);
    host.setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(&host);
    if (selected) {
        auto *edit = new QLineEdit(QStringLiteral("退货单号 20260309"), &host);
        edit->selectAll();
        layout->addWidget(edit);
    } else {
        layout->addWidget(new QPushButton(QStringLiteral("导出日志"), &host));
    }
    host.resize(240, 80);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    const QStringList faint = ZvTest::faintTexts(&host, host.grab().toImage());
    if (flagged.isEmpty()) {
        QVERIFY2(faint.isEmpty(), qPrintable(faint.join(QLatin1Char('\n'))));
        return;
    }
    QCOMPARE(faint.size(), 1);
    QVERIFY2(faint.first().startsWith(flagged), qPrintable(faint.first()));
}

void ThemeControlsTest::disabledMenuEntryIsDrawnDisabled_data()
{
    addThemeRows();
}

// "撤回" on someone else's message: the same text as an entry that works, drawn fainter.
void ThemeControlsTest::disabledMenuEntryIsDrawnDisabled()
{
    QFETCH(int, theme);
    Theme::setTheme(ThemeType(theme));
    QMenu menu;
    QAction *usable = menu.addAction(QStringLiteral("撤回"));
    QAction *unusable = menu.addAction(QStringLiteral("撤回"));
    unusable->setEnabled(false);
    menu.popup(QPoint(100, 100));
    QVERIFY(QTest::qWaitForWindowExposed(&menu));

    const QImage image = grabbed(&menu);
    const double enabled = strongestInk(image, menu.actionGeometry(usable));
    const double disabled = strongestInk(image, menu.actionGeometry(unusable));
    QVERIFY2(enabled >= 7, qPrintable(QString::number(enabled)));
    QVERIFY2(disabled < enabled / 2, qPrintable(QStringLiteral("%1 against %2").arg(disabled).arg(enabled)));
}

void ThemeControlsTest::checkedBoxShowsItsTick_data()
{
    addThemeRows();
}

// A checked box is more than a filled square: its tick stands out of the accent fill.
void ThemeControlsTest::checkedBoxShowsItsTick()
{
    QFETCH(int, theme);
    Theme::setTheme(ThemeType(theme));
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *checked = new QCheckBox(QStringLiteral("启用新消息提示音"), &host);
    checked->setChecked(true);
    layout->addWidget(checked);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QStyleOptionButton option;
    option.initFrom(checked);
    const QRect indicator = checked->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, checked);
    QVERIFY(indicator.width() >= 12);
    // Inside the border, the fill is the accent; the tick is the only other ink.
    const QImage image = checked->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double tick = strongestInk(image, indicator.adjusted(2, 2, -2, -2));
    QVERIFY2(tick >= 2, qPrintable(QString::number(tick)));
}

void ThemeControlsTest::comboBoxShowsItsArrow_data()
{
    addThemeRows();
}

// The drop-down part of a combo box shows the arrow that says it opens.
void ThemeControlsTest::comboBoxShowsItsArrow()
{
    QFETCH(int, theme);
    Theme::setTheme(ThemeType(theme));
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *box = new QComboBox(&host);
    box->addItems({QStringLiteral("浅色"), QStringLiteral("深色")});
    layout->addWidget(box);
    host.resize(240, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    option.subControls = QStyle::SC_All;
    const QRect arrow = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, box);
    QVERIFY(!arrow.isEmpty());
    const QImage image = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ink = strongestInk(image, arrow.adjusted(1, 2, -1, -2));
    QVERIFY2(ink >= 3, qPrintable(QString::number(ink)));
}

void ThemeControlsTest::comboBoxListMarksTheCurrentEntryOnTheThemesGround_data()
{
    addThemeRows();
}

// The appearance choice open: the current entry stands out from the others, and no part of the
// list, its frame's edges included, is drawn in the other theme's colours. The box sits in a
// section built apart and then put on a page with its own sheet, as the settings are: there
// the frame is left to the style's palette.
void ThemeControlsTest::comboBoxListMarksTheCurrentEntryOnTheThemesGround()
{
    QFETCH(int, theme);
    Theme::setTheme(ThemeType(theme));
    QWidget host;
    host.setObjectName(QStringLiteral("page"));
    host.setStyleSheet(QStringLiteral("QWidget#page { background-color: %1; }").arg(Theme::pageBackground()));
    auto *layout = new QVBoxLayout(&host);
    auto *section = new QWidget;
    auto *box = new QComboBox(section);
    box->addItems({QStringLiteral("跟随系统"), QStringLiteral("浅色"), QStringLiteral("深色")});
    box->setCurrentIndex(1);
    (new QVBoxLayout(section))->addWidget(box);
    layout->addWidget(section);
    host.resize(300, 60);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    box->showPopup();
    QAbstractItemView *view = box->view();
    QWidget *popup = view->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QTest::qWait(50);
    const QImage image = grabbed(popup);

    // The far end of each entry holds no text: the current one's ground differs from the others'.
    const auto ground = [&](int row) {
        const QRect rect = view->visualRect(box->model()->index(row, 0));
        const QPoint end(view->viewport()->width() - 4, rect.center().y());
        return QColor(image.pixel(view->viewport()->mapTo(popup, end)));
    };
    QVERIFY2(ZvTest::contrastRatio(ground(1), ground(0)) >= 1.15,
             qPrintable(ground(1).name() + QLatin1Char(' ') + ground(0).name()));
    QCOMPARE(ground(0), ground(2));

    const bool dark = theme == int(Dark);
    for (int y = 0; y < image.height(); ++y) {
        for (const int x : {1, image.width() / 2, image.width() - 2}) {
            const int gray = qGray(image.pixel(x, y));
            if (dark ? gray > 200 : gray < 60)
                QFAIL(qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(QColor(image.pixel(x, y)).name())));
        }
    }
    box->hidePopup();
}

void ThemeControlsTest::dialogTextsStandOnTheDialogsGround_data()
{
    addThemeRows();
}

// A message box or dialog reads as one surface: its texts and check boxes stand on the dialog's
// ground, not on strips of the main window's colour.
void ThemeControlsTest::dialogTextsStandOnTheDialogsGround()
{
    QFETCH(int, theme);
    Theme::setTheme(ThemeType(theme));
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    auto *label = new QLabel(QStringLiteral("服务器设置已保存，立即生效。"));
    label->setMinimumWidth(320);
    auto *check = new QCheckBox(QStringLiteral("记住我"));
    check->setMinimumWidth(320);
    layout->addWidget(label);
    layout->addWidget(check);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage picture = grabbed(&dialog);
    const QColor ground(picture.pixel(2, 2));
    QCOMPARE(ZvTest::colourBehind(label, &dialog, picture), ground);
    QCOMPARE(ZvTest::colourBehind(check, &dialog, picture), ground);
}

QTEST_MAIN(ThemeControlsTest)
#include "tst_theme_controls.moc"
