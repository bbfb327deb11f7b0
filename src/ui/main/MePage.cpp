/*
 * Shows a list of sections beside a stack with one widget for each, and passes the user, the HTTP
 * client and the MQTT state on to them. Choosing a row drives everything on the right:
 * onSectionChanged() sets the header, turns the stack and may start the favourites. A new user or
 * client replaces the workspace API before the profile is rebuilt. Favourites are loaded when
 * their section is opened or the page is activated on it, or when the user changes while it is on
 * screen.
 */
#include "ui/main/MePage.h"

#include "core/LogWindow.h"
#include "network/WorkspaceApi.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Zorvanta;

MePage::MePage(QWidget *parent)
    : BasePage(parent)
{
    setTitle(tr("我"));
    showHeader(false);
    setupUI();
}

MePage::~MePage() = default;

void MePage::setupUI()
{
    auto *layout = new QHBoxLayout(m_contentWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *splitter = new QSplitter(Qt::Horizontal, m_contentWidget);
    layout->addWidget(splitter);

    auto *left = new QWidget(splitter);
    left->setMinimumWidth(150);
    left->setMaximumWidth(240);
    auto *leftLayout = new QVBoxLayout(left);
    auto *settingsLabel = new QLabel(tr("设置"), left);
    settingsLabel->setTextFormat(Qt::PlainText);
    leftLayout->addWidget(settingsLabel);
    m_sectionList = new QListWidget(left);
    m_sectionList->setObjectName(QStringLiteral("settingsSections"));
    // The order is fixed: a row number is also the stack index and the Section value. Row 3 is
    // "收藏", FavoritesSection and the fourth widget added below, so a new section must take the
    // same place in all three.
    for (const QString &text : {tr("个人资料"), tr("基本设置"), tr("通知设置"), tr("收藏")}) {
        auto *item = new QListWidgetItem(text, m_sectionList);
        item->setSizeHint(QSize(150, 40));
    }
    leftLayout->addWidget(m_sectionList);

    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    m_sectionHeader = new QLabel(tr("个人资料"), right);
    m_sectionHeader->setTextFormat(Qt::PlainText);
    m_sectionHeader->setFixedHeight(48);
    QFont headerFont = m_sectionHeader->font();
    headerFont.setPixelSize(15);
    headerFont.setWeight(QFont::Bold);
    m_sectionHeader->setFont(headerFont);
    m_sectionHeader->setMargin(12);
    m_sectionHeader->setProperty("windowDragZone", true);
    rightLayout->addWidget(m_sectionHeader);

    m_sectionStack = new QStackedWidget(right);
    rightLayout->addWidget(m_sectionStack, 1);
    m_profileWidget = createProfileWidget(m_sectionStack, true);
    m_sectionStack->addWidget(m_profileWidget);
    m_sectionStack->addWidget(basicSettings());
    m_sectionStack->addWidget(notificationSettings());
    m_sectionStack->addWidget(favoritesWidget());

    // Connected once the header and the stack are filled, because setCurrentRow() below moves the
    // row from -1 to 0 and so runs onSectionChanged() at once.
    connect(m_sectionList, &QListWidget::currentRowChanged, this, &MePage::onSectionChanged);
    connectFavoriteControls();
    m_sectionList->setCurrentRow(ProfileSection);
    splitter->setSizes({180, 700});
}

void MePage::onSectionChanged(int row)
{
    // The list reports row -1 when it has no current item, and item(-1) would be null.
    if (row < 0 || row >= m_sectionList->count())
        return;
    m_sectionHeader->setText(m_sectionList->item(row)->text());
    m_sectionStack->setCurrentIndex(row);
    // Only until a page has arrived: a failed first load is retried by coming back.
    if (row == FavoritesSection && m_favoritePage < 0)
        loadFavorites(true);
}

void MePage::replaceWorkspaceApi()
{
    // Replies of the old object's requests reach no callback once it is gone.
    delete m_workspaceApi;
    m_workspaceApi = m_httpClient ? new WorkspaceApi(m_httpClient, this) : nullptr;
}

void MePage::setCurrentUser(const UserPtr &user)
{
    // Comes first, so that no late reply for the previous user can fill the favourites that are
    // reset below.
    replaceWorkspaceApi();
    m_currentUser = user;
    resetFavorites();
    rebuildProfile();
    if (isVisible() && m_sectionList->currentRow() == FavoritesSection && m_currentUser)
        loadFavorites(true);
}

void MePage::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
    replaceWorkspaceApi();
    rebuildProfile();
}

void MePage::setLogWindow(LogWindow *window)
{
    // Held in a QPointer, which turns null by itself if the log window is destroyed.
    m_logWindow = window;
}

void MePage::setMqttConnected(bool connected)
{
    m_mqttConnected = connected;
    const QString text = connected ? tr("已连接") : tr("未连接");
    // Looked up by object name at each change, not kept as pointers, so a rebuilt profile leaves
    // no dangling label here.
    for (QLabel *label : findChildren<QLabel *>(QStringLiteral("mqttStatus")))
        label->setText(text);
}

void MePage::onPageActivated()
{
    // Unlike onSectionChanged(), this does not look at m_favoritePage: returning to the page calls
    // for the favourites again even after a page has arrived.
    if (m_sectionList->currentRow() == FavoritesSection)
        loadFavorites(true);
}
