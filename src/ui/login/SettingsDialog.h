#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class SettingsDialog;
}

namespace Zorvanta {

class AuthManager;

// Edits the REST API and MQTT broker addresses before sign-in. Saving refuses an address the
// clients cannot use, at its field; it writes both into Config (and a copy into the default
// settings store's "Server" group), where the sign-in dialog's next request and every session
// after it take them. A saved session of another API address or MQTT broker ends with the save, and the
// confirmation says so. Restoring the defaults only fills the fields.
class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    // The modal box the dialog opens; tests replace it to run without a user.
    struct Prompts
    {
        std::function<void(QWidget *parent, const QString &title, const QString &text)> inform;
    };

    explicit SettingsDialog(QWidget *parent = nullptr);
    ~SettingsDialog() override;

    void setPrompts(const Prompts &prompts);
    // The session manager whose saved session a new API or MQTT address ends; without one, the next
    // start refuses to send that session elsewhere.
    void setAuthManager(AuthManager *authManager);

private slots:
    void onRestoreDefaultsClicked();
    void onSaveClicked();
    void onCancelClicked();

private:
    void setupUI();
    void loadSettings();
    void connectSignals();
    bool saveSettings();
    void showStatus(const QString &text, const char *colour);
    // Shows why in the status line under the fields, marks the field and puts the cursor there.
    void refuse(QLineEdit *field, const QString &text);

    Ui::SettingsDialog *ui = nullptr;
    QLineEdit *m_apiUrlEdit = nullptr;
    QLineEdit *m_mqttUrlEdit = nullptr;
    QPushButton *m_restoreButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QString m_defaultApiUrl;
    QString m_defaultMqttUrl;
    Prompts m_prompts;
    AuthManager *m_authManager = nullptr;
    // The last save ended a saved session of another server.
    bool m_endedSavedSession = false;
};

} // namespace Zorvanta
