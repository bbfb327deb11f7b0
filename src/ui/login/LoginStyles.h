#pragma once

// The building blocks the sign-in dialog's tab pages share. Fixed colours: the dialog looks the
// same in the light and the dark theme.
namespace Zorvanta::LoginStyles {

// Colours of the message line: work in progress, a sent SMS code, an error.
inline constexpr const char *Working = "#07C160";
inline constexpr const char *Sent = "#44A216";
inline constexpr const char *Error = "#FF4D4F";

inline constexpr const char *FieldLabel = "font-size: 12px; color: #666666; font-weight: bold;";

inline constexpr const char *Input =
    "QLineEdit { border: 1px solid #D9D9D9; border-radius: 4px; padding: 10px 12px; font-size: 13px; }"
    "QLineEdit:focus { border: 1px solid #07C160; }";

inline constexpr const char *PrimaryButton =
    "QPushButton { background: #06AB55; color: #FFFFFF; border: none; border-radius: 4px; padding: 10px;"
    " font-size: 14px; font-weight: bold; }"
    "QPushButton:hover { background: #06A050; }"
    "QPushButton:pressed { background: #05904D; }"
    "QPushButton:disabled { background: #EDEDED; color: #B2B2B2; }";

} // namespace Zorvanta::LoginStyles
