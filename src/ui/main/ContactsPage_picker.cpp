// The member picker: choose organisation members to create a group or invite them, or a group's
// members to remove them or hand over the group.
#include "ui/main/ContactsPage.h"

#include "core/LogWindow.h"
#include "core/Theme.h"
#include "network/WorkspaceApi.h"
#include "ui/common/StatusLine.h"
#include "ui/main/MemberDisplayName.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

using namespace Zorvanta;

// What the handlers of one picker share; freed with the last of them.
struct ContactsPage::MemberPicker
{
    // Becomes null when the dialog is deleted. The plain widget pointers below do not, so a
    // handler that runs after a reply or a question must test alive() before it uses them.
    QPointer<QDialog> dialog;
    bool finished = false;
    bool createMode = false;
    bool manageMode = false;
    QString groupUid;
    QString userUid;

    QLineEdit *nameEdit = nullptr;
    QLineEdit *searchEdit = nullptr;
    QListWidget *list = nullptr;
    QLabel *status = nullptr;
    QPushButton *loadMore = nullptr;
    QPushButton *mainButton = nullptr;
    QDialogButtonBox *buttons = nullptr;

    // Last page received, -1 before the first. The next request asks for page + 1, so a failed
    // request is repeated under the same number.
    int page = -1;
    // Goes up with each load; a reply that carries an older number is dropped.
    int generation = 0;
    bool loading = false;
    // Empty until the server has confirmed a new group with a uid. From then on the main button
    // opens that group's chat.
    QJsonObject createdGroup;
    // Invite mode: who is in the group already, by member uid and by user uid; asked for again
    // with every first page.
    QSet<QString> groupMemberUids;
    // Kept beside the member uids because a directory record and a group record of one person may
    // share only the user uid.
    QSet<QString> groupUserUids;
    bool groupKnown = false;

    // A closed picker is gone for its handlers even before its deferred deletion.
    bool alive() const { return dialog && !finished; }
    // An empty search text is contained in every string, so it hides nothing.
    bool matchesFilter(const QListWidgetItem *item) const
    {
        return item->text().contains(searchEdit->text(), Qt::CaseInsensitive);
    }
    bool inviteMode() const { return !createMode && !manageMode; }
    // The directory's member record names someone the group has already.
    bool inGroup(const QJsonObject &record) const
    {
        // Either uid is enough for a match. A record without a user is judged by its member uid
        // alone.
        const QString userUid = record.value(QLatin1String("user")).toObject().value(QLatin1String("uid")).toString();
        return groupMemberUids.contains(record.value(QLatin1String("uid")).toString())
               || (!userUid.isEmpty() && groupUserUids.contains(userUid));
    }
    // Replaces both sets as a whole, so someone who has left the group since the last load can be
    // offered again.
    void keepGroupMembers(const QJsonValue &data)
    {
        groupMemberUids.clear();
        groupUserUids.clear();
        for (const QJsonValue &element : data.toObject().value(QLatin1String("content")).toArray()) {
            const QJsonObject member = element.toObject();
            const QString uid = member.value(QLatin1String("uid")).toString();
            const QString userUid =
                member.value(QLatin1String("user")).toObject().value(QLatin1String("uid")).toString();
            // Empty uids stay out of the sets; a record that lacks one of the two still counts by
            // the other.
            if (!uid.isEmpty())
                groupMemberUids.insert(uid);
            if (!userUid.isEmpty())
                groupUserUids.insert(userUid);
        }
        groupKnown = true;
    }
};

namespace {

const QString Category = QStringLiteral("ContactsPage");

} // namespace

// Builds one dialog for three modes: create, manage, and invite when both flags are false. It
// returns as soon as the dialog is shown; from then on the picker lives in the handlers that
// captured it.
void ContactsPage::showMemberPicker(bool createMode, bool manageMode)
{
    if (!m_workspaceApi || !m_currentUser)
        return;

    // The connections hold this record by shared_ptr while the record holds the widgets by plain
    // pointers, so there is no ownership cycle to keep either alive.
    auto picker = std::make_shared<MemberPicker>();
    picker->createMode = createMode;
    picker->manageMode = manageMode;
    // Copied here so that a later selection on the page cannot turn the picker to another group.
    // In create mode the value is not used.
    picker->groupUid = m_selectedRecord.value(QLatin1String("uid")).toString();
    picker->userUid = m_currentUser->uid;

    auto *dialog = new QDialog(this);
    picker->dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(createMode ? tr("创建群组") : manageMode ? tr("成员管理") : tr("邀请成员"));
    dialog->resize(430, 520);
    auto *layout = new QVBoxLayout(dialog);

    picker->nameEdit = new QLineEdit(dialog);
    picker->nameEdit->setObjectName(QStringLiteral("pickerGroupName"));
    picker->nameEdit->setPlaceholderText(tr("群名称（必填）"));
    // The field exists in every mode because runPickerAction reads it regardless; only create mode
    // shows it.
    picker->nameEdit->setVisible(createMode);
    layout->addWidget(picker->nameEdit);

    picker->searchEdit = new QLineEdit(dialog);
    picker->searchEdit->setObjectName(QStringLiteral("pickerSearch"));
    picker->searchEdit->setPlaceholderText(tr("搜索成员"));
    picker->searchEdit->setClearButtonEnabled(true);
    layout->addWidget(picker->searchEdit);

    picker->list = new QListWidget(dialog);
    picker->list->setObjectName(QStringLiteral("pickerList"));
    // "可多选": a plain click adds or removes a member, as a check list would.
    picker->list->setSelectionMode(QAbstractItemView::MultiSelection);
    const bool dark = Theme::isDarkTheme();
    picker->list->setStyleSheet(QStringLiteral("QListWidget::item:selected { background-color: %1; color: %2; }")
                                    .arg(Theme::selectionBackground(dark), Theme::selectionTextColor(dark)));
    layout->addWidget(picker->list);

    // Refusals show here: within two lines, the list keeps its room.
    picker->status = new StatusLine(tr("正在加载…"), dialog);
    picker->status->setObjectName(QStringLiteral("pickerStatus"));
    layout->addWidget(picker->status);

    picker->loadMore = new QPushButton(tr("加载更多"), dialog);
    picker->loadMore->setObjectName(QStringLiteral("pickerLoadMore"));
    layout->addWidget(picker->loadMore);
    auto *refresh = new QPushButton(tr("刷新 / 重试"), dialog);
    refresh->setObjectName(QStringLiteral("pickerRefresh"));
    layout->addWidget(refresh);

    picker->buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    const QString mainAction = createMode ? QStringLiteral("create")
                               : manageMode ? QStringLiteral("remove")
                                            : QStringLiteral("invite");
    // ActionRole buttons do not close the dialog, so a refusal can be shown in it and the choice
    // corrected.
    picker->mainButton = picker->buttons->addButton(
        createMode ? tr("创建") : manageMode ? tr("移除选中成员") : tr("邀请"),
        QDialogButtonBox::ActionRole);
    picker->mainButton->setObjectName(QStringLiteral("pickerMain"));
    QPushButton *transferButton = nullptr;
    if (manageMode) {
        transferButton = picker->buttons->addButton(tr("转让群主"), QDialogButtonBox::ActionRole);
        transferButton->setObjectName(QStringLiteral("pickerTransfer"));
    }
    layout->addWidget(picker->buttons);

    connect(picker->buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Both accept and reject emit finished, so either way of closing turns alive() false at once.
    connect(dialog, &QDialog::finished, dialog, [picker] { picker->finished = true; });
    // The filter only hides rows: nothing is asked of the server.
    connect(picker->searchEdit, &QLineEdit::textChanged, dialog, [picker] {
        // Hiding a row leaves its selection in place: it comes back selected when the filter lets
        // it through again, and until then runPickerAction skips it.
        for (int i = 0; i < picker->list->count(); ++i) {
            QListWidgetItem *item = picker->list->item(i);
            item->setHidden(!picker->matchesFilter(item));
        }
    });
    connect(picker->loadMore, &QPushButton::clicked, dialog, [this, picker] { loadPickerRows(picker, false); });
    connect(refresh, &QPushButton::clicked, dialog, [this, picker] { loadPickerRows(picker, true); });
    connect(picker->mainButton, &QPushButton::clicked, dialog,
            [this, picker, mainAction] { runPickerAction(picker, mainAction); });
    if (transferButton) {
        connect(transferButton, &QPushButton::clicked, dialog,
                [this, picker] { runPickerAction(picker, QStringLiteral("update")); });
    }

    // Blocks the window behind but, unlike exec, does not hold up this method, so the first load
    // can start right after show.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
    loadPickerRows(picker, true);
}

// A reset may overtake a load under way, whose reply the new generation then discards; a request
// for the next page is ignored while another load runs. Manage mode takes the group's members in
// one reply, create mode pages through the organisation, and invite mode does the same after
// learning who is in the group.
void ContactsPage::loadPickerRows(const PickerPtr &picker, bool reset)
{
    if (!picker->alive() || !m_workspaceApi)
        return;
    if (!reset && picker->loading)
        return;

    // With page 0 received this asks for page 1. The counter itself moves only in onRows, so a
    // failure leaves it at 0 and the next press asks for page 1 again.
    int requestedPage = picker->page + 1;
    if (reset) {
        picker->list->clear();
        picker->page = -1;
        // Forces the group's members to be fetched again, so that people invited a moment ago drop
        // out of the refreshed list.
        picker->groupKnown = false;
        requestedPage = 0;
    }
    // Raised before the request goes out; the callbacks below keep this value to recognise whether
    // they are still the latest load.
    const int generation = ++picker->generation;
    picker->loading = true;
    picker->loadMore->setEnabled(false);

    auto onRows = [picker, generation, requestedPage](const QJsonValue &data) {
        if (!picker->alive() || generation != picker->generation)
            return;
        picker->loading = false;
        const bool invite = picker->inviteMode();
        // Uids already in the list. If the directory shifts between two requests, a member can
        // appear on both pages and must not get a second row.
        QSet<QString> listed;
        for (int i = 0; i < picker->list->count(); ++i) {
            listed.insert(picker->list->item(i)->data(Qt::UserRole).toJsonObject()
                              .value(QLatin1String("uid")).toString());
        }
        const QJsonObject page = data.toObject();
        for (const QJsonValue &element : page.value(QLatin1String("content")).toArray()) {
            const QJsonObject record = element.toObject();
            const QString uid = record.value(QLatin1String("uid")).toString();
            // A record without a uid could not be named in an action, so it gets no row.
            if (uid.isEmpty() || listed.contains(uid) || (invite && picker->inGroup(record)))
                continue;
            listed.insert(uid);
            auto *item = new QListWidgetItem(memberDisplayName(record), picker->list);
            item->setData(Qt::UserRole, record);
            // Rows that arrive while a search text is entered must obey it as well; the filter's
            // own handler runs only when the text changes.
            item->setHidden(!picker->matchesFilter(item));
        }
        picker->page = requestedPage;
        // Only an explicit false in "last" promises another page: a missing or non-boolean value
        // counts as the last one, which keeps the button from asking for ever. Manage mode has no
        // further pages at all.
        const QJsonValue last = page.value(QLatin1String("last"));
        const bool hasMore = !picker->manageMode && !(last.isBool() ? last.toBool() : true);
        picker->loadMore->setVisible(hasMore);
        picker->loadMore->setEnabled(true);
        // An empty list proves nothing while pages remain: all 20 records of the first page may be
        // in the group already, and the next page may still hold someone to invite.
        if (invite && !hasMore && picker->list->count() == 0)
            picker->status->setText(tr("没有可邀请的成员"));
        else
            picker->status->setText(tr("已加载 %1 位成员，可多选").arg(picker->list->count()));
    };
    // The rows loaded so far stay, and the button is enabled again for another try. In invite mode
    // this also handles a failed request for the group's members.
    auto onFailed = [picker, generation](const QString &message) {
        if (!picker->alive() || generation != picker->generation)
            return;
        picker->loading = false;
        picker->loadMore->setEnabled(true);
        picker->status->setText(message);
        LogWindow::error(Category, message);
    };

    if (picker->manageMode) {
        m_workspaceApi->groupMembers(picker->groupUid, onRows, onFailed);
        return;
    }
    // Shared by the direct path and the one that waits for the group's members. In the second case
    // it runs from a reply, hence the new test of the API.
    auto queryMembers = [this, requestedPage, onRows, onFailed] {
        if (m_workspaceApi)
            m_workspaceApi->query(QStringLiteral("member"), requestedPage, 20, QString(), onRows, onFailed);
    };
    // Later pages in invite mode reuse the sets from the first load, so the group is not fetched
    // again for each page.
    if (!picker->inviteMode() || picker->groupKnown) {
        queryMembers();
        return;
    }
    // Invite mode offers only those the group does not have yet: its members first.
    m_workspaceApi->groupMembers(
        picker->groupUid,
        [picker, generation, queryMembers](const QJsonValue &data) {
            // Guards the sets too: a late reply from before a reset must not mark the group as
            // known.
            if (!picker->alive() || generation != picker->generation)
                return;
            picker->keepGroupMembers(data);
            queryMembers();
        },
        onFailed);
}

// Checks the input first, asks for confirmation where members are removed or the group changes
// hands, then disables the buttons until the reply. Apart from the lost API or closed dialog, each
// early return leaves a message in the status line or follows the user's own No.
void ContactsPage::runPickerAction(const PickerPtr &picker, const QString &action)
{
    if (!picker->alive() || !m_workspaceApi)
        return;
    // The group exists already; only its chat is still to be opened.
    if (picker->createMode && !picker->createdGroup.isEmpty()) {
        picker->buttons->setEnabled(false);
        openCreatedGroupChat(picker);
        return;
    }

    // Gathered before the question, so the request names exactly the members that were selected
    // when the user pressed the button.
    QJsonArray uids;
    for (QListWidgetItem *item : picker->list->selectedItems()) {
        // A selection the filter hides is not what the user sees, so it does not count.
        if (item->isHidden())
            continue;
        const QString uid = item->data(Qt::UserRole).toJsonObject().value(QLatin1String("uid")).toString();
        if (!uid.isEmpty())
            uids.append(uid);
    }
    const QString groupName = picker->nameEdit->text().trimmed();
    const QString nameAndMembers = tr("请填写群名称并选择成员");
    const QString oneMember = tr("请选择成员；转让群主仅能选择一位成员");
    // "update" is the hand-over of the group; it takes exactly one member, checked below as not
    // empty and not more than one.
    const bool transfer = action == QLatin1String("update");
    if (uids.isEmpty()) {
        picker->status->setText(picker->createMode ? nameAndMembers : oneMember);
        return;
    }
    if (picker->createMode && groupName.isEmpty()) {
        picker->status->setText(nameAndMembers);
        return;
    }
    if (transfer && uids.size() > 1) {
        picker->status->setText(oneMember);
        return;
    }
    if (transfer || action == QLatin1String("remove")) {
        if (!m_prompts.confirm(picker->dialog, tr("确认操作"), tr("确定执行所选成员操作？")))
            return;
        // The question ran an event loop: the picker may have gone meanwhile.
        if (!picker->alive() || !m_workspaceApi)
            return;
    }

    // Disables the whole box, Cancel included, so the action cannot be sent twice. The success
    // branch or failPicker enables it again.
    picker->buttons->setEnabled(false);
    QJsonObject body;
    if (picker->createMode)
        body.insert(QStringLiteral("name"), groupName);
    else
        body.insert(QStringLiteral("uid"), picker->groupUid);
    // The same array goes under either key. For a hand-over it holds one uid, the new owner's.
    body.insert(transfer ? QStringLiteral("adminUids") : QStringLiteral("memberUids"), uids);

    m_workspaceApi->groupAction(
        action, body,
        [this, picker](const QJsonValue &data) {
            // A reply for a user who has since been replaced must not reload the page or go on to
            // open a chat.
            if (!picker->alive() || !m_currentUser || m_currentUser->uid != picker->userUid)
                return;
            // The directory behind the dialog is reloaded even when the create reply turns out to
            // lack a uid, since the group may exist all the same.
            load(true);
            if (!picker->createMode) {
                picker->buttons->setEnabled(true);
                picker->status->setText(tr("操作成功"));
                loadPickerRows(picker, true);
                return;
            }
            const QJsonObject group = data.toObject();
            // Without a uid no chat can be opened. createdGroup stays empty, so the picker remains
            // in its choosing state with the message shown.
            if (group.value(QLatin1String("uid")).toString().isEmpty()) {
                failPicker(picker, tr("群组创建响应缺少 UID，请刷新群组列表确认结果"));
                return;
            }
            // Frozen: a second press opens this group's chat instead of making another group.
            picker->createdGroup = group;
            picker->nameEdit->setEnabled(false);
            picker->list->setEnabled(false);
            picker->mainButton->setText(tr("打开群聊"));
            openCreatedGroupChat(picker);
        },
        [this, picker](const QString &message) { failPicker(picker, message); });
}

// Runs right after the group is created and again on each later press of the main button. A
// failure keeps createdGroup and enables the buttons, so only this step is repeated.
void ContactsPage::openCreatedGroupChat(const PickerPtr &picker)
{
    if (!m_workspaceApi)
        return;
    m_workspaceApi->createGroupChat(
        picker->createdGroup,
        [this, picker](const ThreadPtr &thread) {
            if (!picker->alive())
                return;
            // Closes the picker before the signal, so the page that shows the chat is not left
            // behind a modal dialog.
            picker->dialog->accept();
            emit chatRequested(thread);
        },
        [this, picker](const QString &message) { failPicker(picker, message); });
}

// Common end of the failed requests that a button started: the dialog stays open, its buttons work
// again, and the message goes both to the status line and to the log.
void ContactsPage::failPicker(const PickerPtr &picker, const QString &message)
{
    if (!picker->alive())
        return;
    picker->buttons->setEnabled(true);
    picker->status->setText(message);
    LogWindow::error(Category, message);
}
