// Chats with the shown member or group, leaving and dismissing groups.
#include "ui/main/ContactsPage.h"

#include "network/WorkspaceApi.h"

#include <QJsonArray>
#include <QPushButton>

using namespace Zorvanta;

// The button stays disabled from the press to the reply. Both callbacks compare the uid captured
// at the press with the current user's, so a reply that outlives a change of user neither touches
// the button nor emits chatRequested.
void ContactsPage::openChat()
{
    if (!m_workspaceApi || !m_currentUser || m_selectedRecord.isEmpty())
        return;
    // One request at a time: the button comes back with the reply.
    m_sendMessageButton->setEnabled(false);
    const QString userUid = m_currentUser->uid;
    auto sameUser = [this, userUid] { return m_currentUser && m_currentUser->uid == userUid; };

    auto onOpened = [this, sameUser](const ThreadPtr &thread) {
        if (!sameUser())
            return;
        m_sendMessageButton->setEnabled(true);
        emit chatRequested(thread);
    };
    auto onFailed = [this, sameUser](const QString &message) {
        if (!sameUser())
            return;
        m_sendMessageButton->setEnabled(true);
        showError(message);
    };
    // A group is opened by its uid alone, a member by the whole directory record together with the
    // user's uid.
    if (isGroupCategory()) {
        m_workspaceApi->openGroupChat(m_selectedRecord.value(QLatin1String("uid")).toString(),
                                      onOpened, onFailed);
    } else {
        m_workspaceApi->openMemberChat(m_selectedRecord, userUid, onOpened, onFailed);
    }
}

void ContactsPage::groupAction(const QString &action)
{
    if (!m_workspaceApi || m_selectedRecord.isEmpty())
        return;
    // Copied before the question: the selection may change while the prompt is open, and the
    // action must stay with the group the user was asked about.
    const QString groupUid = m_selectedRecord.value(QLatin1String("uid")).toString();
    const bool leaving = action == QLatin1String("leave");
    // Any action other than "leave" gets the dismissal question and is sent under its own name.
    const QString question = leaving ? tr("确定退出此群聊？") : tr("确定解散此群聊？此操作不可撤销。");
    if (!m_prompts.confirm(this, tr("确认操作"), question))
        return;
    // The question ran an event loop: a sign-in meanwhile took the API away.
    if (!m_workspaceApi)
        return;

    if (leaving)
        leaveGroup(groupUid);
    else
        sendGroupAction(action, QJsonObject{{QStringLiteral("uid"), groupUid}});
}

// Leaving takes two requests: the group's members are fetched to find the user's own record, then
// its uid goes out in memberUids.
void ContactsPage::leaveGroup(const QString &groupUid)
{
    const QString userUid = m_currentUser ? m_currentUser->uid : QString();
    m_workspaceApi->groupMembers(
        groupUid,
        [this, groupUid, userUid](const QJsonValue &data) {
            // The server wants the user's member record in this group, not the user's uid.
            QString memberUid;
            const QJsonArray members = data.toObject().value(QLatin1String("content")).toArray();
            for (const QJsonValue &element : members) {
                const QJsonObject member = element.toObject();
                const QString uid = member.value(QLatin1String("uid")).toString();
                const QString owner =
                    member.value(QLatin1String("user")).toObject().value(QLatin1String("uid")).toString();
                // The test on userUid matters when nobody is signed in: a record without a user
                // would otherwise match, empty against empty. A matching record without its own
                // uid is passed over too.
                if (!userUid.isEmpty() && owner == userUid && !uid.isEmpty()) {
                    memberUid = uid;
                    break;
                }
            }
            if (memberUid.isEmpty()) {
                showError(tr("未找到当前用户的群成员信息，无法退群"));
                return;
            }
            sendGroupAction(QStringLiteral("leave"),
                            QJsonObject{{QStringLiteral("uid"), groupUid},
                                        {QStringLiteral("memberUids"), QJsonArray{memberUid}}});
        },
        [this](const QString &message) { showError(message); });
}

void ContactsPage::sendGroupAction(const QString &action, const QJsonObject &body)
{
    // Checked again because leaveGroup gets here from a reply, by which time the API may be gone.
    if (!m_workspaceApi)
        return;
    // A sign-in replaces the API, so these replies never reach another user's page.
    const QString groupUid = body.value(QLatin1String("uid")).toString();
    m_workspaceApi->groupAction(
        action, body,
        [this, groupUid](const QJsonValue &) {
            // The directory starts over from its first page before listeners of groupLeft hear of
            // the change.
            load(true);
            emit groupLeft(groupUid);
        },
        [this](const QString &message) { showError(message); });
}
