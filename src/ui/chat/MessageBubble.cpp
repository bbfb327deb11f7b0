// Frame of a bubble row: shapes, width rule, context menu, recall rule, time and size texts.
#include "ui/chat/MessageBubble.h"

#include "core/FileDialogs.h"
#include "core/Helpers.h"
#include "core/Theme.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleTextLabel.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/MessagePreview.h"
#include "ui/chat/MessageWindows.h"
#include "ui/chat/NoticeLabel.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PeerFetcher.h"
#include "ui/common/PeerTextBox.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Zorvanta;

namespace {

constexpr int AvatarSize = 36;
constexpr int DefaultMaxWidth = 480;
constexpr qint64 RecallWindowMs = 120 * 1000;

const QString AvatarSheet = QStringLiteral(
    "QLabel#avatarLabel { border-radius: 6px; background-color: #D9D9D9; color: #4C4C4C;"
    " font-size: 14px; font-weight: 500; }");

QLabel *hiddenLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->hide();
    return label;
}

} // namespace

bool isSystemMessage(const Message &message)
{
    switch (message.type) {
    case MessageType::TYPING:
    case MessageType::NOTICE:
    case MessageType::RECALL:
    case MessageType::DELIVERED:
    case MessageType::READ:
    case MessageType::SYSTEM:
    case MessageType::QUEUE_TIMEOUT:
    case MessageType::DIVIDER:
    case MessageType::EVENT:
    case MessageType::PROCESSING:
    case MessageType::PREVIEW:
    case MessageType::KICKOFF:
    case MessageType::SHAKE:
    case MessageType::AUTO_CLOSED:
    case MessageType::AGENT_CLOSED:
    case MessageType::VISITOR_CLOSED:
    case MessageType::NOTIFICATION_AGENT_REPLY_TIMEOUT:
    case MessageType::NOTIFICATION_RATE_SUBMITTED:
        return true;
    default:
        return false;
    }
}

static MessageBubble::Prompts standardPrompts()
{
    MessageBubble::Prompts p;
    p.saveFileName = [](QWidget *parent, const QString &caption, const QString &proposedName,
                        const QString &filter) {
        return Zorvanta::FileDialogs::saveFileName(parent, caption, proposedName, filter);
    };
    // A save failure names the path, whose file name may be the one a peer gave.
    p.warn = PeerTextBox::warn;
    return p;
}

MessageBubble::Prompts &MessageBubble::prompts()
{
    static Prompts current = standardPrompts();
    return current;
}

void MessageBubble::setPrompts(const Prompts &replacement)
{
    prompts() = replacement;
    const Prompts standard = standardPrompts();
    if (!prompts().saveFileName)
        prompts().saveFileName = standard.saveFileName;
    if (!prompts().warn)
        prompts().warn = standard.warn;
}

MessageBubble::MessageBubble(const MessagePtr &message, const UserPtr &currentUser, QWidget *parent)
    : QWidget(parent)
    , m_currentUser(currentUser)
    , m_message(message)
{
    if (m_message)
        m_isSystem = isSystemMessage(*m_message);
    if (!m_isSystem && m_currentUser && m_message)
        m_isSent = m_currentUser->uid == m_message->userUid;
    setupUI();
    updateDisplay();
}

MessageBubble::~MessageBubble()
{
    // Gone before its menu (with the page): the menu has no one left to answer for.
    if (m_menu)
        m_menu->close();
}

void MessageBubble::setupUI()
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    if (m_isSystem)
        setupSystemMessageUI();
    else if (m_isSent)
        setupSentMessageUI();
    else
        setupReceivedMessageUI();
}

void MessageBubble::setupSystemMessageUI()
{
    m_contentLabel = new NoticeLabel(this);
    m_contentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_contentLabel->setWordWrap(true);
    m_contentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_contentLabel->setAlignment(Qt::AlignCenter);
    m_contentLabel->setStyleSheet(QStringLiteral(
        "QLabel#contentLabel { background-color: transparent; color: #8C8C8C; font-size: 12px;"
        " padding: 6px 12px; }"));

    m_timeLabel = hiddenLabel(this);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setStyleSheet(QStringLiteral(
        "QLabel#timeLabel { color: #8C8C8C; font-size: 11px; background-color: transparent;"
        " padding: 4px 8px; }"));

    m_avatarLabel = hiddenLabel(this);
    m_nicknameLabel = hiddenLabel(this);
    m_bubbleWidget = new BubbleWidget(this);
    m_bubbleWidget->hide();
    m_statusLabel = hiddenLabel(this);

    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setContentsMargins(20, 8, 20, 8);
    m_mainLayout->setSpacing(4);
    // The notice's time sits centred under its text.
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_contentLabel, 0, Qt::AlignCenter);
    column->addWidget(m_timeLabel, 0, Qt::AlignHCenter);
    m_mainLayout->addStretch();
    m_mainLayout->addLayout(column);
    m_mainLayout->addStretch();
}

void MessageBubble::setupSentMessageUI()
{
    createBubbleWidgets();
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setContentsMargins(20, 6, 20, 6);
    m_mainLayout->setSpacing(10);
    m_mainLayout->addStretch();
    m_mainLayout->addWidget(m_bubbleWidget, 0, Qt::AlignTop);
    m_mainLayout->addWidget(m_avatarLabel, 0, Qt::AlignTop);
    finishBubbleShape();
}

void MessageBubble::setupReceivedMessageUI()
{
    createBubbleWidgets();
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setContentsMargins(20, 6, 20, 6);
    m_mainLayout->setSpacing(10);
    // The avatar is held to the top by its alignment, not by a stretch under it: a stretch
    // would make the whole row grow to share the chat column's spare height.
    auto *nameColumn = new QVBoxLayout;
    nameColumn->setContentsMargins(0, 2, 0, 0);
    nameColumn->setSpacing(4);
    nameColumn->addWidget(m_nicknameLabel, 0, Qt::AlignLeft);
    nameColumn->addWidget(m_bubbleWidget, 0, Qt::AlignLeft | Qt::AlignTop);
    m_mainLayout->addWidget(m_avatarLabel, 0, Qt::AlignTop);
    m_mainLayout->addLayout(nameColumn);
    m_mainLayout->addStretch();
    finishBubbleShape();
}

// The widgets of a sent or received row, in the same order for both; the nickname shows only
// in received rows, the delivery mark only in sent ones.
void MessageBubble::createBubbleWidgets()
{
    m_avatarLabel = new QLabel(this);
    m_avatarLabel->setObjectName(QStringLiteral("avatarLabel"));
    m_avatarLabel->setFixedSize(AvatarSize, AvatarSize);
    m_avatarLabel->setScaledContents(false);
    m_avatarLabel->setStyleSheet(AvatarSheet);

    if (m_isSent) {
        m_nicknameLabel = hiddenLabel(this);
    } else {
        // A peer's name of any length is cut with "…" at the row's width, never widening it.
        m_nicknameLabel = new ElidedLabel(this);
        m_nicknameLabel->setObjectName(QStringLiteral("nicknameLabel"));
        m_nicknameLabel->setStyleSheet(QStringLiteral(
            "QLabel#nicknameLabel { background-color: transparent; color: #8A8A8A; font-size: 12px; padding: 0px; }"));
        m_nicknameLabel->setMinimumHeight(16);
    }

    m_bubbleWidget = new BubbleWidget(this);
    m_bubbleWidget->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    m_contentLabel = new BubbleTextLabel(m_bubbleWidget);
    m_contentLabel->setObjectName(QStringLiteral("contentLabel"));
    m_contentLabel->setWordWrap(true);
    m_contentLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_contentLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_contentLabel->setStyleSheet(QStringLiteral(
        "QLabel#contentLabel { background-color: transparent; color: #191919; font-size: 14px;"
        " line-height: 1.4; padding: 10px 14px; }"));
    m_contentLabel->installEventFilter(this);

    m_timeLabel = hiddenLabel(this);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_statusLabel = hiddenLabel(this);
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));

    // Time (and mark) in a footer row inside the bubble: bottom right when sent, left otherwise.
    m_bubbleLayout = new QVBoxLayout(m_bubbleWidget);
    m_bubbleLayout->setContentsMargins(0, 0, 0, 0);
    m_bubbleLayout->setSpacing(0);
    m_bubbleLayout->addWidget(m_contentLabel);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(12, 0, 12, 8);
    footer->setSpacing(6);
    if (m_isSent) {
        footer->addStretch();
        footer->addWidget(m_timeLabel, 0, Qt::AlignVCenter);
        footer->addWidget(m_statusLabel, 0, Qt::AlignVCenter);
    } else {
        footer->addWidget(m_timeLabel, 0, Qt::AlignLeft);
        footer->addStretch();
    }
    m_bubbleLayout->addLayout(footer);
}

void MessageBubble::finishBubbleShape()
{
    setBubbleMaxWidth(DefaultMaxWidth);
    if (QWidget *column = parentWidget()) {
        column->installEventFilter(this);
        updateBubbleMaxWidth();
    }
}

// The content changed after the row was laid out. Left to the event loop, each layout would
// pick the change up one turn after the one inside it, and until then the row would keep its
// old size hint and geometry: a picture or a longer text drawn cut off, and a column measuring
// the row told the old height. Laid out here, the column sees the new size on its next turn.
void MessageBubble::layOutContentNow()
{
    if (m_bubbleLayout)
        m_bubbleLayout->activate();
    m_mainLayout->activate();
}

void MessageBubble::updateMessage(const MessagePtr &message)
{
    const bool sameContent = message && m_message && message->uid == m_renderedUid && message->type == m_renderedType
        && message->rawContent == m_renderedRaw && message->getContentString() == m_renderedText;
    m_message = message;
    if (sameContent && !m_isSystem)
        showStatusMark();
    else
        updateDisplay();
}

bool MessageBubble::canRecall() const
{
    return canRecall(QDateTime::currentDateTime());
}

bool MessageBubble::canRecall(const QDateTime &now) const
{
    if (!m_message || !m_currentUser || m_message->userUid != m_currentUser->uid)
        return false;
    if (!m_message->createdAt.isValid())
        return true;
    return m_message->createdAt.msecsTo(now) < RecallWindowMs;
}

QString MessageBubble::messageCopyText() const
{
    if (!m_message)
        return QString();
    if (m_contentLabel && m_contentLabel->hasSelectedText())
        return BubbleRender::copiedSelection(m_contentLabel->selectedText());
    return MessagePreview::copied(*m_message);
}

void MessageBubble::updateBubbleMaxWidth()
{
    QWidget *column = parentWidget();
    if (!column || !m_bubbleWidget)
        return;
    const int w = column->width();
    if (w < 1)
        return;
    // 60 % of the column, held between 280 and 560.
    setBubbleMaxWidth(std::min(std::max(std::min(std::max(w, 362) - 122, int(0.6 * w)), 280), 560));
}

void MessageBubble::setBubbleMaxWidth(int width)
{
    m_bubbleWidget->setMaximumWidth(width);
    // The name above the bubble is cut at the bubble's width: a wider name column would have
    // the bubble's wrapped text measured at a width it does not get, and cut off at its foot.
    if (m_nicknameLabel)
        m_nicknameLabel->setMaximumWidth(width);
}

QString MessageBubble::formatFileSize(qint64 bytes)
{
    return Helpers::formatFileSize(bytes);
}

QString MessageBubble::formatMessageTime(const QDateTime &time) const
{
    return formatMessageTime(time, QDateTime::currentDateTime());
}

QString MessageBubble::formatMessageTime(const QDateTime &time, const QDateTime &now)
{
    const QDateTime local = time.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = local.toString(QStringLiteral("HH:mm"));
    if (local.date() == today)
        return clock;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("昨天 ") + clock;
    if (local.date().year() == today.year())
        return local.toString(QStringLiteral("MM-dd HH:mm"));
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool MessageBubble::event(QEvent *event)
{
    // Colours only: a new rendering would fetch a shown picture again.
    if (event->type() == Theme::themeChangeEvent() && m_message && !m_isSystem)
        applyThemeColours();
    else if (event->type() == QEvent::Show)
        askAgainForFailedPictures();
    return QWidget::event(event);
}

bool MessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        updateBubbleMaxWidth();
    } else if (watched == m_contentLabel && m_message && event->type() == QEvent::MouseButtonRelease
               && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        const MessageType type = m_message->type;
        if (type == MessageType::IMAGE && !m_imageUrl.isEmpty()) {
            showImagePreview();
            return true;
        }
        // A picture still on its way comes before all the user has not clicked.
        if (type == MessageType::IMAGE && PeerFetcher::shared()->isWaiting(m_contentLabel)) {
            PeerFetcher::shared()->raise(m_contentLabel);
            return true;
        }
        if (type == MessageType::GOODS || type == MessageType::ORDER) {
            showGoodsOrOrderDetail();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

bool MessageBubble::offers(Request request) const
{
    switch (request) {
    case Request::Favorite:
        return m_message != nullptr;
    case Request::Forward:
    case Request::Quote:
        return m_message && m_message->type != MessageType::RECALL;
    case Request::Recall:
        return canRecall();
    }
    return false;
}

void MessageBubble::emitRequest(Request request, const MessagePtr &message)
{
    switch (request) {
    case Request::Favorite:
        emit favoriteRequested(message);
        break;
    case Request::Forward:
        emit forwardRequested(message);
        break;
    case Request::Quote:
        emit quoteRequested(message);
        break;
    case Request::Recall:
        emit recallRequested(message);
        break;
    }
}

QMenu *MessageBubble::menu() const
{
    return m_menu;
}

void MessageBubble::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_message || m_isSystem) {
        QWidget::contextMenuEvent(event);
        return;
    }

    // No loop of its own: the view may drop this bubble or make it again while the menu is open. The
    // menu is the window's, marked with the message so that a recall of it or a change of user
    // closes it wherever its bubble is. What was chosen runs on a later turn, once the menu is gone,
    // on the message it was opened for, and only while the entry still applies to it.
    auto *menu = new QMenu(window());
    MessageWindows::mark(menu, m_message);
    m_menu = menu;
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    const MessagePtr message = m_message;
    const auto addEntry = [this, menu, &message](const QString &text, Request request) {
        QAction *action = menu->addAction(text);
        action->setEnabled(offers(request));
        connect(action, &QAction::triggered, this, [this, message, request] {
            QTimer::singleShot(0, this, [this, message, request] {
                if (m_message == message && offers(request))
                    emitRequest(request, message);
            });
        });
    };

    const QString copyText = messageCopyText();
    QAction *copy = menu->addAction(QStringLiteral("复制"));
    copy->setEnabled(!copyText.isEmpty());
    connect(copy, &QAction::triggered, this, [copyText] {
        if (!copyText.isEmpty())
            QApplication::clipboard()->setText(copyText);
    });
    addEntry(QStringLiteral("收藏"), Request::Favorite);
    addEntry(QStringLiteral("转发"), Request::Forward);
    addEntry(QStringLiteral("引用回复"), Request::Quote);
    menu->addSeparator();
    addEntry(QStringLiteral("撤回"), Request::Recall);

    menu->popup(event->globalPos());
}
