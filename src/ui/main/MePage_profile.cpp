// The profile section: avatar, name, account and service rows, the view-log button.
#include "ui/main/MePage.h"

#include "core/Config.h"
#include "core/LogWindow.h"
#include "network/HttpClient.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/LabelAvatar.h"

#include <QCoreApplication>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QSysInfo>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

// Values come from the account and the service: shown as typed, never read as markup.
QLabel *valueLabel(const QString &value, QWidget *parent)
{
    // An empty value shows as "-", which also covers every account row while nobody is signed in.
    auto *label = new QLabel(value.isEmpty() ? QStringLiteral("-") : value, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

// Takes a snapshot of the user and the connection state; nothing here updates the labels later, so
// rebuildProfile makes a new page instead. withAppInfo adds the version and platform rows and the
// log button.
QWidget *MePage::createProfileWidget(QWidget *parent, bool withAppInfo)
{
    auto *scroll = new QScrollArea(parent);
    // Lets the content follow the viewport's width, so long values wrap.
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 24, 20, 20);

    // Null while nobody is signed in; each read of it below is guarded.
    const User *user = m_currentUser.data();
    QString displayName = tr("未登录");
    if (user)
        displayName = user->nickname.isEmpty() ? user->username : user->nickname;

    auto *avatar = new QLabel(content);
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setFixedSize(72, 72);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setTextFormat(Qt::PlainText);
    avatar->setStyleSheet(QStringLiteral(
        "background: #06A954; color: white; border-radius: 12px; font-size: 26px;"));
    // Without an HTTP client no fetcher is passed, and without a user the avatar address is empty.
    // The display name is handed over in both cases.
    loadLabelAvatar(avatar, m_httpClient ? PeerFetcher::shared() : nullptr,
                    user ? user->avatar : QString(), displayName);
    layout->addWidget(avatar, 0, Qt::AlignHCenter);

    auto *name = new QLabel(displayName, content);
    name->setObjectName(QStringLiteral("profileName"));
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    QFont nameFont = name->font();
    nameFont.setPixelSize(18);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    layout->addWidget(name);

    auto *form = new QFormLayout;
    // Reads one User member through a pointer to member. With no user, field(&User::email) gives
    // an empty string, which valueLabel turns into "-".
    const auto field = [user](QString User::*member) { return user ? user->*member : QString(); };
    form->addRow(tr("账号"), valueLabel(field(&User::username), content));
    form->addRow(tr("昵称"), valueLabel(field(&User::nickname), content));
    form->addRow(tr("邮箱"), valueLabel(field(&User::email), content));
    form->addRow(tr("手机号"), valueLabel(field(&User::phone), content));
    form->addRow(tr("用户 UID"), valueLabel(field(&User::uid), content));
    // Both server addresses come from the configuration, so they appear without a user too.
    form->addRow(tr("API 服务器"), valueLabel(Config::instance()->getApiUrl(), content));
    form->addRow(tr("MQTT 服务器"), valueLabel(Config::instance()->getMqttUrl(), content));
    auto *mqttStatus = new QLabel(m_mqttConnected ? tr("已连接") : tr("未连接"), content);
    mqttStatus->setObjectName(QStringLiteral("mqttStatus"));
    mqttStatus->setTextFormat(Qt::PlainText);
    mqttStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("MQTT"), mqttStatus);
    if (withAppInfo) {
        form->addRow(tr("版本"), valueLabel(QCoreApplication::applicationVersion(), content));
        form->addRow(tr("平台"), valueLabel(QSysInfo::prettyProductName() + QStringLiteral(" (Qt)"), content));
    }
    layout->addLayout(form);

    if (withAppInfo) {
        auto *viewLog = new QPushButton(tr("查看日志"), content);
        viewLog->setObjectName(QStringLiteral("flatButton"));
        // m_logWindow is read at the click, so it may be set after this page is built. Showing
        // alone would not bring an already visible window to the front, hence the raise and the
        // activation.
        connect(viewLog, &QPushButton::clicked, this, [this] {
            if (!m_logWindow)
                return;
            m_logWindow->show();
            m_logWindow->raise();
            m_logWindow->activateWindow();
        });
        layout->addWidget(viewLog);
    }
    layout->addStretch();
    // The layout is in place before the content is handed over, as QScrollArea requires for it to
    // show. The scroll area then owns the content.
    scroll->setWidget(content);
    return scroll;
}

// Destroys the old page at once, so it must not be called from a signal handler of a widget inside
// that page.
void MePage::rebuildProfile()
{
    // Taking a page out can change the stack's current index, so the section on view is remembered
    // and restored at the end.
    const int current = m_sectionStack->currentIndex();
    m_sectionStack->removeWidget(m_profileWidget);
    // removeWidget does not delete the page, which would otherwise live on as a hidden child of
    // the stack.
    delete m_profileWidget;
    m_profileWidget = createProfileWidget(m_sectionStack, true);
    // Goes back in at its own index, so the numbers of the other sections stay valid.
    m_sectionStack->insertWidget(ProfileSection, m_profileWidget);
    m_sectionStack->setCurrentIndex(current);
}
