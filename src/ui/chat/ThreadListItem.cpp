#include "ui/chat/ThreadListItem.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"
#include "core/Theme.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/MessagePreview.h"
#include "ui/common/ElidedLabel.h"
#include "ui/common/PeerFetcher.h"

#include <QContextMenuEvent>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <QMap>

#include <cmath>
#include <optional>
#include <utility>

using namespace Zorvanta;

namespace {

constexpr int RowHeight = 70;
constexpr int AvatarSize = 40;
constexpr int SeparatorStart = 68;

const QString QueueTemplateKey = QStringLiteral("i18n.queue.tip.template");

const char *pick(bool dark, const char *light, const char *darkValue)
{
    return dark ? darkValue : light;
}

QString i18n(const QString &text)
{
    return I18nManager::instance()->translateServerMessage(text);
}

QString i18n(const QString &key, const QMap<QString, QString> &params)
{
    return I18nManager::instance()->translateServerMessage(key, params);
}

// A JSON number with an integral value; anything else is absent.
std::optional<qint64> integerValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

QString stringValue(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

const QString CountBadgeSheet = QStringLiteral(
    "QLabel { background-color: #FA5151; color: #FFFFFF; font-size: 10px; font-weight: bold;"
    " padding: 0 5px; border-radius: 8px; min-width: 16px; max-height: 16px;"
    " border: 1px solid white; }");
const QString DotBadgeSheet = QStringLiteral(
    "QLabel { background-color: #FA5151; border-radius: 4px; min-width: 8px; max-width: 8px;"
    " min-height: 8px; max-height: 8px; border: none; }");

} // namespace

ThreadListItem::ThreadListItem(QWidget *parent)
    : QWidget(parent)
{
    // The row's own sheet paints its background and rounded corners.
    setAttribute(Qt::WA_StyledBackground, true);
    // Hover moves tell a pointer that moves over the row from one that a menu gave back.
    setAttribute(Qt::WA_Hover, true);
    setFixedHeight(RowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    const auto makeLabel = [this](const char *name) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        return label;
    };
    m_avatarLabel = makeLabel("avatarLabel");
    m_avatarLabel->setFixedSize(AvatarSize, AvatarSize);
    m_avatarLabel->setScaledContents(false);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setTextFormat(Qt::PlainText);
    // Peer texts are shown as typed, never read as markup. Long titles and previews are cut
    // with "…" instead of widening the row past the list.
    const auto makeElidedLabel = [this](const char *name) {
        auto *label = new ElidedLabel(this);
        label->setObjectName(QString::fromLatin1(name));
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        return label;
    };
    m_titleLabel = makeElidedLabel("titleLabel");
    m_messageLabel = makeElidedLabel("messageLabel");
    m_timeLabel = makeLabel("timeLabel");
    m_unreadBadge = makeLabel("unreadBadge");
    m_unreadBadge->setAlignment(Qt::AlignCenter);
    m_unreadBadge->setStyleSheet(CountBadgeSheet);
    m_unreadBadge->hide();
    m_pinnedLabel = makeLabel("pinnedLabel");
    m_pinnedLabel->setText(QStringLiteral("📌"));
    m_pinnedLabel->hide();
    m_mutedLabel = makeLabel("mutedLabel");
    m_mutedLabel->setText(QStringLiteral("🔇"));
    m_mutedLabel->hide();

    // The badge shares the avatar's cell, aligned to its upper right corner.
    auto *avatarBox = new QWidget(this);
    avatarBox->setFixedSize(46, 46);
    avatarBox->setStyleSheet(QStringLiteral("QWidget { background: transparent; border: none; }"));
    auto *avatarGrid = new QGridLayout(avatarBox);
    avatarGrid->setContentsMargins(0, 0, 0, 0);
    avatarGrid->setSpacing(0);
    m_avatarLabel->setParent(avatarBox);
    m_unreadBadge->setParent(avatarBox);
    avatarGrid->addWidget(m_avatarLabel, 0, 0, Qt::AlignCenter);
    avatarGrid->addWidget(m_unreadBadge, 0, 0, Qt::AlignTop | Qt::AlignRight);

    auto *topLine = new QHBoxLayout();
    topLine->setContentsMargins(0, 0, 0, 0);
    topLine->setSpacing(8);
    topLine->addWidget(m_titleLabel);
    topLine->addStretch();
    topLine->addWidget(m_timeLabel);

    auto *textColumn = new QVBoxLayout();
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(5);
    textColumn->addLayout(topLine);
    textColumn->addWidget(m_messageLabel);

    auto *mainLayout = new QHBoxLayout(this);
    mainLayout->setContentsMargins(12, 11, 12, 11);
    mainLayout->setSpacing(0);
    mainLayout->addWidget(avatarBox);
    mainLayout->addSpacing(4);
    mainLayout->addLayout(textColumn, 1);
    mainLayout->addSpacing(6);
    mainLayout->addWidget(m_pinnedLabel);
    mainLayout->addWidget(m_mutedLabel);

    refreshStyle();
}

ThreadListItem::~ThreadListItem()
{
    // No row made again for its thread took the menu over: the thread is no longer listed, and its
    // menu closes unchosen.
    if (m_menu) {
        m_menu->disconnect(this);
        m_menu->close();
    }
}

void ThreadListItem::setThread(const ThreadPtr &thread)
{
    m_thread = thread;
    updateDisplay();
}

void ThreadListItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    refreshStyle();
    update();
    emit selectedChanged(selected);
}

void ThreadListItem::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    refreshStyle();
    update();
}

void ThreadListItem::setDraft(const std::optional<QString> &text)
{
    if (text == m_draft)
        return;
    m_draft = text;
    if (m_thread)
        showPreview();
}

void ThreadListItem::updateLastMessage(const MessagePtr &message)
{
    if (!m_thread || !message)
        return;
    m_thread->updateLastMessage(message);
    updateDisplay();
}

void ThreadListItem::updateDisplay()
{
    if (!m_thread)
        return;

    const QString title = translatedTitle();
    const QString topic = m_thread->topic;
    QString prefixKey;
    if (topic.startsWith(QLatin1String("org/robot/")))
        prefixKey = QStringLiteral("i18n.robot");
    else if (topic.startsWith(QLatin1String("org/agent/")))
        prefixKey = QStringLiteral("i18n.agent");
    else if (topic.startsWith(QLatin1String("org/group/")))
        prefixKey = QStringLiteral("i18n.group");
    else if (topic.startsWith(QLatin1String("org/ticket/")))
        prefixKey = QStringLiteral("i18n.ticket.thread");
    const QString prefix = prefixKey.isEmpty() ? QString() : i18n(prefixKey);
    m_titleLabel->setText(prefix.isEmpty() ? title : QStringLiteral("%1 %2").arg(prefix, title));

    showPreview();

    m_timeLabel->setText(formatTime(m_thread->updatedAt));

    qDebug().noquote() << QStringLiteral("[ThreadListItem] uid=%1 title=%2 updatedAt=%3 selected=%4")
                              .arg(m_thread->uid, Helpers::leftCharacterSafe(m_thread->title, 10),
                                   m_thread->updatedAt.toString(Qt::ISODate),
                                   m_selected ? QStringLiteral("true") : QStringLiteral("false"));

    if (m_thread->unreadCount < 1) {
        m_unreadBadge->hide();
    } else {
        if (m_thread->isMuted) {
            m_unreadBadge->setText(QString());
            m_unreadBadge->setStyleSheet(DotBadgeSheet);
        } else {
            m_unreadBadge->setText(m_thread->unreadCount < 100 ? QString::number(m_thread->unreadCount)
                                                               : QStringLiteral("99+"));
            m_unreadBadge->setStyleSheet(CountBadgeSheet);
        }
        m_unreadBadge->show();
        m_unreadBadge->raise();
    }

    m_pinnedLabel->setVisible(m_thread->isPinned || m_thread->top);
    m_mutedLabel->setVisible(m_thread->isMuted);
    labelMenu();

    loadAvatar(m_thread->userAvatar);
}

void ThreadListItem::showPreview()
{
    QString preview;
    if (m_draft) {
        // What the user left unsent here matters more than the last message.
        const QString text = MessagePreview::oneLine(*m_draft).trimmed();
        const QString mark = i18n(QStringLiteral("i18n.draft"));
        preview = text.isEmpty() ? mark : QStringLiteral("%1 %2").arg(mark, text);
    } else {
        preview = MessagePreview::oneLine(resolvePreviewText());
    }
    // A file's line gives way in its middle, so its name keeps its extension at any width.
    const bool fileLine = !m_draft && m_thread && m_thread->lastMessage
        && BubbleRender::groupOf(m_thread->lastMessage->type) == BubbleRender::Group::File;
    m_messageLabel->setElideMode(fileLine ? Qt::ElideMiddle : Qt::ElideRight);
    m_messageLabel->setText(preview.isEmpty()
                                ? i18n(QStringLiteral("i18n.thread.no.message"))
                                : Helpers::elideCharacterSafe(preview, MessagePreview::LineUnits, QStringLiteral("...")));
}

QString ThreadListItem::translatedTitle() const
{
    return BubbleRender::shownThreadTitle(*m_thread);
}

QString ThreadListItem::resolvePreviewText() const
{
    if (!m_thread)
        return QString();
    // The newest message reads as its bubble does; the thread's own preview text is the
    // service's word when the message is not known or shows nothing.
    if (m_thread->lastMessage) {
        const QString line = MessagePreview::line(*m_thread->lastMessage);
        if (!line.isEmpty())
            return line;
    }
    const QString source = m_thread->content;
    if (source.isEmpty())
        return QString();

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(source.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        for (const char *key : {"content", "preview", "text", "translatedText", "message"}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (!value.isString() || value.toString().trimmed().isEmpty())
                continue;
            const QString candidate = value.toString();
            if (candidate != QueueTemplateKey)
                return i18n(candidate);
            const auto position = integerValue(object, QStringLiteral("position"));
            const auto queueSize = integerValue(object, QStringLiteral("queueSize"));
            const QMap<QString, QString> params = {
                {QStringLiteral("position"), QString::number(position.value_or(queueSize.value_or(0)))},
                {QStringLiteral("queueSize"), QString::number(queueSize.value_or(position.value_or(0)))},
                {QStringLiteral("waitSeconds"),
                 QString::number(integerValue(object, QStringLiteral("waitSeconds")).value_or(0))},
                {QStringLiteral("waitTime"), formatQueueWaitTime(object)},
            };
            return i18n(candidate, params);
        }
        // A message's content object (a file, a picture, ...) reads as that content's preview.
        const QString content = MessageContent::fromJson(object).previewText();
        if (!content.isEmpty())
            return content;
    }

    QString text = source;
    if (source.size() >= 2 && source.startsWith(QLatin1Char('"')) && source.endsWith(QLatin1Char('"')))
        text = source.mid(1, source.size() - 2);
    if (text == QueueTemplateKey)
        return i18n(QStringLiteral("i18n.queue.ready.tip"));
    return i18n(text);
}

QString ThreadListItem::formatQueueWaitTime(const QJsonObject &object)
{
    const QString estimated = stringValue(object, QStringLiteral("estimatedWaitTime")).trimmed();
    if (!estimated.isEmpty())
        return i18n(estimated);
    const QString waitTime = stringValue(object, QStringLiteral("waitTime")).trimmed();
    if (!waitTime.isEmpty())
        return waitTime;
    const qint64 seconds = integerValue(object, QStringLiteral("waitSeconds")).value_or(-1);
    if (seconds < 0)
        return i18n(QStringLiteral("i18n.queue.imminent"));
    if (seconds < 60)
        return i18n(QStringLiteral("i18n.queue.remaining.seconds"),
                    {{QStringLiteral("seconds"), QString::number(seconds)}});
    return i18n(QStringLiteral("i18n.queue.remaining.minutes"),
                {{QStringLiteral("minutes"), QString::number((seconds + 59) / 60)}});
}

QString ThreadListItem::formatTime(const QDateTime &dateTime)
{
    return formatTime(dateTime, QDateTime::currentDateTime());
}

QString ThreadListItem::formatTime(const QDateTime &dateTime, const QDateTime &now)
{
    if (!dateTime.isValid())
        return QString();
    const QDateTime local = dateTime.toLocalTime();
    const QDate date = local.date();
    const QDate today = now.toLocalTime().date();
    if (date == today)
        return local.toString(QStringLiteral("HH:mm"));
    if (date == today.addDays(-1))
        return QStringLiteral("昨天");
    if (date.year() == today.year())
        return date.toString(QStringLiteral("M/d"));
    return date.toString(QStringLiteral("yyyy/M/d"));
}

void ThreadListItem::loadAvatar(const QString &url)
{
    const PictureShape shape = PictureShape::covering(AvatarSize, 6);
    // A row made anew shows a kept photo at once, else the letter while the photo comes: never
    // an empty square.
    const QPixmap kept = PeerFetcher::shared()->kept(url, PeerContent::Avatar, shape);
    if (!kept.isNull())
        showAvatarPicture(kept);
    else
        showAvatarFallback();
    // A newer thread in the row asks anew, which drops what the row waited for.
    const bool started = PeerFetcher::shared()->picture(
        url, PeerContent::Avatar, shape, m_avatarLabel,
        [this](const QPixmap &picture, const QString &) {
            if (picture.isNull())
                showAvatarFallback();
            else
                showAvatarPicture(picture);
        });
    if (!started)
        showAvatarFallback();
}

void ThreadListItem::showAvatarPicture(const QPixmap &picture)
{
    m_avatarLabel->setText(QString());
    m_avatarLabel->setPixmap(picture);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_fallbackShown = false;
}

void ThreadListItem::showAvatarFallback()
{
    m_fallbackShown = true;
    m_avatarLabel->setPixmap(QPixmap());
    m_avatarLabel->setText(avatarFallbackText());
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    applyAvatarStyle();
}

QString ThreadListItem::avatarFallbackText() const
{
    if (!m_thread)
        return QStringLiteral("澜");
    const QString first = Helpers::firstVisibleCharacter(translatedTitle());
    return first.isEmpty() ? QStringLiteral("澜") : first.toUpper();
}

void ThreadListItem::applyAvatarStyle()
{
    m_avatarLabel->setStyleSheet(
        m_fallbackShown ? QStringLiteral("QLabel { border-radius: 6px; background-color: #06A954; color: #FFFFFF;"
                                         " font-size: 16px; font-weight: 600; border: none; }")
                        : QStringLiteral("QLabel { border-radius: 6px; background-color: transparent; border: none; }"));
}

void ThreadListItem::refreshStyle()
{
    const bool dark = Theme::isDarkTheme();
    // The keyboard's mark reads as a hover ringed in the accent; the open row's look wins over it.
    const bool marked = m_current && !m_selected;
    const char *background = m_selected              ? pick(dark, "#DADADA", "#3A3A3A")
                             : m_hovered || marked ? pick(dark, "#F0F0F0", "#2E2E2E")
                                                     : "transparent";
    // Borders are set in full: the thread panel's sheet hands every widget inside it a right border.
    const QString border = m_selected ? QStringLiteral("border: none; border-left: 3px solid #07C160;")
                           : marked   ? QStringLiteral("border: 1px solid #07C160;")
                                      : QStringLiteral("border: none; border-left: 0px solid transparent;");
    setStyleSheet(QStringLiteral("ThreadListItem { background-color: %1; border-radius: 10px; %2 }")
                      .arg(QLatin1String(background), border));
    m_titleLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 15px; font-weight: 500;"
                                               " background: transparent; border: none; color: %1; }")
                                    .arg(pick(dark, "#191919", "#E5E5E5")));
    m_messageLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 13px; font-weight: 400;"
                                                 " background: transparent; border: none; color: %1; }")
                                      .arg(m_selected ? pick(dark, "#7A7A7A", "#B0B0B0")
                                                      : pick(dark, "#898989", "#9E9E9E")));
    m_timeLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; font-weight: 400;"
                                              " background: transparent; border: none; color: %1; }")
                                   .arg(m_selected ? pick(dark, "#7A7A7A", "#C0C0C0")
                                                   : pick(dark, "#898989", "#7A7A7A")));
    m_pinnedLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; border: none; }")
            .arg(pick(dark, "#7A7A7A", "#A0A0A0")));
    m_mutedLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; border: none; }")
            .arg(pick(dark, "#7A7A7A", "#B2B2B2")));
    applyAvatarStyle();
}

QSize ThreadListItem::sizeHint() const
{
    // The list sizes its items from this: asking for the text's full width would make every
    // row of the list as wide as the longest preview.
    return QSize(minimumSizeHint().width(), RowHeight);
}

void ThreadListItem::mousePressEvent(QMouseEvent *event)
{
    // The list itself never sees the press. Only the left button opens the thread: the right one
    // brings the row's menu, whose entries act on the thread without reading it.
    event->accept();
    if (event->button() == Qt::LeftButton)
        emit clicked();
}

QMenu *ThreadListItem::menu() const
{
    return m_menu;
}

void ThreadListItem::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_thread) {
        QWidget::contextMenuEvent(event);
        return;
    }
    // No loop of its own: the page moves its rows and makes them again while the menu is open. The
    // menu is the window's, so it stays where it opened through all that, and what is chosen there
    // acts on its thread, through the row that shows it then.
    if (m_menu)
        m_menu->close();
    auto *menu = new QMenu(window());
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->addAction(QString());
    menu->addAction(QString());
    holdMenu(menu);
    menu->popup(event->globalPos());
}

void ThreadListItem::takeMenu(ThreadListItem *before)
{
    if (!before || !before->m_menu)
        return;
    QMenu *menu = before->m_menu;
    before->m_menu.clear();
    menu->disconnect(before);
    for (QAction *entry : menu->actions())
        entry->disconnect(before);
    holdMenu(menu);
}

void ThreadListItem::holdMenu(QMenu *menu)
{
    m_menu = menu;
    // Closing the menu hands the pointer back to the row where it stands: that is no hover, or the
    // row would look chosen beside the open one. It is one again once the pointer moves.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        m_hoverHeldBack = true;
        setHovered(false);
    });
    const QList<QAction *> entries = menu->actions();
    connect(entries.at(0), &QAction::triggered, this, &ThreadListItem::toggleTopRequested);
    connect(entries.at(1), &QAction::triggered, this, &ThreadListItem::toggleMuteRequested);
    labelMenu();
}

void ThreadListItem::labelMenu()
{
    // The page decides what a choice does from the thread's flags when it runs: the entries say it.
    if (!m_menu || !m_thread)
        return;
    const QList<QAction *> entries = m_menu->actions();
    entries.at(0)->setText(m_thread->top || m_thread->isPinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶会话"));
    entries.at(1)->setText(m_thread->isMuted ? QStringLiteral("取消免打扰") : QStringLiteral("消息免打扰"));
}

void ThreadListItem::enterEvent(QEnterEvent *event)
{
    if (!m_hoverHeldBack)
        setHovered(true);
    QWidget::enterEvent(event);
}

void ThreadListItem::leaveEvent(QEvent *event)
{
    m_hoverHeldBack = false;
    setHovered(false);
    QWidget::leaveEvent(event);
}

void ThreadListItem::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    refreshStyle();
    update();
}

bool ThreadListItem::event(QEvent *event)
{
    // A row out of view is hidden: it takes the new look when it comes into view, so a switch
    // costs the rows shown, not every row listed.
    if (event->type() == Theme::themeChangeEvent()) {
        m_restyleWhenShown = isHidden();
        if (!m_restyleWhenShown)
            refreshStyle();
    } else if (event->type() == QEvent::Show && std::exchange(m_restyleWhenShown, false)) {
        refreshStyle();
    }
    if (event->type() == QEvent::HoverMove && m_hoverHeldBack) {
        m_hoverHeldBack = false;
        setHovered(true);
    }
    return QWidget::event(event);
}

void ThreadListItem::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // The separator starts under the text column, not under the avatar.
    QPainter painter(this);
    painter.fillRect(QRect(SeparatorStart, height() - 1, width() - SeparatorStart, 1),
                     QColor(Theme::isDarkTheme() ? "#333333" : "#E5E5E5"));
}
