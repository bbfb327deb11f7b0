/*
 * Hands tests the sign-in dialog's private widgets, timers, captcha uids and scan state by
 * forwarding to its members through one reference. Nothing is cached here, so a getter reports
 * what the dialog holds at the moment of the call, and a changed uid or state is seen by calling
 * again. Widgets and timers come back as plain pointers that stay the dialog's, for a test to
 * click, fill or read. LoginFixture makes one of these for the dialog it opens.
 */
#pragma once

#include "ui/login/LoginDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

// Reaches the sign-in dialog's members for tests; the dialog names this class its friend.
class LoginDialogAccess
{
public:
    // Binds to the dialog without owning it, so the dialog has to outlive the calls made here.
    explicit LoginDialogAccess(Zorvanta::LoginDialog &dialog) : m_dialog(dialog) {}

    QTabWidget *tabWidget() const { return m_dialog.m_tabWidget; }
    QLineEdit *usernameEdit() const { return m_dialog.m_usernameEdit; }
    QLineEdit *passwordEdit() const { return m_dialog.m_passwordEdit; }
    QPushButton *passwordVisibilityButton() const { return m_dialog.m_passwordVisibilityButton; }
    QPushButton *accountLoginButton() const { return m_dialog.m_accountLoginButton; }
    QComboBox *countryCombo() const { return m_dialog.m_countryCombo; }
    QLineEdit *phoneEdit() const { return m_dialog.m_phoneEdit; }
    QLineEdit *smsCodeEdit() const { return m_dialog.m_smsCodeEdit; }
    QPushButton *sendSmsButton() const { return m_dialog.m_sendSmsButton; }
    QPushButton *mobileLoginButton() const { return m_dialog.m_mobileLoginButton; }
    QLabel *accountCaptchaLabel() const { return m_dialog.m_accountCaptchaLabel; }
    QLineEdit *accountCaptchaEdit() const { return m_dialog.m_accountCaptchaEdit; }
    // Returned by value: a test can keep the uid from before a refresh and compare it with the one
    // after.
    QString accountCaptchaUid() const { return m_dialog.m_accountCaptchaUid; }
    QLabel *mobileCaptchaLabel() const { return m_dialog.m_mobileCaptchaLabel; }
    QLineEdit *mobileCaptchaEdit() const { return m_dialog.m_mobileCaptchaEdit; }
    QString mobileCaptchaUid() const { return m_dialog.m_mobileCaptchaUid; }
    QCheckBox *privacyCheckBox() const { return m_dialog.m_privacyCheckBox; }
    QLabel *messageLabel() const { return m_dialog.m_messageLabel; }
    QPushButton *settingsButton() const { return m_dialog.m_settingsButton; }
    QPushButton *cancelButton() const { return m_dialog.m_cancelButton; }
    QTimer *smsCountdownTimer() const { return m_dialog.m_smsCountdownTimer; }
    QLabel *qrCodeLabel() const { return m_dialog.m_qrCodeLabel; }
    QLabel *scanStatusIcon() const { return m_dialog.m_scanStatusIcon; }
    QLabel *scanStatusLabel() const { return m_dialog.m_scanStatusLabel; }
    QPushButton *refreshQrButton() const { return m_dialog.m_refreshQrButton; }
    QTimer *scanPollTimer() const { return m_dialog.m_scanPollTimer; }
    QString deviceUid() const { return m_dialog.m_deviceUid; }
    // The state comes out as a plain int; the completion test expects 4 after a scan that signed
    // in.
    int scanState() const { return m_dialog.m_scanState; }

    // One timeout of the QR status poll timer, now; with a long interval set, the test decides
    // when each poll goes out.
    void firePollTimer() const { QMetaObject::invokeMethod(m_dialog.m_scanPollTimer, "timeout"); }

private:
    // A reference cannot be bound again, so a newly opened dialog needs a new access object.
    Zorvanta::LoginDialog &m_dialog;
};
