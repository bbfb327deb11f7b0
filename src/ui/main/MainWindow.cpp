// Frame: construction, the sidebar with its avatar and buttons, navigation and status texts.
#include "ui/main/MainWindow.h"

#include "ui_MainWindow.h"

#include "core/ApplicationQuit.h"
#include "core/Helpers.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "core/TintedSvgIcon.h"
#include "platform/TitleBar.h"
#include "ui/chat/ChatPage.h"
#include "ui/main/ContactsPage.h"
#include "ui/main/DiscoverPage.h"
#include "ui/main/MePage.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/PeerTextBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("MainWindow");

// Half of this is the 20px border radius written out in setupSideBar(), and loadSidebarAvatar()
// rounds the picture by AvatarSize / 2.0. Change them together, or the letter's ground and the
// picture stop being the same circle.
constexpr int AvatarSize = 40;
constexpr int NavIconSize = 26;
const QColor NavIconColour(QStringLiteral("#9C9C9C"));
const QColor NavIconCheckedColour(QStringLiteral("#FFFFFF"));

// Fills in three of the four prompts; runDialog stays empty, which stands for the dialog's own
// exec().
MainWindow::Prompts defaultPrompts()
{
    MainWindow::Prompts p;
    // A box may be the only window while the main window sits in the tray; closing it must not
    // end the application.
    p.confirm = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        // Enter takes this default and Escape maps to No as the only button with that role, so a
        // box dismissed without a choice returns false.
        box.setDefaultButton(QMessageBox::No);
        box.setAttribute(Qt::WA_QuitOnClose, false);
        return box.exec() == QMessageBox::Yes;
    };
    // Sign-in and thread-list failures carry the service's text.
    p.warn = PeerTextBox::warn;
    p.about = [](QWidget *parent, const QString &title, const QString &text) {
        QMessageBox::about(parent, title, text);
    };
    return p;
}

} // namespace

// The order matters: the form's bars must exist before setupUI() hides them, and setupUI() makes
// the page that receives the log window as well as the settings menu's actions.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , m_ui(new Ui::MainWindow)
    , m_prompts(defaultPrompts())
{
    m_ui->setupUi(this);
    setupUI();
    // Sees the presses of every widget, for the drag zones.
    qApp->installEventFilter(this);
    // A quit, from the tray or elsewhere, closes this window rather than sending it to the tray.
    ApplicationQuit::watch();
    m_logWindow = new LogWindow(this);
    m_mePage->setLogWindow(m_logWindow);
    showSessionCommands();
    updateStatusBar(QStringLiteral("欢迎使用澜雀Qt客户端"));
    LogWindow::info(Category, QStringLiteral("主窗口已创建"));
}

MainWindow::~MainWindow()
{
    // Taken off before anything is destroyed, so that application events no longer reach
    // eventFilter() while the window's members go. Deleting m_ui frees only the form's struct of
    // pointers; the widgets are children of the window and go with it.
    qApp->removeEventFilter(this);
    delete m_ui;
}

void MainWindow::setPrompts(const Prompts &prompts)
{
    // The whole set is replaced: a prompt left empty in the argument does not keep its default.
    m_prompts = prompts;
}

void MainWindow::setupUI()
{
    m_ui->menubar->hide();
    m_ui->toolBar->hide();
    m_ui->statusbar->hide();
    // Before the pages exist: a sheet set on a window full of widgets styles every one of them
    // again, which cost a fifth of the start-up.
    applyWindowStyle();

    m_centralWidget = new QWidget(this);
    m_mainLayout = new QHBoxLayout(m_centralWidget);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->setSpacing(0);
    setCentralWidget(m_centralWidget);

    m_pageStack = new QStackedWidget(m_centralWidget);
    m_chatPage = new ChatPage(m_pageStack);
    m_contactsPage = new ContactsPage(m_pageStack);
    m_discoverPage = new DiscoverPage(m_pageStack);
    m_mePage = new MePage(m_pageStack);
    m_pageStack->addWidget(m_chatPage);
    m_pageStack->addWidget(m_contactsPage);
    m_pageStack->addWidget(m_discoverPage);
    m_pageStack->addWidget(m_mePage);
    m_pageStack->setCurrentIndex(0);

    // Comes after the pages because it connects to signals of m_chatPage and m_contactsPage, which
    // must exist by then.
    setupSideBar();
    // The sidebar is fixed at 64 and the stack takes the rest: 1016 of the initial 1080, 776 at
    // the minimum width of 840.
    m_mainLayout->addWidget(m_sideBar, 0);
    m_mainLayout->addWidget(m_pageStack, 1);

    setWindowTitle(QStringLiteral("澜雀"));
    resize(1080, 720);
    setMinimumSize(840, 600);
    Platform::applyMacTitleBarStyle(this);
}

void MainWindow::setupSideBar()
{
    m_sideBar = new QWidget(m_centralWidget);
    m_sideBar->setObjectName(QStringLiteral("sideBar"));
    m_sideBar->setFixedWidth(64);
    m_sideBar->setProperty("windowDragZone", true);
    m_sideBarLayout = new QVBoxLayout(m_sideBar);
    // Side margins of 4 leave 64 - 8 = 56, exactly the width of a sidebar button; widen the
    // buttons and the fixed width has to grow too.
    m_sideBarLayout->setContentsMargins(4, Platform::macTitleBarSafeTopMargin() + 12, 4, 12);
    m_sideBarLayout->setSpacing(4);

    m_sidebarAvatar = new QLabel(QStringLiteral("澜"), m_sideBar);
    m_sidebarAvatar->setObjectName(QStringLiteral("sidebarAvatar"));
    m_sidebarAvatar->setFixedSize(AvatarSize, AvatarSize);
    m_sidebarAvatar->setAlignment(Qt::AlignCenter);
    // The initial comes from a user's name, so it is taken literally and not tested for rich text.
    m_sidebarAvatar->setTextFormat(Qt::PlainText);
    m_sidebarAvatar->setStyleSheet(QStringLiteral("border-radius: 20px; background-color: #06A954; "
                                                  "color: #FFFFFF; font-size: 16px; font-weight: bold;"));
    m_sideBarLayout->addWidget(m_sidebarAvatar, 0, Qt::AlignHCenter);
    m_sideBarLayout->addSpacing(12);

    m_navGroup = new QButtonGroup(this);
    m_navGroup->setExclusive(true);
    // The row order gives the button ids 0 to 3, and activatePage() uses the id as the stack
    // index, so the rows must follow the addWidget() calls in setupUI(): id 2, "star.svg", opens
    // m_discoverPage. The tooltips are UTF-8, hence fromUtf8() for them.
    const struct
    {
        const char *icon;
        const char *tooltip;
    } pages[] = {{"chat.svg", "聊天"}, {"contact.svg", "通讯录"}, {"star.svg", "收藏"}, {"me.svg", "我"}};
    int id = 0;
    for (const auto &page : pages) {
        const QString iconFile = QString::fromLatin1(page.icon);
        QToolButton *button = makeSidebarButton(iconFile, QString::fromUtf8(page.tooltip));
        button->setCheckable(true);
        m_navGroup->addButton(button, id++);
        // A style sheet rule cannot tint the icon, so it is drawn again on each change. The
        // exclusive group unchecks the previous button, whose own toggled(false) turns its icon
        // grey. The file name is captured by value because the connection outlives the loop.
        connect(button, &QToolButton::toggled, button, [button, iconFile](bool checked) {
            button->setIcon(createTintedSvgIcon(iconFile, checked ? NavIconCheckedColour : NavIconColour, NavIconSize));
        });
    }
    // Checking from code emits toggled, which draws the white icon, but not idClicked, so the chat
    // page's activation hook does not run during construction.
    m_navGroup->button(0)->setChecked(true);

    // Takes the spare height and pushes the settings button to the bottom. That button is neither
    // checkable nor in the group, so opening the menu leaves the current page's button checked.
    m_sideBarLayout->addStretch(0);
    setupSettingsMenu(makeSidebarButton(QStringLiteral("settings.svg"), QStringLiteral("设置")));

    // idClicked also comes for a click on the button already checked, which is what lets a
    // repeated click run the page's hook again.
    connect(m_navGroup, &QButtonGroup::idClicked, this, &MainWindow::activatePage);
    connect(m_chatPage, &ChatPage::threadSelected, this, &MainWindow::onThreadSelected);
    connect(m_chatPage, &ChatPage::threadsLoaded, this, &MainWindow::showThreadCount);
    connect(m_chatPage, &ChatPage::threadLoadFailed, this, [this](const QString &error) {
        updateStatusBar(QStringLiteral("加载会话失败: ") + error);
    });
    connect(m_contactsPage, &ContactsPage::chatRequested, this, &MainWindow::onChatRequested);
    connect(m_contactsPage, &ContactsPage::groupLeft, this, &MainWindow::onGroupLeft);
}

// Appends the button to the sidebar's layout, so the order of calls is the order from top to
// bottom, and m_sideBarLayout must already exist. The object name is shared on purpose by these
// buttons: the rules in applyWindowStyle() select by it.
QToolButton *MainWindow::makeSidebarButton(const QString &iconFile, const QString &tooltip)
{
    auto *button = new QToolButton(m_sideBar);
    button->setObjectName(QStringLiteral("navButton"));
    button->setToolTip(tooltip);
    button->setFixedSize(56, 56);
    button->setIconSize(QSize(NavIconSize, NavIconSize));
    button->setIcon(createTintedSvgIcon(iconFile, NavIconColour, NavIconSize));
    button->setCursor(Qt::PointingHandCursor);
    m_sideBarLayout->addWidget(button, 0, Qt::AlignHCenter);
    return button;
}

void MainWindow::setupSettingsMenu(QToolButton *settingsButton)
{
    m_settingsMenu = new QMenu(this);
    m_settingsMenu->setTitle(QStringLiteral("设置"));
    // Sign-in, sign-out and refresh depend on whether someone is signed in, so their actions are
    // kept in members; the log and about entries do not, and no pointer to them is stored.
    m_signInAction = addMenuEntry(m_settingsMenu, QStyle::SP_DialogOkButton, QStringLiteral("登录"));
    connect(m_signInAction, &QAction::triggered, this, &MainWindow::showLoginDialog);
    m_signOutAction = addMenuEntry(m_settingsMenu, QStyle::SP_DialogCancelButton, QStringLiteral("退出登录"));
    connect(m_signOutAction, &QAction::triggered, this, &MainWindow::on_actionLogout_triggered);
    m_refreshAction = addMenuEntry(m_settingsMenu, QStyle::SP_BrowserReload, QStringLiteral("刷新会话"));
    connect(m_refreshAction, &QAction::triggered, this, &MainWindow::loadThreads);
    connect(addMenuEntry(m_settingsMenu, QStyle::SP_FileIcon, QStringLiteral("查看日志")), &QAction::triggered, this,
            &MainWindow::on_actionShowLog_triggered);
    m_settingsMenu->addSeparator();
    connect(addMenuEntry(m_settingsMenu, QStyle::SP_MessageBoxInformation, QStringLiteral("关于")), &QAction::triggered,
            this, &MainWindow::on_actionAbout_triggered);
    connect(settingsButton, &QToolButton::clicked, this, [this, settingsButton] {
        // Asks for the menu at the button's lower left corner; Qt shifts it where it would leave
        // the screen. popup() returns at once, unlike exec().
        m_settingsMenu->popup(settingsButton->mapToGlobal(QPoint(0, settingsButton->height())));
    });
}

void MainWindow::applyWindowStyle()
{
    // Chosen once: the sidebar keeps these colours until the next start.
    const bool dark = Theme::isDarkTheme();
    // %2 stands in two rules, so a hovered and a checked button share one ground: #333333 on a
    // #1A1A1A sidebar in the dark theme. The selectors name objects, which keeps the sheet off the
    // pages' other widgets.
    setStyleSheet(QStringLiteral("QWidget#sideBar { background-color: %1; }\n"
                                 "QToolButton#navButton { background-color: transparent; border: none; "
                                 "border-radius: 12px; }\n"
                                 "QToolButton#navButton:hover { background-color: %2; }\n"
                                 "QToolButton#navButton:checked { background-color: %2; }\n")
                      .arg(dark ? QStringLiteral("#1A1A1A") : QStringLiteral("#2E2E2E"),
                           dark ? QStringLiteral("#333333") : QStringLiteral("#3A3A3A")));
}

void MainWindow::activatePage(int index)
{
    // The literal 3 is the last sidebar id; a fifth page added to the stack would have index 4 and
    // be turned away here until the literal is raised.
    if (index < 0 || index > 3 || index >= m_pageStack->count())
        return;
    // The page is made current before its hook runs, so onPageActivated() can count on being the
    // page shown.
    m_pageStack->setCurrentIndex(index);
    // Every page loads what it shows when it is opened; the chat page reloads on every click.
    if (auto *page = qobject_cast<BasePage *>(m_pageStack->widget(index)))
        page->onPageActivated();
}

void MainWindow::onNavigationClicked(int index)
{
    activatePage(index);
}

// Changes the visible page alone: unlike activatePage() it runs no activation hook, and it leaves
// the checked sidebar button as it is. An index outside the stack is ignored.
void MainWindow::switchPage(int index)
{
    if (index >= 0 && index < m_pageStack->count())
        m_pageStack->setCurrentIndex(index);
}

void MainWindow::updateStatusBar(const QString &text)
{
    // setupUI() hides this bar, so the text is held there rather than seen. Without a timeout it
    // stays until the next message replaces it.
    m_ui->statusbar->showMessage(text);
}

void MainWindow::showThreadCount(int count, int total)
{
    // The pair is shown only when a positive total differs from the count: 20 of 57 gives "已加载 20
    // / 57 个会话", while 57 of 57, or 20 with a total of 0, names the count alone.
    if (total < 1 || count == total)
        updateStatusBar(QStringLiteral("加载了 %1 个会话").arg(count));
    else
        updateStatusBar(QStringLiteral("已加载 %1 / %2 个会话").arg(count).arg(total));
}

void MainWindow::loadSidebarAvatar(const QString &url)
{
    if (!m_sidebarAvatar)
        return;
    // A circle; asking again drops what the label waited for, so the latest user's face wins.
    const bool asked = PeerFetcher::shared()->picture(
        url, PeerContent::Avatar, PictureShape::covering(AvatarSize, AvatarSize / 2.0), m_sidebarAvatar,
        [this](const QPixmap &picture, const QString &) {
            if (!picture.isNull())
                m_sidebarAvatar->setPixmap(picture);
        });
    // The initial is drawn here only when picture() returns false. While a request runs the label
    // keeps what it shows, and a null picture leaves that in place.
    if (!asked)
        showSidebarInitial();
}

void MainWindow::showSidebarInitial()
{
    m_sidebarAvatar->clear();
    QString name;
    // Reads m_currentUser, so the user must be set before this is called. An empty nickname with
    // the username "anna" gives "A"; with no user the name stays empty and the label falls back to
    // "澜".
    if (m_currentUser)
        name = m_currentUser->nickname.isEmpty() ? m_currentUser->username : m_currentUser->nickname;
    const QString initial = Helpers::firstVisibleCharacter(name).toUpper();
    m_sidebarAvatar->setText(initial.isEmpty() ? QStringLiteral("澜") : initial);
}
