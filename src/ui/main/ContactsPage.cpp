// Frame, categories, directory, search, paging and the detail pane.
#include "ui/main/ContactsPage.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "network/HttpClient.h"
#include "network/WorkspaceApi.h"
#include "ui/chat/BubbleRender.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/LabelAvatar.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/StatusLine.h"
#include "ui/common/UserWindows.h"
#include "ui/main/MemberDisplayName.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSplitter>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ContactsPage");

// These are positions in the category list that setupUI() fills: 0 members, 1 external contacts, 2
// new contacts, 3 groups. Reordering that list means changing them too.
constexpr int MembersRow = 0;
constexpr int GroupsRow = 3;
// Pages count from 0: 45 records come as pages 0, 1 and 2 with 20, 20 and 5 rows.
constexpr int PageSize = 20;

bool isSupportedCategory(int row)
{
    // Rows 1 and 2 have no directory behind them yet, and -1 means that no category is selected;
    // load() does nothing for any of these.
    return row == MembersRow || row == GroupsRow;
}

ContactsPage::Prompts defaultPrompts()
{
    ContactsPage::Prompts prompts;
    prompts.confirm = [](QWidget *parent, const QString &title, const QString &text) {
        // No is the default button, so pressing Enter at once does not confirm, and any answer
        // other than Yes counts as a refusal.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
               == QMessageBox::Yes;
    };
    return prompts;
}

QString recordAvatar(const QJsonObject &record)
{
    // The record's own avatar wins over that of the user account nested in it. Missing keys read
    // as empty strings, so a record with neither gives an empty result.
    const QString own = record.value(QLatin1String("avatar")).toString();
    if (!own.isEmpty())
        return own;
    return record.value(QLatin1String("user")).toObject().value(QLatin1String("avatar")).toString();
}

// A group's name as shown, cleaned and bounded like a member's (but never translated).
QString groupDisplayName(const QJsonObject &group)
{
    return BubbleRender::bounded(Helpers::withoutHiddenCharacters(group.value(QLatin1String("name")).toString()));
}

QString translated(const QString &text)
{
    return I18nManager::instance()->translateServerMessage(text);
}

QLabel *plainLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Names and details come from the server; left to guess the format, a QLabel would render
    // markup in them instead of showing it as text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

ContactsPage::ContactsPage(QWidget *parent)
    : BasePage(parent)
    , m_prompts(defaultPrompts())
{
    // Each edit restarts the timer, so a search runs 300 ms after the last one: three letters
    // typed 100 ms apart cause one request, not three.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(300);
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { load(true); });
    setTitle(tr("通讯录"));
    showHeader(false);
    setupUI();
}

ContactsPage::~ContactsPage() = default;

void ContactsPage::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

// Builds the whole page once and wires it up. The signals are connected before the first category
// is selected at the end, because that selection is what puts title, toolbar and list into their
// starting state.
void ContactsPage::setupUI()
{
    auto *pageLayout = new QHBoxLayout(m_contentWidget);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    auto *outerSplitter = new QSplitter(Qt::Horizontal, m_contentWidget);
    pageLayout->addWidget(outerSplitter);

    // Left: the organisation and its categories.
    auto *leftPane = new QWidget(outerSplitter);
    leftPane->setMinimumWidth(150);
    leftPane->setMaximumWidth(260);
    auto *leftLayout = new QVBoxLayout(leftPane);
    leftLayout->setContentsMargins(8, 14, 8, 8);
    auto *headerRow = new QHBoxLayout;
    auto *logoLabel = new QLabel(leftPane);
    logoLabel->setPixmap(QPixmap(QStringLiteral(":/branding/logo.png"))
                             .scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    headerRow->addWidget(logoLabel);
    headerRow->addWidget(new QLabel(tr("我的组织"), leftPane), 1);
    leftLayout->addLayout(headerRow);

    m_categoryList = new QListWidget(leftPane);
    m_categoryList->setObjectName(QStringLiteral("contactCategories"));
    for (const QString &text : {tr("组织成员"), tr("外部联系人"), tr("新的联系人"), tr("我的群组")}) {
        auto *item = new QListWidgetItem(text, m_categoryList);
        item->setSizeHint(QSize(150, 40));
    }
    leftLayout->addWidget(m_categoryList);

    // Right: title, toolbar, status, directory beside the detail, paging.
    auto *rightPane = new QWidget(outerSplitter);
    rightPane->setMinimumWidth(420);
    auto *rightLayout = new QVBoxLayout(rightPane);
    rightLayout->setContentsMargins(0, 0, 0, 0);

    m_directoryTitleLabel = plainLabel(rightPane);
    m_directoryTitleLabel->setText(tr("组织成员"));
    m_directoryTitleLabel->setFixedHeight(48);
    QFont titleFont = m_directoryTitleLabel->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::Bold);
    m_directoryTitleLabel->setFont(titleFont);
    m_directoryTitleLabel->setMargin(12);
    m_directoryTitleLabel->setProperty("windowDragZone", true);
    rightLayout->addWidget(m_directoryTitleLabel);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 4, 12, 4);
    m_searchEdit = new QLineEdit(rightPane);
    m_searchEdit->setObjectName(QStringLiteral("contactSearch"));
    m_searchEdit->setPlaceholderText(tr("搜索成员"));
    m_searchEdit->setClearButtonEnabled(true);
    toolbar->addWidget(m_searchEdit, 1);
    m_createGroupButton = new QPushButton(tr("创建群组"), rightPane);
    m_createGroupButton->setObjectName(QStringLiteral("createGroup"));
    toolbar->addWidget(m_createGroupButton);
    m_refreshButton = new QPushButton(tr("刷新"), rightPane);
    toolbar->addWidget(m_refreshButton);
    rightLayout->addLayout(toolbar);

    // A refusal's message shows here: within two lines, the directory keeps its room.
    m_statusLabel = new StatusLine(rightPane);
    m_statusLabel->setObjectName(QStringLiteral("contactStatus"));
    rightLayout->addWidget(m_statusLabel);

    auto *innerSplitter = new QSplitter(Qt::Horizontal, rightPane);
    m_directoryList = new QListWidget(innerSplitter);
    m_directoryList->setObjectName(QStringLiteral("directoryList"));
    m_directoryList->setMinimumWidth(160);
    // The row widgets draw the text; the item's own would show beneath them.
    m_directoryList->setStyleSheet(QStringLiteral("QListWidget::item { color: transparent; }"));
    auto *detailScroll = new QScrollArea(innerSplitter);
    // The pane follows the width of the scroll area, so the word-wrapped detail text breaks at the
    // visible edge.
    detailScroll->setWidgetResizable(true);

    m_detailPane = new QWidget(detailScroll);
    auto *detailLayout = new QVBoxLayout(m_detailPane);
    detailLayout->setContentsMargins(20, 24, 20, 20);
    m_avatarLabel = new QLabel(m_detailPane);
    m_avatarLabel->setFixedSize(72, 72);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setStyleSheet(QStringLiteral(
        "background: #06A954; color: white; border-radius: 12px; font-size: 26px;"));
    detailLayout->addWidget(m_avatarLabel, 0, Qt::AlignHCenter);
    m_nameLabel = new ElidedLabel(m_detailPane);
    m_nameLabel->setAlignment(Qt::AlignCenter);
    detailLayout->addWidget(m_nameLabel);
    m_sendMessageButton = new QPushButton(tr("发消息"), m_detailPane);
    m_sendMessageButton->setObjectName(QStringLiteral("contactSendMessage"));
    detailLayout->addWidget(m_sendMessageButton);

    m_groupActionsPanel = new QWidget(m_detailPane);
    auto *actionsLayout = new QVBoxLayout(m_groupActionsPanel);
    // The four buttons need no members: they belong to the panel, and displayDetail() and
    // clearDetail() show or hide them together through it.
    auto *inviteButton = new QPushButton(tr("邀请成员"), m_groupActionsPanel);
    auto *manageButton = new QPushButton(tr("成员管理"), m_groupActionsPanel);
    auto *leaveButton = new QPushButton(tr("退出群聊"), m_groupActionsPanel);
    auto *dismissButton = new QPushButton(tr("解散群聊"), m_groupActionsPanel);
    const QString dangerSheet =
        QStringLiteral("color: #E5484D; background: transparent; border: 1px solid #E5484D;");
    leaveButton->setStyleSheet(dangerSheet);
    dismissButton->setStyleSheet(dangerSheet);
    for (QPushButton *button : {inviteButton, manageButton, leaveButton, dismissButton})
        actionsLayout->addWidget(button);
    detailLayout->addWidget(m_groupActionsPanel);

    m_detailLabel = plainLabel(m_detailPane);
    m_detailLabel->setObjectName(QStringLiteral("contactDetail"));
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detailLayout->addWidget(m_detailLabel);
    detailLayout->addStretch();
    detailScroll->setWidget(m_detailPane);
    innerSplitter->setSizes({240, 360});
    rightLayout->addWidget(innerSplitter, 1);

    m_loadMoreButton = new QPushButton(tr("加载更多"), rightPane);
    rightLayout->addWidget(m_loadMoreButton);

    outerSplitter->setSizes({190, 700});

    connect(m_categoryList, &QListWidget::currentRowChanged, this, [this](int row) { changeCategory(row); });
    connect(m_directoryList, &QListWidget::currentItemChanged, this,
            [this](QListWidgetItem *current) { displayDetail(current); });
    connect(m_searchEdit, &QLineEdit::textChanged, this, [this] { onSearchTextChanged(); });
    // Refresh starts the directory over from page 0, while the button below it asks for the page
    // after the last one received.
    connect(m_refreshButton, &QPushButton::clicked, this, [this] { load(true); });
    connect(m_loadMoreButton, &QPushButton::clicked, this, [this] { load(false); });
    // The two flags select what the picker is for: true, false creates a group; false, false
    // invites to the selected one; false, true manages its members.
    connect(m_createGroupButton, &QPushButton::clicked, this, [this] { showMemberPicker(true, false); });
    connect(m_sendMessageButton, &QPushButton::clicked, this, [this] { openChat(); });
    connect(inviteButton, &QPushButton::clicked, this, [this] { showMemberPicker(false, false); });
    connect(manageButton, &QPushButton::clicked, this, [this] { showMemberPicker(false, true); });
    connect(leaveButton, &QPushButton::clicked, this, [this] { groupAction(QStringLiteral("leave")); });
    connect(dismissButton, &QPushButton::clicked, this, [this] { groupAction(QStringLiteral("dismiss")); });

    // Runs changeCategory() through the signal. There is no user yet at this point, so nothing is
    // requested.
    m_categoryList->setCurrentRow(MembersRow);
}

// Without a client the pointer becomes null, and load() returns at once. A dropped reply calls
// neither of its handlers, so m_loading is not cleared by it; setCurrentUser() does that itself.
void ContactsPage::replaceWorkspaceApi()
{
    // Deleting the old object drops every reply still under way with it.
    delete m_workspaceApi;
    m_workspaceApi = m_httpClient ? new WorkspaceApi(m_httpClient, this) : nullptr;
}

void ContactsPage::setHttpClient(HttpClient *client)
{
    // The API object is built around one client, so a new client needs a new object. No load
    // starts here.
    m_httpClient = client;
    replaceWorkspaceApi();
}

// Wipes what belongs to the previous user before the new one can load anything. A null user leaves
// the page empty. The fresh API object cuts off replies under way, and the raised generation
// outdates whatever still compares against the old one.
void ContactsPage::setCurrentUser(const UserPtr &user)
{
    // Pickers and their boxes belong to the previous user.
    UserWindows::closeAll(window());

    replaceWorkspaceApi();
    ++m_generation;
    m_loading = false;
    m_currentUser = user;

    m_directoryList->clear();
    clearDetail();
    // -1 means that no page has been received, which lets onPageActivated() load later if the page
    // is hidden now.
    m_currentPage = -1;
    // No offer to page on through the previous user's directory.
    m_hasMore = false;
    m_loadMoreButton->hide();
    m_statusLabel->clear();
    // Clearing a filled field emits textChanged, which starts the search timer; it is therefore
    // stopped after this line, not before.
    m_searchEdit->clear();
    m_searchTimer.stop();

    // A hidden page sends no request; it waits until it is activated.
    if (m_currentUser && isVisible())
        load(true);
}

void ContactsPage::onPageActivated()
{
    // Loads on the first visit, and again after a first load that failed, since a failure leaves
    // the page number at -1. An empty directory that was received does not count as missing and is
    // not requested again.
    if (m_currentPage < 0 && !m_loading)
        load(true);
}

bool ContactsPage::isGroupCategory() const
{
    return m_currentCategory == GroupsRow;
}

PeerFetcher *ContactsPage::avatarFetcher() const
{
    return m_httpClient ? PeerFetcher::shared() : nullptr;
}

// Switches the directory to another category. The category is stored first because
// isGroupCategory() reads it for the request and the rows that follow. Replies for the old
// category are outdated by the new generation; as their handlers then return before clearing
// m_loading, it is cleared here.
void ContactsPage::changeCategory(int row)
{
    m_currentCategory = row;
    ++m_generation;
    m_loading = false;
    m_currentPage = -1;

    m_directoryList->clear();
    clearDetail();
    m_searchEdit->clear();
    // Clearing the field must not start a search of its own.
    m_searchTimer.stop();

    // Row -1 has no item, and the old title stays.
    if (QListWidgetItem *item = m_categoryList->item(row))
        m_directoryTitleLabel->setText(item->text());

    // Unsupported categories keep only the title and the status line, which says that they are
    // still to come.
    const bool supported = isSupportedCategory(row);
    m_searchEdit->setVisible(supported);
    m_refreshButton->setVisible(supported);
    m_directoryList->setVisible(supported);
    m_createGroupButton->setVisible(row == GroupsRow);
    m_loadMoreButton->hide();

    if (supported)
        m_statusLabel->clear();
    else
        m_statusLabel->setText(tr("即将推出"));
    m_searchEdit->setPlaceholderText(row == GroupsRow ? tr("搜索群组") : tr("搜索成员"));

    // Without a user the switch only prepares the page; setCurrentUser() or onPageActivated()
    // loads later.
    if (supported && m_currentUser)
        load(true);
}

void ContactsPage::onSearchTextChanged()
{
    // A reply to the old search text must not fill the list any more, even before the timer fires.
    ++m_generation;
    m_loading = false;
    // The next page would be requested with the new text but appended to rows found with the old
    // one, so paging waits for the new search.
    m_loadMoreButton->setEnabled(false);
    m_searchTimer.start();
}

// Requests one page of the current category with the current search text. With reset it empties
// the list and starts at page 0, even while another load runs; without it, it asks for the page
// after m_currentPage and gives way to a load under way, so two quick clicks do not fetch the same
// page twice.
void ContactsPage::load(bool reset)
{
    if (!m_workspaceApi || !m_currentUser || !isSupportedCategory(m_currentCategory))
        return;
    if (!reset && m_loading)
        return;

    // This request already uses the current text, so a pending search would only repeat it.
    m_searchTimer.stop();
    // Both handlers keep this number and compare it on arrival. If a refresh raises it from 7 to
    // 8, the reply to request 7 finds 8 and is dropped, whichever reply comes first.
    const quint32 generation = ++m_generation;
    int requestedPage = m_currentPage + 1;
    m_loading = true;
    if (reset) {
        m_hasMore = false;
        m_currentPage = -1;
        m_loadMoreButton->hide();
        m_directoryList->clear();
        clearDetail();
        // The value computed above still came from the old m_currentPage, so it has to be replaced
        // as well.
        requestedPage = 0;
    }
    m_statusLabel->setText(tr("正在加载…"));
    m_loadMoreButton->setEnabled(false);

    // The API is a child of the page: once either is gone, these handlers never run.
    m_workspaceApi->query(
        isGroupCategory() ? QStringLiteral("group") : QStringLiteral("member"), requestedPage,
        PageSize, m_searchEdit->text(),
        [this, generation, requestedPage](const QJsonValue &data) {
            if (generation != m_generation)
                return;
            receivePage(data.toObject(), requestedPage);
        },
        [this, generation](const QString &message) {
            if (generation != m_generation)
                return;
            // m_currentPage has not moved, so another click on the button asks for the same page
            // again. After a failed reset the button stays hidden and refreshing is the way on.
            m_loading = false;
            m_loadMoreButton->setEnabled(true);
            showError(message);
        });
}

// Appends the records of a page that are not listed yet, then settles paging and status. Only
// load()'s success handler is shown calling it, after the generation check, so the list still
// belongs to this request.
void ContactsPage::receivePage(const QJsonObject &page, int requestedPage)
{
    m_loading = false;

    // The known uids are read back from the rows themselves, so no second list has to be kept in
    // step. With 20 rows shown, a page of 20 that repeats one of them brings the count to 39.
    QSet<QString> listed;
    for (int i = 0; i < m_directoryList->count(); ++i) {
        listed.insert(m_directoryList->item(i)->data(Qt::UserRole).toJsonObject()
                          .value(QLatin1String("uid")).toString());
    }
    // A reply without a content array gives an empty one and adds no rows.
    const QJsonArray content = page.value(QLatin1String("content")).toArray();
    for (const QJsonValue &element : content) {
        const QJsonObject record = element.toObject();
        const QString uid = record.value(QLatin1String("uid")).toString();
        // Pages shift on the server between requests: a record may come round again.
        if (uid.isEmpty() || listed.contains(uid))
            continue;
        listed.insert(uid);
        appendDirectoryRow(record);
    }

    const QJsonValue number = page.value(QLatin1String("number"));
    // The server's own page number is preferred; the requested one stands in when the reply has
    // none.
    m_currentPage = number.isDouble() ? number.toInt() : requestedPage;
    const QJsonValue last = page.value(QLatin1String("last"));
    // Only an explicit false offers another page. A reply without the field counts as the last, so
    // the button cannot lead on forever.
    m_hasMore = !(last.isBool() ? last.toBool() : true);
    m_loadMoreButton->setVisible(m_hasMore);
    m_loadMoreButton->setEnabled(m_hasMore);

    const int rows = m_directoryList->count();
    if (rows == 0) {
        m_statusLabel->setText(tr("暂无数据"));
        return;
    }
    const QJsonValue total = page.value(QLatin1String("totalElements"));
    // Without a total the row count stands in for it, so 20 rows read as "20 / 20" rather than "20
    // / 0".
    m_statusLabel->setText(tr("已加载 %1 / %2").arg(rows).arg(total.isDouble() ? total.toInt() : rows));
}

// Adds one record as a list item with a widget on top. The item carries the record, from which
// receivePage() reads the uid and displayDetail() the whole detail, so neither has to ask the
// server again.
void ContactsPage::appendDirectoryRow(const QJsonObject &record)
{
    QString title;
    QString subtitle;
    if (isGroupCategory()) {
        title = groupDisplayName(record);
        subtitle = tr("%1 位成员").arg(record.value(QLatin1String("memberCount")).toInt(0));
    } else {
        title = memberDisplayName(record);
        // Item and label lay out what they hold at every resize: the description is cut as any
        // peer value is.
        subtitle = BubbleRender::bounded(translated(record.value(QLatin1String("description")).toString()));
    }
    // Without a subtitle there is no line break either, so the label gets no empty second line.
    const QString text = subtitle.isEmpty() ? title : title + QLatin1Char('\n') + subtitle;

    // Giving the list as parent appends the item at once, as setItemWidget() below needs an item
    // that is already in the list.
    auto *item = new QListWidgetItem(text, m_directoryList);
    item->setData(Qt::UserRole, record);
    item->setSizeHint(QSize(180, 60));

    auto *row = new QWidget(m_directoryList);
    // The list's selection and hover show through the row.
    row->setAttribute(Qt::WA_StyledBackground, false);
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(10, 6, 10, 6);
    auto *avatar = new QLabel(row);
    avatar->setFixedSize(36, 36);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("background: #06A954; color: white; border-radius: 7px;"));
    loadLabelAvatar(avatar, avatarFetcher(), recordAvatar(record), title);
    rowLayout->addWidget(avatar);
    // Name and description each on a line of their own, cut with "…" at the row's width.
    auto *label = new ElidedLabel(row);
    label->setMaximumLines(2);
    label->setWrapping(false);
    label->setText(text);
    rowLayout->addWidget(label, 1);
    // The list owns the row widget from here on, and removing the item takes the widget with it.
    m_directoryList->setItemWidget(item, row);
}

// Logs the message and shows it with a hint to refresh. Rows already listed stay as they are.
void ContactsPage::showError(const QString &message)
{
    LogWindow::error(Category, message);
    m_statusLabel->setText(tr("操作失败：%1（可点击刷新重试）").arg(message));
}

// Puts the detail pane into its state without a selection. The stored record is emptied too, so it
// does not outlast what is shown. It needs the widgets from setupUI(), whose last step is the
// first to reach it.
void ContactsPage::clearDetail()
{
    m_selectedRecord = QJsonObject();
    // An avatar reply still under way no longer applies.
    PeerFetcher::shared()->forget(m_avatarLabel);
    m_avatarLabel->hide();
    m_nameLabel->setText(tr("选择成员或群组查看详情"));
    m_detailLabel->clear();
    m_sendMessageButton->hide();
    m_groupActionsPanel->hide();
}

// Follows the list's current item, which is null when the list is emptied. The record is copied
// into m_selectedRecord, so it stays valid after the item is deleted.
void ContactsPage::displayDetail(QListWidgetItem *item)
{
    if (!item) {
        clearDetail();
        return;
    }
    m_selectedRecord = item->data(Qt::UserRole).toJsonObject();
    const QJsonObject &record = m_selectedRecord;
    // The category decides how the record is read. This holds because changeCategory() empties the
    // list at every switch, so rows of both kinds never mix.
    const bool group = isGroupCategory();
    const QString title = group ? groupDisplayName(record) : memberDisplayName(record);
    m_nameLabel->setText(title);
    loadLabelAvatar(m_avatarLabel, avatarFetcher(), recordAvatar(record), title);
    m_avatarLabel->show();

    // A member may be listed without a user account; with no uid in the nested user there is
    // nobody to write to, and the button is hidden. Groups show it in any case.
    const bool hasUserAccount =
        !record.value(QLatin1String("user")).toObject().value(QLatin1String("uid")).toString().isEmpty();
    m_sendMessageButton->setVisible(group || hasUserAccount);
    // A disabled state left from an earlier selection must not carry over to this record.
    m_sendMessageButton->setEnabled(true);
    m_groupActionsPanel->setVisible(group);

    QStringList lines;
    // Adds a line only for a field that holds text: a missing key or a value that is not a string
    // reads as empty and is skipped. Only the description is translated, and that happens before
    // the value is cut to length.
    auto addLine = [&lines, &record](const QString &label, const char *key) {
        QString value = record.value(QLatin1String(key)).toString();
        if (qstrcmp(key, "description") == 0)
            value = translated(value);
        if (!value.isEmpty())
            lines << label + QStringLiteral(": ") + BubbleRender::bounded(value);
    };
    if (group) {
        addLine(tr("群名称"), "name");
        addLine(tr("类型"), "type");
        // The count is a number, which addLine() would read as empty and leave out, so it is
        // formatted here. A missing count shows as 0.
        lines << tr("成员数: %1").arg(record.value(QLatin1String("memberCount")).toInt(0));
        addLine(tr("描述"), "description");
    } else {
        addLine(tr("昵称"), "nickname");
        addLine(tr("职位"), "jobTitle");
        addLine(tr("邮箱"), "email");
        addLine(tr("手机号"), "mobile");
        addLine(tr("工号"), "jobNo");
        addLine(tr("座席号"), "seatNo");
        addLine(tr("电话"), "telephone");
        addLine(tr("状态"), "status");
        addLine(tr("描述"), "description");
    }
    // The blank line between entries keeps them apart when a long value wraps.
    m_detailLabel->setText(lines.join(QStringLiteral("\n\n")));
}
