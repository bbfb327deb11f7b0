#include "core/Theme.h"

#include "platform/Appearance.h"

#include <QApplication>
#include <QHash>
#include <QPalette>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <atomic>

namespace Zorvanta {

namespace {

ThemeType s_currentTheme = Light;

const char *const AppliedProperty = "zorvantaThemeApplied";
const char *const LightLookProperty = "zorvantaLightLook";

std::function<QString()> &appearanceReader()
{
    static std::function<QString()> reader;
    return reader;
}

// One sheet for both themes: the @name@ tokens are the only differences between them, so the
// two sheets keep the same rules in the same order.
const char *const SheetTemplate = R"(/* Application style sheet */
QWidget { background-color: @window@; color: @text@; }
QMainWindow { background-color: @window@; }
QDialog { background-color: @dialog@; }
/* A dialog's texts stand on the dialog's own ground, not on strips of the window colour. */
QDialog QLabel, QDialog QCheckBox { background-color: transparent; }

QLineEdit { background-color: @input@; color: @text@; border: 1px solid @inputBorder@; border-radius: 6px; padding: 8px 12px; font-size: 13px; @selection@}
QLineEdit:focus { border-color: #07C160; }
QLineEdit:hover { border-color: @inputHoverBorder@; }
QLineEdit:disabled { background-color: @disabledInput@; color: @disabledText@; border-color: @disabledBorder@; }

QTextEdit { background-color: @input@; color: @text@; border: 1px solid @inputBorder@; border-radius: 6px; @selection@}
QTextEdit:focus { border-color: #07C160; }

QPushButton { background-color: #06AB55; color: #FFFFFF; border: none; border-radius: 6px; padding: 8px 20px; font-size: 13px; font-weight: 500; }
QPushButton:hover { background-color: #06A050; }
QPushButton:pressed { background-color: #05904D; }
QPushButton:disabled { background-color: @buttonDisabled@; color: @disabledText@; }
QPushButton#flatButton { background-color: transparent; color: @text@; border: 1px solid @inputBorder@; }
QPushButton#flatButton:hover { background-color: @flatHover@; border-color: @flatHoverBorder@; }

QLabel { color: @text@; @selection@}
QLabel#title { color: @text@; font-size: 24px; font-weight: bold; }
QLabel#subtitle { color: @subtitle@; font-size: 11px; }

QListWidget { background-color: @input@; border: none; outline: none; }
QListWidget::item { background-color: transparent; color: @text@; border: none; }
QListWidget::item:selected { background-color: @listSelected@; color: @listSelectedText@; border-radius: 8px; }
QListWidget::item:hover:!selected { background-color: @listHover@; border-radius: 8px; }

QCheckBox { color: @text@; spacing: 6px; }
QCheckBox::indicator { width: 16px; height: 16px; border-radius: 3px; border: 1px solid @inputBorder@; background-color: @input@; }
QCheckBox::indicator:checked { background-color: #07C160; border-color: #07C160; image: url(:/icons/sheet/check_on_accent.svg); }
QCheckBox::indicator:hover { border-color: @checkHoverBorder@; }

QTabWidget::pane { border: 1px solid @border@; border-radius: 8px; background-color: @input@; }
QTabBar::tab { background-color: @tab@; color: @tabText@; padding: 10px 20px; margin-right: 2px; border-top-left-radius: 4px; border-top-right-radius: 4px; font-size: 13px; }
QTabBar::tab:selected { background-color: @input@; color: #07C160; font-weight: bold; }
QTabBar::tab:hover:!selected { background-color: @tabHover@; }

QGroupBox { color: @text@; border: 1px solid @border@; border-radius: @groupRadius@; margin-top: 10px; padding: 10px; font-weight: bold; }
QGroupBox::title { subcontrol-origin: margin; left: 0px; padding: 0 5px; color: @groupTitle@; }

QSplitter::handle { background-color: @border@; }
QSplitter::handle:hover { background-color: @splitterHover@; }

QScrollBar:vertical { width: 8px; border: none; background: transparent; margin: 0px; }
QScrollBar:horizontal { height: 8px; border: none; background: transparent; margin: 0px; }
QScrollBar::handle:vertical { background-color: @inputBorder@; border-radius: 4px; min-height: 30px; }
QScrollBar::handle:horizontal { background-color: @inputBorder@; border-radius: 4px; min-width: 30px; }
QScrollBar::handle:vertical:hover { background-color: @inputHoverBorder@; }
QScrollBar::handle:horizontal:hover { background-color: @inputHoverBorder@; }
QScrollBar::add-line, QScrollBar::sub-line { background: transparent; border: none; width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QMenu { background-color: @input@; border: 1px solid @border@; border-radius: 8px; padding: 6px; color: @text@; }
QMenu::item { padding: 7px 28px 7px 14px; border-radius: 6px; font-size: 13px; }
QMenu::item:selected { background-color: @menuSelected@; color: @listSelectedText@; }
QMenu::item:disabled, QMenu::item:disabled:selected { background-color: transparent; color: @disabledText@; }
QMenu::separator { height: 1px; background-color: @menuSeparator@; margin: 4px 10px; }

QStatusBar { background-color: @window@; color: @statusText@; border-top: 1px solid @menuSeparator@; @statusFont@}

QProgressBar { background-color: @progress@; border: none; border-radius: 3px; text-align: center; }
QProgressBar::chunk { background-color: #07C160; border-radius: 3px; }

QComboBox { background-color: @input@; color: @text@; border: 1px solid @inputBorder@; border-radius: 6px; padding: 5px 10px; selection-background-color: @listSelected@; selection-color: @listSelectedText@; }
QComboBox:hover { border-color: @checkHoverBorder@; }
QComboBox::drop-down { background-color: @input@; border: none; width: 24px; }
QComboBox::down-arrow { image: url(:/icons/sheet/arrow_down_@arrow@.svg); width: 14px; height: 14px; }
QComboBox QAbstractItemView { background-color: @input@; color: @text@; selection-background-color: @listSelected@; selection-color: @listSelectedText@; border: 1px solid @border@; @popupRadius@}

QSpinBox { background-color: @input@; color: @text@; border: 1px solid @inputBorder@; border-radius: 6px; }
QSpinBox:focus { border-color: #07C160; }
QSpinBox::up-button, QSpinBox::down-button { background-color: @spinButton@; border: none; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover { background-color: @spinButtonHover@; }

QSlider::groove:horizontal { height: 4px; background-color: @sliderGroove@; border-radius: 2px; }
QSlider::groove:vertical { width: 4px; background-color: @sliderGroove@; border-radius: 2px; }
QSlider::handle:horizontal { width: 16px; height: 16px; background-color: #FFFFFF; border: 1px solid @sliderHandleBorder@; border-radius: 8px; margin: -6px 0; }
QSlider::handle:vertical { width: 16px; height: 16px; background-color: #FFFFFF; border: 1px solid @sliderHandleBorder@; border-radius: 8px; margin: 0 -6px; }

QScrollArea { border: none; background-color: transparent; }
)";

using Tokens = QList<QPair<const char *, const char *>>;

const Tokens &lightTokens()
{
    static const Tokens t = {
        {"window", "#F7F7F7"}, {"text", "#191919"}, {"dialog", "#FFFFFF"},
        {"input", "#FFFFFF"}, {"inputBorder", "#D9D9D9"},
        {"inputHoverBorder", "#BFBFBF"}, {"disabledInput", "#F5F5F5"}, {"disabledText", "#B2B2B2"},
        {"disabledBorder", "#E5E5E5"}, {"buttonDisabled", "#EDEDED"}, {"flatHover", "#F5F5F5"},
        {"flatHoverBorder", "#07C160"}, {"subtitle", "#888888"}, {"listSelected", "#E1E1E1"},
        {"listSelectedText", "#191919"}, {"listHover", "#F1F1F1"}, {"checkHoverBorder", "#07C160"},
        {"border", "#E5E5E5"}, {"tab", "#F5F5F5"}, {"tabText", "#666666"}, {"tabHover", "#E8E8E8"},
        {"groupRadius", "6px"}, {"groupTitle", "#666666"}, {"splitterHover", "#D1D1D1"},
        {"menuSelected", "#F0F0F0"}, {"menuSeparator", "#EDEDED"}, {"statusText", "#767676"},
        {"statusFont", "font-size: 12px; "}, {"progress", "#EDEDED"}, {"popupRadius", "border-radius: 6px; "},
        {"spinButton", "#F5F5F5"}, {"spinButtonHover", "#E8E8E8"}, {"sliderGroove", "#E5E5E5"},
        {"sliderHandleBorder", "#D9D9D9"}, {"arrow", "light"},
    };
    return t;
}

const Tokens &darkTokens()
{
    static const Tokens t = {
        {"window", "#1A1A1A"}, {"text", "#E5E5E5"}, {"dialog", "#2C2C2C"},
        {"input", "#2C2C2C"}, {"inputBorder", "#4A4A4A"},
        {"inputHoverBorder", "#5A5A5A"}, {"disabledInput", "#252525"}, {"disabledText", "#6B6B6B"},
        {"disabledBorder", "#3E3E3E"}, {"buttonDisabled", "#3E3E3E"}, {"flatHover", "#2C2C2C"},
        {"flatHoverBorder", "#5A5A5A"}, {"subtitle", "#A0A0A0"}, {"listSelected", "#3E3E3E"},
        {"listSelectedText", "#FFFFFF"}, {"listHover", "#373737"}, {"checkHoverBorder", "#5A5A5A"},
        {"border", "#3E3E3E"}, {"tab", "#3E3E3E"}, {"tabText", "#A0A0A0"}, {"tabHover", "#4A4A4A"},
        {"groupRadius", "4px"}, {"groupTitle", "#A0A0A0"}, {"splitterHover", "#5A5A5A"},
        {"menuSelected", "#3E3E3E"}, {"menuSeparator", "#3E3E3E"}, {"statusText", "#A0A0A0"},
        {"statusFont", ""}, {"progress", "#3E3E3E"}, {"popupRadius", ""},
        {"spinButton", "#3E3E3E"}, {"spinButtonHover", "#4A4A4A"}, {"sliderGroove", "#4A4A4A"},
        {"sliderHandleBorder", "#5A5A5A"}, {"arrow", "dark"},
    };
    return t;
}

QString buildSheet(const Tokens &tokens, bool dark)
{
    QString sheet = QString::fromUtf8(SheetTemplate);
    sheet.replace(QLatin1String("@selection@"), Theme::selectionStyle(dark) + QLatin1Char(' '));
    for (const auto &token : tokens)
        sheet.replace(QLatin1Char('@') + QLatin1String(token.first) + QLatin1Char('@'), QLatin1String(token.second));
    return sheet;
}

QColor token(const Tokens &tokens, const char *name)
{
    for (const auto &entry : tokens) {
        if (qstrcmp(entry.first, name) == 0)
            return QColor(QLatin1String(entry.second));
    }
    return QColor();
}

// The colours the style draws with where no sheet rule reaches, for the theme.
QPalette themePalette(const QApplication *app, bool dark)
{
    const Tokens &tokens = dark ? darkTokens() : lightTokens();
    QPalette palette = app->palette();
    palette.setColor(QPalette::Window, token(tokens, "input"));
    palette.setColor(QPalette::WindowText, token(tokens, "text"));
    palette.setColor(QPalette::Base, token(tokens, "input"));
    palette.setColor(QPalette::AlternateBase, token(tokens, "input"));
    palette.setColor(QPalette::Text, token(tokens, "text"));
    palette.setColor(QPalette::Button, token(tokens, "input"));
    palette.setColor(QPalette::ButtonText, token(tokens, "text"));
    palette.setColor(QPalette::Highlight, token(tokens, "listSelected"));
    palette.setColor(QPalette::HighlightedText, token(tokens, "listSelectedText"));
    palette.setColor(QPalette::PlaceholderText, token(tokens, "disabledText"));
    return palette;
}

// The light sheet for a dialog that keeps the light look. The main window's grey stays out: what
// stands inside (labels, group boxes, a popup) takes the dialog's own white ground, and the plain
// pages and rows show what lies behind them, a tab pane's rounded inside too.
QString lightLookSheet()
{
    static const QString sheet = [] {
        Tokens tokens = lightTokens();
        const auto named = [&tokens](const char *name) {
            return std::find_if(tokens.begin(), tokens.end(),
                                [name](const auto &entry) { return qstrcmp(entry.first, name) == 0; });
        };
        named("window")->second = named("dialog")->second;
        return buildSheet(tokens, false)
            + QLatin1String(".QWidget, QStackedWidget { background-color: transparent; }\n");
    }();
    return sheet;
}

// While a new look is put in place, Qt re-polishes a widget once for each styled widget above it
// (the application's sheet), and again for every container whose sheet a restyle sets; each
// time it tells the widget of a new style, font and palette, and a widget that hears that lays
// out its text again, a scroll area its whole column. Held back until the look is in place,
// each widget hears each of them once.
class ChangeNotices : public QObject
{
public:
    ChangeNotices() { qApp->installEventFilter(this); }
    ~ChangeNotices() override { qApp->removeEventFilter(this); }

    void deliver()
    {
        qApp->removeEventFilter(this);
        for (const Held &held : std::as_const(m_held)) {
            for (int i = 0; i < int(std::size(Kinds)); ++i) {
                if (held.widget && (held.kinds & (1 << i))) {
                    QEvent event(Kinds[i]);
                    QCoreApplication::sendEvent(held.widget, &event);
                }
            }
        }
        m_held.clear();
        m_index.clear();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto kind = std::find(std::begin(Kinds), std::end(Kinds), event->type());
        if (kind == std::end(Kinds) || !watched->isWidgetType())
            return false;
        auto at = m_index.constFind(watched);
        // A widget made where one deleted meanwhile lived is another widget.
        if (at == m_index.constEnd() || !m_held.at(*at).widget) {
            at = m_index.insert(watched, int(m_held.size()));
            m_held.append(Held{static_cast<QWidget *>(watched), 0});
        }
        m_held[*at].kinds |= 1 << (kind - std::begin(Kinds));
        return true;
    }

private:
    // Delivered in this order: a widget lays out its text for its new font and colours, then
    // takes its new style.
    static constexpr QEvent::Type Kinds[] = {QEvent::FontChange, QEvent::PaletteChange, QEvent::StyleChange};
    struct Held
    {
        QPointer<QWidget> widget;
        int kinds;
    };
    // In the order first heard: a parent before what it holds.
    QList<Held> m_held;
    QHash<const QObject *, int> m_index;
};

QString pick(const char *light, const char *dark)
{
    return QString::fromLatin1(s_currentTheme == Dark ? dark : light);
}

} // namespace

ThemeType Theme::getCurrentTheme()
{
    return s_currentTheme;
}

bool Theme::isDarkTheme()
{
    return s_currentTheme == Dark;
}

void Theme::setTheme(ThemeType theme)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (app && theme == s_currentTheme && app->property(AppliedProperty).toBool())
        return;
    s_currentTheme = theme;
    if (!app)
        return;
    // An open combo box's list is a window of its own, framed by the style, which does not
    // always take the box's colours (not where the box was built apart and then put on a page).
    // Only that class is given the theme's: the application's palette stays the desktop's, which
    // tells the system's appearance.
    QApplication::setPalette(themePalette(app, theme == Dark), "QComboBoxPrivateContainer");
    ChangeNotices notices;
    app->setStyleSheet(getStyleSheet(theme == Dark));
    app->setProperty(AppliedProperty, true);
    notifyThemeChanged();
    notices.deliver();
}

void Theme::keepLightLook(QWidget *window)
{
    // A widget's own sheet wins over the application's, for everything inside it too; the
    // palette covers what no sheet rule reaches (placeholders, a dark desktop's colours).
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        window->setPalette(themePalette(app, false));
    window->setStyleSheet(lightLookSheet());
    window->setProperty(LightLookProperty, true);
}

bool Theme::isDarkFor(const QWidget *widget)
{
    if (!isDarkTheme())
        return false;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->property(LightLookProperty).toBool())
            return false;
    }
    return true;
}

void Theme::applyMode(const QString &mode)
{
    if (mode == QLatin1String("dark"))
        setTheme(Dark);
    else if (mode == QLatin1String("light"))
        setTheme(Light);
    else
        setTheme(detectSystemTheme());
}

ThemeType Theme::detectSystemTheme()
{
    const auto &reader = appearanceReader();
    const QString style = reader ? reader() : Platform::systemAppearanceStyle();
    return style.toLower() == QLatin1String("dark") ? Dark : Light;
}

void Theme::setSystemAppearanceReader(std::function<QString()> reader)
{
    appearanceReader() = std::move(reader);
}

QString Theme::getStyleSheet(bool dark)
{
    static const QString light = buildSheet(lightTokens(), false);
    static const QString darkSheet = buildSheet(darkTokens(), true);
    return dark ? darkSheet : light;
}

void Theme::notifyThemeChanged()
{
    // A handler may delete other widgets (or itself) while it restyles; guarded pointers
    // skip those instead of sending to freed memory.
    const QWidgetList widgets = QApplication::allWidgets();
    QList<QPointer<QWidget>> guarded;
    guarded.reserve(widgets.size());
    for (QWidget *w : widgets)
        guarded.append(w);

    QEvent event(themeChangeEvent());
    for (const QPointer<QWidget> &w : guarded) {
        if (w)
            QCoreApplication::sendEvent(w, &event);
    }
}

QEvent::Type Theme::themeChangeEvent()
{
    // Function-local static: registered once, also under concurrent first use.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType(1001));
    return type;
}

// Qt's default selected text is white, which vanishes on the pale green of the light theme.
QString Theme::selectionBackground(bool dark) { return QLatin1String(dark ? "#2F5D3F" : "#C9EBD3"); }
QString Theme::selectionTextColor(bool dark) { return QLatin1String(dark ? "#FFFFFF" : "#191919"); }

QString Theme::selectionStyle(bool dark)
{
    return QStringLiteral("selection-background-color: %1; selection-color: %2;")
        .arg(selectionBackground(dark), selectionTextColor(dark));
}

QString Theme::disabledButtonStyle(bool dark)
{
    const Tokens &tokens = dark ? darkTokens() : lightTokens();
    return QStringLiteral("background-color: %1; color: %2;")
        .arg(token(tokens, "buttonDisabled").name(), token(tokens, "disabledText").name());
}

QString Theme::pageBackground() { return pick("#F7F7F7", "#161616"); }
QString Theme::panelBackground() { return pick("#FFFFFF", "#1E1E1E"); }
QString Theme::itemSelectedBackground() { return pick("#E1E1E1", "#3A3A3A"); }
QString Theme::itemHoverBackground() { return pick("#F1F1F1", "#2E2E2E"); }
QString Theme::borderColor() { return pick("#E5E5E5", "#333333"); }
QString Theme::separatorColor() { return pick("#F0F0F0", "#2A2A2A"); }
QString Theme::primaryTextColor() { return pick("#191919", "#E5E5E5"); }
QString Theme::secondaryTextColor() { return pick("#7F7F7F", "#9E9E9E"); }
QString Theme::tertiaryTextColor() { return pick("#7F7F7F", "#858585"); }
QString Theme::linkColor() { return pick("#0000FF", "#7AA2FF"); }

} // namespace Zorvanta
