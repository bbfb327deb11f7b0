/*
 * Builds the server address form in code, fills its two fields from Config and writes them back on
 * save. A save runs in a fixed order: check both addresses, store them, end a saved session that
 * belongs elsewhere, report, then close the dialog. A refused address stops it before anything is
 * stored and leaves the dialog open with the field marked. The status line, the field's style
 * sheet and the flag for an ended session carry the outcome from one step to the next.
 */
#include "ui/login/SettingsDialog.h"

#include "ui_SettingsDialog.h"

#include "core/Config.h"
#include "core/Theme.h"
#include "mqtt/MqttClient.h"
#include "network/PeerAddress.h"
#include "session/AuthManager.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

namespace Zorvanta {

namespace {

// The title is drawn in the group's margin, which is why the sheet reserves 10px at the top.
const char *const GroupStyle =
    "QGroupBox { border: 1px solid #e8e8e8; border-radius: 8px; margin-top: 10px; padding-top: 12px;"
    " font-weight: bold; font-size: 13px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 15px; padding: 0 5px 0 5px; }";

// The text colour is set because the field stays light in the dark theme too.
const char *const LineEditStyle =
    "QLineEdit { border: 1px solid #d9d9d9; border-radius: 6px; padding: 8px 12px;"
    " background-color: #ffffff; color: #262626; font-size: 13px; }"
    "QLineEdit:focus { border: 1px solid #1890ff; background-color: #e6f7ff; }";

// Added to a field whose address is refused, focused or not; typing in it takes it away.
const char *const RefusedLineEditStyle =
    "QLineEdit, QLineEdit:focus { border: 1px solid #ff4d4f; }"
    "QLineEdit:focus { background-color: #fff1f0; }";

const char *const SaveStyle =
    "QPushButton { background-color: #1890ff; color: white; border: none; padding: 10px 24px;"
    " border-radius: 6px; font-weight: bold; font-size: 14px; }"
    "QPushButton:hover { background-color: #40a9ff; }"
    "QPushButton:pressed { background-color: #096dd9; }";

// The outlined button shows the dialog's ground, which the theme sets: %1 text, %2 border.
const char *const CancelStyle =
    "QPushButton { background-color: transparent; color: %1; border: 1px solid %2;"
    " padding: 10px 20px; border-radius: 6px; font-size: 14px; }"
    "QPushButton:hover { color: #1890ff; border-color: #1890ff; background-color: #e6f7ff; }"
    "QPushButton:pressed { color: #096dd9; border-color: #096dd9; background-color: #bae7ff; }";

const char *const RestoreStyle =
    "QPushButton { background-color: transparent; color: #ff4d4f; border: 1px solid #ff4d4f;"
    " padding: 10px 20px; border-radius: 6px; font-size: 14px; }"
    "QPushButton:hover { background-color: #fff1f0; color: #cf1322; border-color: #cf1322; }"
    "QPushButton:pressed { background-color: #ffccc7; }";

// Status line colours: green after a save, red for a refused address, amber for defaults that are
// filled in but not saved yet.
const char *const Green = "#52c41a";
const char *const Red = "#ff4d4f";
const char *const Amber = "#c08104";

// The widgets these helpers make have no parent at first; adding them to a layout hands them to
// the widget that layout belongs to.
QGroupBox *makeGroup(const QString &title)
{
    auto *group = new QGroupBox(title);
    group->setStyleSheet(QLatin1String(GroupStyle));
    return group;
}

QLineEdit *makeUrlEdit(const QString &placeholder)
{
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    // Narrow enough that "MQTT 服务器:" keeps its whole width in the fixed-size dialog.
    edit->setMinimumSize(370, 36);
    edit->setStyleSheet(QLatin1String(LineEditStyle));
    // The edit is its own context object, so the connection ends with it. Comparing first avoids
    // setting the same sheet again at every keystroke.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit] {
        if (edit->styleSheet() != QLatin1String(LineEditStyle))
            edit->setStyleSheet(QLatin1String(LineEditStyle));
    });
    return edit;
}

QPushButton *makeButton(const QString &text, const QString &style)
{
    auto *button = new QPushButton(text);
    button->setStyleSheet(style);
    return button;
}

} // namespace

// The default addresses are set in the initialiser list because setupUI() shows them as
// placeholders, and loadSettings() comes after setupUI() because it writes into the fields made
// there. The MQTT default takes only the host of the API default; scheme, port and path are left
// behind.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::SettingsDialog)
    , m_defaultApiUrl(Config::DEFAULT_API_URL)
    // The broker's plain MQTT port on the service's own host.
    , m_defaultMqttUrl(QStringLiteral("mqtt://%1:1883").arg(QUrl(Config::DEFAULT_API_URL).host()))
{
    ui->setupUi(this);
    setupUI();
    setWindowTitle(QStringLiteral("澜雀 - 设置"));
    setModal(true);
    setFixedSize(600, 450);
    loadSettings();

    m_prompts.inform = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    };
}

SettingsDialog::~SettingsDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog and go with it.
    delete ui;
}

void SettingsDialog::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

void SettingsDialog::setAuthManager(AuthManager *authManager)
{
    // Only the pointer is kept and nothing here deletes it, so the manager must outlive the
    // dialog's use of it. With null, a save leaves the saved session alone.
    m_authManager = authManager;
}

void SettingsDialog::setupUI()
{
    // Installs the dialog's own layout, so the form set up before it must bring none: a widget
    // takes no second layout.
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(30, 25, 30, 20);

    auto *title = new QLabel(QStringLiteral("服务器设置"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(16);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #1890ff;"));
    layout->addWidget(title);

    QGroupBox *envGroup = makeGroup(QStringLiteral("环境配置"));
    auto *envLayout = new QVBoxLayout(envGroup);
    envLayout->setSpacing(6);
    envLayout->setContentsMargins(20, 20, 20, 10);
    auto *envLabel = new QLabel(QStringLiteral("当前环境: ") + Config::instance()->getEnv());
    envLabel->setObjectName(QStringLiteral("envLabel"));
    // The group box shows the dialog's ground, so the text colour follows the theme, unlike the
    // address fields, which stay light.
    const QString envColour = Theme::isDarkFor(this) ? Theme::primaryTextColor() : QStringLiteral("#262626");
    envLabel->setStyleSheet(QStringLiteral("font-size: 13px; color: %1; font-weight: 500;").arg(envColour));
    auto *hint = new QLabel(QStringLiteral("提示: 修改环境会自动设置对应的服务器地址"));
    hint->setStyleSheet(QStringLiteral("color: #8c8c8c; font-size: 11px;"));
    hint->setWordWrap(true);
    envLayout->addWidget(envLabel);
    envLayout->addWidget(hint);
    layout->addWidget(envGroup);

    QGroupBox *connectionGroup = makeGroup(QStringLiteral("连接配置"));
    auto *form = new QFormLayout(connectionGroup);
    form->setSpacing(10);
    form->setContentsMargins(20, 20, 20, 12);
    m_apiUrlEdit = makeUrlEdit(m_defaultApiUrl);
    m_apiUrlEdit->setObjectName(QStringLiteral("apiUrlEdit"));
    m_mqttUrlEdit = makeUrlEdit(m_defaultMqttUrl);
    m_mqttUrlEdit->setObjectName(QStringLiteral("mqttUrlEdit"));
    form->addRow(QStringLiteral("API 服务器:"), m_apiUrlEdit);
    form->addRow(QStringLiteral("MQTT 服务器:"), m_mqttUrlEdit);
    layout->addWidget(connectionGroup);

    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setAlignment(Qt::AlignCenter);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setMaximumHeight(40);
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(Green)));
    layout->addWidget(m_statusLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_restoreButton = makeButton(QStringLiteral("恢复默认"), QLatin1String(RestoreStyle));
    const bool dark = Theme::isDarkFor(this);
    // Both placeholders are filled in one arg() call, so the first value is not searched for a %2.
    m_cancelButton = makeButton(QStringLiteral("取消"), QString::fromLatin1(CancelStyle)
                                                            .arg(QLatin1String(dark ? "#D9D9D9" : "#595959"),
                                                                 QLatin1String(dark ? "#5A5A5A" : "#d9d9d9")));
    m_saveButton = makeButton(QStringLiteral("保存"), QLatin1String(SaveStyle));
    // Enter in an address field therefore saves.
    m_saveButton->setDefault(true);
    buttons->addWidget(m_restoreButton);
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connectSignals();
}

void SettingsDialog::connectSignals()
{
    connect(m_restoreButton, &QPushButton::clicked, this, &SettingsDialog::onRestoreDefaultsClicked);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsDialog::onSaveClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsDialog::onCancelClicked);
}

void SettingsDialog::loadSettings()
{
    // The fields show the configured addresses, not the defaults; a default appears only as the
    // placeholder of an empty field.
    const Config *config = Config::instance();
    m_apiUrlEdit->setText(config->getApiUrl());
    m_mqttUrlEdit->setText(config->getMqttUrl());
}

void SettingsDialog::showStatus(const QString &text, const char *colour)
{
    m_statusLabel->setText(text);
    m_statusLabel->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void SettingsDialog::onRestoreDefaultsClicked()
{
    // Restored addresses pass the same checks as typed ones when they are saved.
    m_apiUrlEdit->setText(m_defaultApiUrl);
    m_mqttUrlEdit->setText(m_defaultMqttUrl);
    showStatus(QStringLiteral("已恢复默认设置"), Amber);
}

void SettingsDialog::refuse(QLineEdit *field, const QString &text)
{
    showStatus(text, Red);
    // The refusal rules come after the base sheet and win where both set a property, so padding
    // and font stay. The result differs from LineEditStyle, which is how the handler in
    // makeUrlEdit() knows there is a mark to remove.
    field->setStyleSheet(QLatin1String(LineEditStyle) + QLatin1String(RefusedLineEditStyle));
    field->setFocus();
}

// Checks the API address, then the MQTT address, and stops at the first refusal, so one message
// and one mark are set per attempt. Returns true only once both are stored. Spaces around an
// address are dropped first: a field holding only blanks counts as empty.
bool SettingsDialog::saveSettings()
{
    const QString api = m_apiUrlEdit->text().trimmed();
    const QString mqtt = m_mqttUrlEdit->text().trimmed();
    // The rules the REST and MQTT clients apply when they use the addresses.
    if (api.isEmpty()) {
        refuse(m_apiUrlEdit, QStringLiteral("API 服务器地址不能为空"));
        return false;
    }
    if (!isWebAddress(QUrl(api))) {
        refuse(m_apiUrlEdit, QStringLiteral("API 服务器地址无效：须以 http:// 或 https:// 开头并含主机名"));
        return false;
    }
    if (mqtt.isEmpty()) {
        refuse(m_mqttUrlEdit, QStringLiteral("MQTT 服务器地址不能为空"));
        return false;
    }
    // The text goes through brokerUrl() before the check because the field also takes a bare
    // "host:port". What is stored below is the trimmed text, not the converted URL.
    if (!MqttClient::isUsableBrokerUrl(MqttClient::brokerUrl(mqtt))) {
        refuse(m_mqttUrlEdit,
               QStringLiteral("MQTT 服务器地址无效：须为含主机名的 mqtt(s)://、ws(s):// 地址，或“主机:端口”"));
        return false;
    }
    // Nothing has been written up to here, so a refusal of either address leaves both old ones in
    // place.
    Config *config = Config::instance();
    config->setApiUrl(api);
    config->setMqttUrl(mqtt);
    config->save();
    // A copy in the default store; nothing in the client reads it.
    QSettings settings;
    settings.beginGroup(QStringLiteral("Server"));
    settings.setValue(QStringLiteral("apiUrl"), api);
    settings.setValue(QStringLiteral("mqttUrl"), mqtt);
    settings.endGroup();
    // Its tokens must not go to a server or broker the settings name now.
    m_endedSavedSession = m_authManager && m_authManager->endSavedSessionUnlessIssuedBy(api, mqtt);
    showStatus(QStringLiteral("设置已保存"), Green);
    return true;
}

void SettingsDialog::onSaveClicked()
{
    // After a refusal the dialog stays open, with the reason and the cursor already at the field.
    if (!saveSettings())
        return;
    QString text = QStringLiteral("服务器设置已保存，立即生效。");
    // saveSettings() sets the flag anew on each successful save, to false when there is no session
    // manager.
    if (m_endedSavedSession)
        text += QStringLiteral("\n已退出原服务器上保存的登录，请重新登录。");
    if (m_prompts.inform)
        m_prompts.inform(this, QStringLiteral("设置"), text);
    // Closed last, so the box above still has a visible parent. An empty inform skips the box but
    // not the closing.
    accept();
}

void SettingsDialog::onCancelClicked()
{
    // Edits live only in the fields until a save, so there is nothing to undo.
    reject();
}

} // namespace Zorvanta
