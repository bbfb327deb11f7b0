/*
 * Builds the chat page: a searchable thread list on the left and, on the right, a header, the
 * message area and an input whose height can be dragged. The constructor runs setupUI, which makes
 * both panels before placing them in the main splitter, and then creates the screenshot overlay.
 * The widgets are kept in members that the later styling and height methods work on. Icon buttons
 * carry what is needed to draw them as properties, so they can be drawn again for another theme.
 * The saved input height is applied during setup and once more on the first show.
 */
#include "ui/chat/ChatPage.h"

#include "ui/chat/ChatPageStyles.h"
#include "ui/chat/ThreadListWidget.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PeerTextBox.h"

#include "core/FileDialogs.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "core/TintedSvgIcon.h"

#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

const QString Category = QStringLiteral("ChatPage");

// Also subtracted in applySavedInputHeight, so the handle and the height calculation have to use
// the same number.
constexpr int InputHandleWidth = 6;
// In pixels, since the thread list scrolls per pixel and not per item.
constexpr int LoadMoreDistance = 150;
constexpr int IconButtonIconSize = 20;

// What an icon button of the header or toolbar shows, kept so a theme change can draw it again.
const char *const PanelIconProperty = "zorvantaPanelIcon";
const char *const PanelIconColourProperty = "zorvantaPanelIconColour";
const char *const PanelIconRadiusProperty = "zorvantaPanelIconRadius";

// QTextEdit claims Return and Enter (with or without a modifier) as its own in the shortcut
// override step, before any shortcut is looked up. Declining that claim lets the input's send
// and newline shortcuts have the keys.
class ReturnKeyRelease : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // Both steps are needed: ignore() leaves the key unclaimed, and returning true
                // keeps the event from reaching QTextEdit, which would accept it again.
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The file dialog, warning and dialog runner a new page starts with. The page keeps them in
// m_prompts, where setPrompts can put others in their place.
ChatPage::Prompts defaultPrompts()
{
    ChatPage::Prompts prompts;
    prompts.openFileName = [](QWidget *parent, const QString &caption, const QString &folder,
                              const QString &filter) {
        return Zorvanta::FileDialogs::openFileName(parent, caption, folder, filter);
    };
    // An upload's refusal is the service's text.
    prompts.warn = PeerTextBox::warn;
    // exec() blocks until the dialog is closed and hands back its result code.
    prompts.runDialog = [](QDialog *dialog) { return dialog->exec(); };
    return prompts;
}

} // namespace

ChatPage::ChatPage(QWidget *parent)
    : BasePage(parent)
    , m_prompts(defaultPrompts())
{
    setTitle(QStringLiteral("澜雀"));
    setupUI();
    createScreenshotOverlay();
    LogWindow::info(Category, QStringLiteral("会话页面已初始化"));
}

ChatPage::~ChatPage()
{
    // The overlay has no parent, so it does not go with the page's children.
    deleteScreenshotOverlay();
    LogWindow::debug(Category, QStringLiteral("会话页面已销毁"));
}

// Replaces the whole set. None of the defaults is kept, so a caller that wants to change one entry
// has to fill in the others as well.
void ChatPage::setPrompts(const Prompts &prompts)
{
    m_prompts = prompts;
}

// The pointer is stored as given; neither this setter nor the destructor deletes the client.
void ChatPage::setHttpClient(HttpClient *client)
{
    m_httpClient = client;
}

void ChatPage::setupUI()
{
    LogWindow::debug(Category, QStringLiteral("开始设置UI"));
    showHeader(false);

    auto *layout = new QVBoxLayout(m_contentWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Created before the two panels, because both setup methods use it as the parent of the panel
    // they make.
    m_mainSplitter = new QSplitter(Qt::Horizontal, m_contentWidget);

    setupThreadList();
    setupChatView();

    const bool dark = Theme::isDarkTheme();
    m_mainSplitter->addWidget(m_threadPanel);
    m_mainSplitter->addWidget(m_chatPanel);
    // Factor 0 for the list and 1 for the chat: when the window grows, the extra width goes to the
    // chat, and the list keeps the width the user gave it.
    m_mainSplitter->setStretchFactor(0, 0);
    m_mainSplitter->setStretchFactor(1, 1);
    // These act as proportions when the splitter's real width differs: 300 to 700 is three tenths
    // for the list.
    m_mainSplitter->setSizes({300, 700});
    m_mainSplitter->setHandleWidth(1);
    m_mainSplitter->setStyleSheet(ChatPageStyles::splitterHandle(dark));
    layout->addWidget(m_mainSplitter);

    m_threadPanel->setStyleSheet(ChatPageStyles::threadPanel(dark));
    m_threadList->setStyleSheet(ChatPageStyles::threadList(dark));
    LogWindow::info(Category, QStringLiteral("UI设置完成"));
}

// Builds the left panel: a search field above the thread list. It only creates and connects; the
// list's rows come from other methods, and the panel's style sheet is set by setupUI afterwards.
void ChatPage::setupThreadList()
{
    LogWindow::debug(Category, QStringLiteral("设置会话列表"));
    m_threadPanel = new QWidget(m_mainSplitter);
    auto *panelLayout = new QVBoxLayout(m_threadPanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    auto *searchBar = new QWidget(m_threadPanel);
    auto *searchLayout = new QHBoxLayout(searchBar);
    searchLayout->setContentsMargins(10, 12, 10, 8);
    searchLayout->setSpacing(0);
    searchBar->setProperty("windowDragZone", true);
    // The panel's sheet would give the bar a right border of its own beside the splitter's.
    searchBar->setStyleSheet(QStringLiteral("QWidget { border: none; }"));

    m_searchEdit = new QLineEdit(searchBar);
    m_searchEdit->setPlaceholderText(QStringLiteral("搜索"));
    m_searchEdit->setClearButtonEnabled(true);
    m_searchEdit->setFixedHeight(32);
    m_searchEdit->addAction(createTintedSvgIcon(QStringLiteral("search.svg"), QColor("#B2B2B2"), 16),
                            QLineEdit::LeadingPosition);
    m_searchEdit->setStyleSheet(ChatPageStyles::searchEdit(Theme::isDarkTheme()));
    connect(m_searchEdit, &QLineEdit::textChanged, this, &ChatPage::onSearchTextChanged);
    searchLayout->addWidget(m_searchEdit);

    // The local pointer keeps the derived type, which the rowActivated signal belongs to; the rest
    // of the setup goes through m_threadList.
    auto *threadList = new ThreadListWidget(m_threadPanel);
    // The keyboard opens the current row as a click opens its own.
    connect(threadList, &ThreadListWidget::rowActivated, this, &ChatPage::onThreadItemClicked);
    m_threadList = threadList;
    m_threadList->setObjectName(QStringLiteral("threadList"));
    m_threadList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_threadList->setSpacing(6);
    m_threadList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_threadList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_threadList, &QListWidget::itemClicked, this, &ChatPage::onThreadItemClicked);
    QScrollBar *bar = m_threadList->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        // Rebuilding the list can move the scroll bar without the user touching it. Unchecked,
        // that would look like a scroll to the end and ask for another page.
        if (m_rebuildingThreadList)
            return;
        // With a maximum of 1000, a value of 850 loads more and 849 does not. The two flags keep
        // one scroll from starting several loads and stop asking after the last page. A list too
        // short to scroll never changes its value, so it loads nothing from here.
        if (value >= bar->maximum() - LoadMoreDistance && !m_isLoadingMore && !m_isLastPage) {
            LogWindow::debug(Category, QStringLiteral("滚动到接近底部，自动加载更多"));
            loadMoreThreads();
        }
    });

    panelLayout->addWidget(searchBar);
    panelLayout->addWidget(m_threadList);
    LogWindow::info(Category, QStringLiteral("会话列表设置完成"));
}

// Builds the right panel from top to bottom: header, message area, input. The order matters in
// places: the message layout has to exist before showEmptyState, and both splitter children before
// the sizes are set.
void ChatPage::setupChatView()
{
    LogWindow::debug(Category, QStringLiteral("设置聊天视图"));
    const bool dark = Theme::isDarkTheme();

    m_chatPanel = new QWidget(m_mainSplitter);
    auto *chatLayout = new QVBoxLayout(m_chatPanel);
    chatLayout->setContentsMargins(0, 0, 0, 0);
    chatLayout->setSpacing(0);

    m_chatHeader = new QWidget(m_chatPanel);
    m_chatHeader->setFixedHeight(60);
    m_chatHeader->setProperty("windowDragZone", true);
    auto *headerLayout = new QHBoxLayout(m_chatHeader);
    headerLayout->setContentsMargins(18, 0, 14, 0);
    headerLayout->setSpacing(10);

    m_headerAvatarLabel = new QLabel(m_chatHeader);
    m_headerAvatarLabel->setFixedSize(36, 36);
    m_headerAvatarLabel->setScaledContents(false);
    m_headerAvatarLabel->setAlignment(Qt::AlignCenter);
    m_headerAvatarLabel->setTextFormat(Qt::PlainText);
    // The letter's ground, as the rows show it; the face covers it, corners rounded alike.
    m_headerAvatarLabel->setStyleSheet(QStringLiteral(
        "QLabel { border-radius: 7px; background-color: #06A954; color: #FFFFFF; font-size: 16px; font-weight: 600; }"));
    // Hidden until a conversation supplies a face or a letter; a hidden widget takes no room in
    // the layout, so the title starts at the left margin.
    m_headerAvatarLabel->hide();

    // The title is a peer's name: shown as typed, never read as markup, cut with "…" when long.
    m_chatTitleLabel = new ElidedLabel(m_chatHeader);
    m_chatTitleLabel->setText(QStringLiteral("聊天"));
    m_chatTitleLabel->setStyleSheet(ChatPageStyles::headerTitle(dark));

    QPushButton *searchButton = makeHeaderButton(m_chatHeader, QStringLiteral("search.svg"));
    searchButton->setObjectName(QStringLiteral("messageSearchButton"));
    QPushButton *moreButton = makeHeaderButton(m_chatHeader, QStringLiteral("more.svg"));
    headerLayout->addWidget(m_headerAvatarLabel);
    // The only item with a stretch factor, so the title takes all the spare width and pushes the
    // two buttons to the right edge.
    headerLayout->addWidget(m_chatTitleLabel, 1);
    headerLayout->addWidget(searchButton);
    headerLayout->addWidget(moreButton);
    connect(searchButton, &QPushButton::clicked, this, [this] { showMessageSearchPanel(); });
    chatLayout->addWidget(m_chatHeader);

    m_chatScrollArea = new QScrollArea(m_chatPanel);
    m_chatScrollArea->setObjectName(QStringLiteral("chatScrollArea"));
    // The container follows the width of the view, which goes with the horizontal bar being
    // switched off: content has to fit the width, as it cannot be scrolled sideways.
    m_chatScrollArea->setWidgetResizable(true);
    m_chatScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_chatScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_chatScrollArea->setStyleSheet(ChatPageStyles::chatScrollArea(dark));
    followChatEnd();

    // Made without a parent because setWidget takes ownership of it.
    m_messagesContainer = new QWidget();
    m_chatScrollArea->setWidget(m_messagesContainer);
    m_messagesContainer->setStyleSheet(ChatPageStyles::messagesContainer(dark));
    m_messagesLayout = new QVBoxLayout(m_messagesContainer);
    m_messagesLayout->setContentsMargins(18, 18, 18, 18);
    m_messagesLayout->setSpacing(12);
    // This closing stretch has factor 0, so it takes the spare height only while no other item has
    // a factor above zero. The empty-state prompt goes in with factor 1 and gets the space
    // instead.
    m_messagesLayout->addStretch(0);
    showEmptyState();

    m_inputSplitter = new QSplitter(Qt::Vertical, m_chatPanel);
    m_inputSplitter->setObjectName(QStringLiteral("inputSplitter"));
    // Dragging the handle can't fold either part away; the input stops at InputMinHeight.
    m_inputSplitter->setChildrenCollapsible(false);
    m_inputSplitter->setHandleWidth(InputHandleWidth);
    m_inputSplitter->setStyleSheet(ChatPageStyles::inputSplitter(dark));
    m_inputSplitter->addWidget(m_chatScrollArea);
    chatLayout->addWidget(m_inputSplitter, 1);

    m_inputContainer = new QWidget(m_inputSplitter);
    m_inputContainer->setMinimumHeight(InputMinHeight);
    m_inputContainer->setMaximumHeight(InputMaxHeight);
    m_inputLayout = new QVBoxLayout(m_inputContainer);
    m_inputLayout->setContentsMargins(16, 8, 16, 10);
    m_inputLayout->setSpacing(6);

    m_inputEdit = new ChatInputEdit(m_inputContainer);
    m_inputEdit->setPlaceholderText(QStringLiteral("输入消息，回车发送，Shift+Enter 换行"));
    // Formatted text is pasted as plain text. Emoji keep their fonts all the same, since
    // insertEmoji sets the format through a text cursor.
    m_inputEdit->setAcceptRichText(false);
    m_inputEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_inputEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_inputEdit->setMinimumHeight(28);
    applyInputTextColor();
    m_inputLayout->addWidget(m_inputEdit);

    const QColor toolColour(QStringLiteral("#676767"));
    QPushButton *emojiButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("emoji.svg"), QStringLiteral("表情"));
    QPushButton *fileButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("file.svg"), QStringLiteral("文件"));
    QPushButton *imageButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("image.svg"), QStringLiteral("图片"));
    QPushButton *screenshotButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("screenshot.svg"), QStringLiteral("截图"));
    QPushButton *voiceButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("voice.svg"), QStringLiteral("语音"));
    QPushButton *moreToolButton = makeToolButton(m_inputContainer, toolColour, QStringLiteral("more.svg"), QStringLiteral("更多"));
    auto *toolbar = new QHBoxLayout();
    toolbar->setSpacing(10);
    // This order is the order on screen. The stretch after the loop keeps the send button at the
    // right edge.
    for (QPushButton *button : {emojiButton, fileButton, imageButton, screenshotButton, voiceButton, moreToolButton})
        toolbar->addWidget(button);
    toolbar->addStretch();
    m_sendButton = new QPushButton(QStringLiteral("发送"), m_inputContainer);
    m_sendButton->setFixedSize(64, 26);
    m_sendButton->setStyleSheet(ChatPageStyles::sendButton(Theme::isDarkTheme()));
    toolbar->addWidget(m_sendButton);
    m_inputLayout->addLayout(toolbar);

    // Has to be the second child: the stretch factors, the sizes below and applySavedInputHeight
    // all take index 0 for the messages and index 1 for the input.
    m_inputSplitter->addWidget(m_inputContainer);
    m_inputSplitter->setStretchFactor(0, 1);
    m_inputSplitter->setStretchFactor(1, 0);
    // Far more than a window offers, so the numbers act as weights: 120 of 4120 is about 3
    // percent. The input therefore starts small, with its minimum height as the floor.
    m_inputSplitter->setSizes({4000, 120});
    // The splitter has not been laid out at this point, so its height may not allow the saved
    // value yet; showEvent tries again.
    applySavedInputHeight();

    connect(m_sendButton, &QPushButton::clicked, this, &ChatPage::onSendMessage);
    connect(emojiButton, &QPushButton::clicked, this, &ChatPage::onEmojiButtonClicked);
    connect(fileButton, &QPushButton::clicked, this, &ChatPage::onFileButtonClicked);
    connect(imageButton, &QPushButton::clicked, this, &ChatPage::onImageButtonClicked);
    connect(screenshotButton, &QPushButton::clicked, this, &ChatPage::onScreenshotClicked);
    connect(voiceButton, &QPushButton::clicked, this, &ChatPage::onVoiceButtonClicked);
    connect(moreToolButton, &QPushButton::clicked, this,
            [] { LogWindow::info(Category, QStringLiteral("点击更多按钮")); });
    // splitterMoved comes from dragging the handle and not from setSizes, so restoring a height
    // does not save it again.
    connect(m_inputSplitter, &QSplitter::splitterMoved, this, [this] { saveInputHeight(); });

    // The shortcuts answer only while the input (or a child of it) has the focus, so Return in
    // the search box does not send the draft.
    m_inputEdit->installEventFilter(new ReturnKeyRelease(m_inputEdit));
    // Each shortcut is a child of the input and goes with it, while the page is the context of the
    // connection.
    const auto addShortcut = [this](QKeyCombination keys, const std::function<void()> &run) {
        auto *shortcut = new QShortcut(QKeySequence(keys), m_inputEdit);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, run);
    };
    // Key_Return is the main key and Key_Enter the one on the keypad; each needs its own shortcut.
    addShortcut(QKeyCombination(Qt::Key_Return), [this] { onMessageReturnPressed(); });
    addShortcut(QKeyCombination(Qt::Key_Enter), [this] { onMessageReturnPressed(); });
    const auto insertLineBreak = [this] { m_inputEdit->insertPlainText(QStringLiteral("\n")); };
    // Four combinations in all: Shift or Ctrl with either key. The line break is inserted
    // directly, as these keys are taken by the shortcuts and don't reach the input's key handling.
    for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier}) {
        addShortcut(QKeyCombination(modifier, Qt::Key_Return), insertLineBreak);
        addShortcut(QKeyCombination(modifier, Qt::Key_Enter), insertLineBreak);
    }
    LogWindow::info(Category, QStringLiteral("聊天视图设置完成"));
}

// May be called repeatedly: a prompt that is still in the layout is left alone. One that has been
// taken out gives an index of -1, and a new label replaces it in the member.
void ChatPage::showEmptyState()
{
    // A cleared view's prompt is on its way out, though not yet deleted.
    if (m_emptyStateLabel && m_messagesLayout->indexOf(m_emptyStateLabel) >= 0)
        return;
    m_emptyStateLabel = new QLabel(QStringLiteral("选择会话开始聊天"), m_messagesContainer);
    m_emptyStateLabel->setAlignment(Qt::AlignCenter);
    m_emptyStateLabel->setStyleSheet(ChatPageStyles::emptyState(Theme::isDarkTheme()));
    // Above the closing stretch, which the chat view keeps when it is cleared.
    m_messagesLayout->insertWidget(0, m_emptyStateLabel, 1, Qt::AlignCenter);
}

// The light theme's text colour is stored in a dark theme too; styleIconButton fits the icon to
// the current ground when it draws it.
QPushButton *ChatPage::makeHeaderButton(QWidget *parent, const QString &iconName)
{
    return makeIconButton(parent, iconName, QColor(Theme::LightColors::text), 8);
}

QPushButton *ChatPage::makeToolButton(QWidget *parent, const QColor &colour, const QString &iconName,
                                      const QString &tooltip)
{
    QPushButton *button = makeIconButton(parent, iconName, colour, 6);
    button->setToolTip(tooltip);
    return button;
}

QPushButton *ChatPage::makeIconButton(QWidget *parent, const QString &iconName, const QColor &colour, int radius)
{
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(32, 32);
    button->setIconSize(QSize(IconButtonIconSize, IconButtonIconSize));
    // The three properties have to be set before styleIconButton is called, because it reads the
    // icon, colour and radius from them and from nowhere else.
    button->setProperty(PanelIconProperty, iconName);
    button->setProperty(PanelIconColourProperty, colour);
    button->setProperty(PanelIconRadiusProperty, radius);
    styleIconButton(button);
    return button;
}

// Draws a button entirely from its own properties and the current theme, so the same call serves a
// new button and a later theme change.
void ChatPage::styleIconButton(QPushButton *button)
{
    const bool dark = Theme::isDarkTheme();
    const QIcon drawn = createTintedSvgIcon(button->property(PanelIconProperty).toString(),
                                           button->property(PanelIconColourProperty).value<QColor>(), IconButtonIconSize);
    button->setIcon(createIconForGround(drawn, ChatPageStyles::panelGround(dark), IconButtonIconSize));
    button->setStyleSheet(ChatPageStyles::iconButton(button->property(PanelIconRadiusProperty).toInt(), dark));
}

// Draws the icon buttons of the header and the input area again for the current theme. A button
// elsewhere on the page is not reached, even if it was made by makeIconButton.
void ChatPage::styleIconButtons()
{
    // Either panel may be null, before it is built or once it is gone, and is then skipped.
    for (QWidget *panel : {m_chatHeader, m_inputContainer.data()}) {
        if (!panel)
            continue;
        for (QPushButton *button : panel->findChildren<QPushButton *>()) {
            // The send button lies in the input area as well but has no icon property; without
            // this check it would lose its own style and get an icon button's.
            if (button->property(PanelIconProperty).isValid())
                styleIconButton(button);
        }
    }
}

// Sets the sheets of both the input area and the edit inside it. The checks let it run when either
// of them does not exist.
void ChatPage::applyInputTextColor()
{
    const bool dark = Theme::isDarkTheme();
    if (m_inputContainer)
        m_inputContainer->setStyleSheet(ChatPageStyles::inputArea(dark));
    if (m_inputEdit)
        m_inputEdit->setStyleSheet(ChatPageStyles::inputEdit(dark));
}

// Gives the input the height stored in the settings, if there is one and the splitter has room for
// it; otherwise the current sizes stay.
void ChatPage::applySavedInputHeight()
{
    if (!m_inputSplitter)
        return;
    QSettings settings;
    settings.beginGroup(QStringLiteral("chat"));
    int height = settings.value(QStringLiteral("inputHeight"), 0).toInt();
    settings.endGroup();
    // A missing entry reads as 0 and ends here. A stored value below the minimum is ignored, not
    // raised, while one above the maximum is cut down to it.
    if (height < InputMinHeight)
        return;
    height = qMin(height, InputMaxHeight);
    // What both parts share once the handle is taken off. A splitter 700 high leaves 694, so a
    // saved height of 200 gives the messages 494.
    const int available = m_inputSplitter->height() - InputHandleWidth;
    // A splitter that is not laid out yet, or is too low, would leave the messages nothing or a
    // negative size.
    if (available - height <= 0)
        return;
    m_inputSplitter->setSizes({available - height, height});
}

void ChatPage::showEvent(QShowEvent *event)
{
    BasePage::showEvent(event);
    // Only the first show restores the height; later ones keep what the user has dragged since.
    // The flag is set whether or not the height could be applied.
    if (!m_inputHeightRestored) {
        m_inputHeightRestored = true;
        applySavedInputHeight();
    }
    // Outside the check, so it runs each time the page is shown.
    readOpenThread();
}
