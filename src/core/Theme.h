#pragma once

#include <QEvent>
#include <QString>

class QWidget;

#include <functional>

namespace Zorvanta {

enum ThemeType : int {
    Light = 0,
    Dark = 1
};

// Application-wide light or dark look: one style sheet on the application object plus a
// theme-change event to every widget, so widgets with inline styles restyle themselves.
class Theme
{
public:
    struct LightColors
    {
        static constexpr const char *background = "#F7F7F7";
        static constexpr const char *cardBackground = "#FFFFFF";
        static constexpr const char *border = "#E5E5E5";
        static constexpr const char *text = "#191919";
        static constexpr const char *textSecondary = "#8C8C8C";
        static constexpr const char *textPlaceholder = "#B2B2B2";
        static constexpr const char *inputBackground = "#FFFFFF";
        static constexpr const char *inputBorder = "#D9D9D9";
        static constexpr const char *inputFocus = "#07C160";
        static constexpr const char *primary = "#07C160";
        static constexpr const char *primaryHover = "#06AE56";
        static constexpr const char *divider = "#E5E5E5";
    };

    struct DarkColors
    {
        static constexpr const char *background = "#1A1A1A";
        static constexpr const char *cardBackground = "#242424";
        static constexpr const char *border = "#3E3E3E";
        static constexpr const char *text = "#E5E5E5";
        static constexpr const char *textSecondary = "#A0A0A0";
        static constexpr const char *textPlaceholder = "#6B6B6B";
        static constexpr const char *inputBackground = "#2C2C2C";
        static constexpr const char *inputBorder = "#4A4A4A";
        static constexpr const char *inputFocus = "#07C160";
        static constexpr const char *primary = "#07C160";
        static constexpr const char *primaryHover = "#06AE56";
        static constexpr const char *divider = "#3E3E3E";
    };

    static ThemeType getCurrentTheme();
    static void setTheme(ThemeType theme);
    // "dark" and "light" exactly; any other word follows the system appearance.
    static void applyMode(const QString &mode);
    static ThemeType detectSystemTheme();
    static bool isDarkTheme();
    // Keeps a window and all it holds in the light look whatever theme the application follows:
    // the light sheet and palette become its own, with the dialog's white as the ground of all
    // inside. For dialogs whose fixed colours were chosen for the light look.
    static void keepLightLook(QWidget *window);
    // Whether a widget shows the dark look: the dark theme, unless it stands in a window that
    // keeps the light one.
    static bool isDarkFor(const QWidget *widget);
    static QString getStyleSheet(bool dark);
    static void notifyThemeChanged();
    static QEvent::Type themeChangeEvent();

    // Selected text and chosen rows: a highlight and a text colour that read together; the
    // style-sheet fragment sets both for selected text.
    static QString selectionBackground(bool dark);
    static QString selectionTextColor(bool dark);
    static QString selectionStyle(bool dark);
    // A disabled push button's face and text as the application sheet draws them, for buttons
    // with a sheet of their own: "background-color: ...; color: ...;".
    static QString disabledButtonStyle(bool dark);

    static QString pageBackground();
    static QString panelBackground();
    static QString itemSelectedBackground();
    static QString itemHoverBackground();
    static QString borderColor();
    static QString separatorColor();
    static QString primaryTextColor();
    static QString secondaryTextColor();
    static QString tertiaryTextColor();
    // A link in rich text: Qt's default follows the desktop's palette, not the theme.
    static QString linkColor();

    // Replaces the operating-system appearance query (tests); an empty function restores it.
    static void setSystemAppearanceReader(std::function<QString()> reader);

private:
    Theme() = delete;
};

} // namespace Zorvanta
