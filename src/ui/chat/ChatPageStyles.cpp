/*
 * Turns a light/dark flag into finished Qt style-sheet text, with colours written in place or
 * taken from Zorvanta::Theme. No state is kept and no widget is touched: a caller sets the
 * returned string itself and must ask again when the theme flips. Sheets that need a list frame or
 * a scroll bar append shared fragments to their own rules. The header and the input area take
 * their ground from one QColor, so the two cannot drift apart.
 */
#include "ui/chat/ChatPageStyles.h"

#include "core/Theme.h"

namespace ChatPageStyles {

namespace {

// The light value comes before the dark one, although the flag is named dark; swapped arguments
// would still compile.
const char *pick(bool dark, const char *light, const char *darkValue)
{
    return dark ? darkValue : light;
}

// The list's frame and rows; the padding differs between build and re-style.
QString threadListFrame(bool dark, const char *padding)
{
    // The selected and hover rules repeat the plain row's look, so the style paints no highlight
    // of its own.
    return QStringLiteral("QListWidget { background-color: %1; border: none; outline: none; padding: %2; }"
                          "QListWidget::item { border: none; background: transparent; }"
                          "QListWidget::item:selected { border: none; background: transparent; }"
                          "QListWidget::item:hover { border: none; background: transparent; }")
        .arg(QLatin1String(pick(dark, "#F7F7F7", "#1A1A1A")), QLatin1String(padding));
}

// A thin vertical scroll bar without arrow buttons.
QString thinScrollBar(const char *margin, const char *handle, int minHeight, const char *hoverHandle)
{
    // The two strings fill %1 and %2 in one call; the number then takes the lowest marker left,
    // %3.
    QString sheet = QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: %1; }"
                                   "QScrollBar::handle:vertical { background: %2; min-height: %3px;"
                                   " border-radius: 4px; }")
                        .arg(QLatin1String(margin), QLatin1String(handle))
                        .arg(minHeight);
    // A null hover colour leaves the rule out, so the handle keeps its resting colour under the
    // mouse.
    if (hoverHandle)
        sheet += QStringLiteral("QScrollBar::handle:vertical:hover { background: %1; }").arg(QLatin1String(hoverHandle));
    // Zero height is what removes the arrow buttons; the transparent page areas let the ground
    // show through.
    return sheet + QStringLiteral("QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical,"
                                  " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                                  " { background: transparent; height: 0px; }");
}

} // namespace

QString splitterHandle(bool dark)
{
    return QStringLiteral("QSplitter::handle { background-color: %1; }").arg(pick(dark, "#E5E5E5", "#333333"));
}

QString threadPanel(bool dark)
{
    // A QWidget selector also matches subclasses and child widgets, so a child needs its own rule
    // to escape this border.
    return QStringLiteral("QWidget { background-color: %1; border-right: 1px solid %2; }")
        .arg(pick(dark, "#F7F7F7", "#1A1A1A"), pick(dark, "#E5E5E5", "#333333"));
}

QString threadList(bool dark)
{
    return threadListFrame(dark, "8px 8px 10px 8px");
}

QString restyledThreadList(bool dark)
{
    // Top and bottom padding still add up to 18px (6 + 12 here, 8 + 10 as built), so the rows only
    // sit 2px higher.
    return threadListFrame(dark, "6px 8px 12px 8px")
        + thinScrollBar("6px 2px 6px 0", "rgba(0, 0, 0, 0.14)", 36, "rgba(0, 0, 0, 0.22)");
}

QString searchEdit(bool dark)
{
    // Markers are matched by number, not position: %5, the selection style, lands in the first
    // rule ahead of %4. It must be bare declarations, since it goes inside the braces.
    return QStringLiteral("QLineEdit { padding: 0 14px 0 34px; border: 1px solid %1; border-radius: 8px;"
                          " background-color: %2; color: %3; font-size: 13px; %5 }"
                          "QLineEdit:focus { background-color: %2; border-color: %4; }")
        .arg(pick(dark, "#E5E5E5", "#333333"), pick(dark, "#FFFFFF", "#242424"),
             pick(dark, "#191919", "#E5E5E5"), pick(dark, "#C9C9C9", "#4A4A4A"), Zorvanta::Theme::selectionStyle(dark));
}

QString chatHeader(bool dark)
{
    // name() gives lowercase "#rrggbb" without alpha; toUpper() only matches the spelling of the
    // literals here.
    return QStringLiteral("QWidget { background-color: %1; border-bottom: 1px solid %2; }")
        .arg(panelGround(dark).name(QColor::HexRgb).toUpper(), pick(dark, "#E5E5E5", "#333333"));
}

QString headerTitle(bool dark)
{
    return QStringLiteral("QLabel { background-color: transparent; color: %1; font-size: 17px;"
                          " font-weight: 600; }")
        .arg(pick(dark, "#191919", "#E5E5E5"));
}

QString chatScrollArea(bool dark)
{
    // The child chain reaches the widget inside the scroll area's viewport, which would otherwise
    // paint its own ground.
    return QStringLiteral("QScrollArea { background-color: %1; border: none; }"
                          "QScrollArea > QWidget > QWidget { background-color: %1; }")
               .arg(pick(dark, "#F5F5F5", "#1A1A1A"))
        + thinScrollBar("8px 4px 8px 0", "rgba(0, 0, 0, 0.14)", 40, "rgba(0, 0, 0, 0.22)");
}

QString messagesContainer(bool dark)
{
    // Without a selector this applies to the widget and its children. The colours equal those of
    // chatScrollArea; change both together or a seam shows.
    return QStringLiteral("background-color: %1;").arg(pick(dark, "#F5F5F5", "#1A1A1A"));
}

QString emptyState(bool dark)
{
    return QStringLiteral("QLabel { background-color: transparent; color: %1; font-size: 14px; }")
        .arg(pick(dark, "#8C8C8C", "#6B6B6B"));
}

QString inputSplitter(bool dark)
{
    // At rest it matches splitterHandle; the green hover is the same in both themes.
    return QStringLiteral("QSplitter::handle { background-color: %1; }"
                          "QSplitter::handle:hover { background-color: #07C160; }")
        .arg(pick(dark, "#E5E5E5", "#333333"));
}

QString inputArea(bool dark)
{
    return QStringLiteral("QWidget { background-color: %1; }").arg(panelGround(dark).name(QColor::HexRgb).toUpper());
}

QString inputEdit(bool dark)
{
    // Passing nullptr omits the handle's hover rule.
    return QStringLiteral("QTextEdit { border: none; background: transparent; padding: 2px 2px;"
                          " font-size: 14px; color: %1; %2 }")
               .arg(pick(dark, "#191919", "#E5E5E5"), Zorvanta::Theme::selectionStyle(dark))
        + thinScrollBar("2px 4px 2px 0", "rgba(0, 0, 0, 0.16)", 24, nullptr);
}

QString sendButton(bool dark)
{
    // Rule order matters: a pressed button is also hovered, and between equally specific rules the
    // later one wins. Only the disabled look depends on the theme.
    return QStringLiteral("QPushButton { background-color: #06AB55; color: #FFFFFF; border: none; border-radius: 4px;"
                          " padding: 5px 16px; font-size: 13px; font-weight: 500; }"
                          "QPushButton:hover { background-color: #06A050; }"
                          "QPushButton:pressed { background-color: #05904D; }"
                          "QPushButton:disabled { %1 }")
        .arg(Zorvanta::Theme::disabledButtonStyle(dark));
}

QString quoteBar(bool dark)
{
    // The rule matches by object name, so the widget must be called quoteBar; its children do not
    // pick up the top border.
    return QStringLiteral("#quoteBar { background-color: %1; border-top: 1px solid %2; }")
        .arg(QLatin1String(pick(dark, "#F5F5F5", Zorvanta::Theme::DarkColors::inputBackground)),
             QLatin1String(pick(dark, "#E5E5E5", Zorvanta::Theme::DarkColors::border)));
}

QString quoteText(bool dark)
{
    // Transparent: the input area's ground would otherwise cover the bar.
    return QStringLiteral("color: %1; font-size: 12px; background: transparent;")
        .arg(QLatin1String(pick(dark, "#7B7B7B", Zorvanta::Theme::DarkColors::textSecondary)));
}

QString quoteCloseButton(bool dark)
{
    // Unpadded: the style's padding would cut the "×".
    return QStringLiteral("QPushButton { border: none; background: transparent; font-size: 16px; color: #8A8A8A;"
                          " padding: 0px; }"
                          "QPushButton:hover { color: %1; }")
        .arg(QLatin1String(pick(dark, "#333333", Zorvanta::Theme::DarkColors::text)));
}

QString iconButton(int radius, bool dark)
{
    // The radius is turned into text so that all three markers are filled in one call. Half the
    // button's side makes a circle, such as 16 for a 32px button.
    return QStringLiteral("QPushButton { background: transparent; border: none; border-radius: %1px; }"
                          "QPushButton:hover { background-color: %2; }"
                          "QPushButton:pressed { background-color: %3; }")
        .arg(QString::number(radius), QLatin1String(pick(dark, "#F0F0F0", "#2E2E2E")),
             QLatin1String(pick(dark, "#E5E5E5", "#3A3A3A")));
}

QColor panelGround(bool dark)
{
    // The theme constants must be in a form QColor parses, such as "#RRGGBB"; an rgba(...) string
    // would give an invalid colour, whose name() is black.
    return QColor(QLatin1String(pick(dark, Zorvanta::Theme::LightColors::cardBackground,
                                     Zorvanta::Theme::DarkColors::cardBackground)));
}

} // namespace ChatPageStyles
