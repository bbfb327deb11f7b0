/*
 * Turns a file message into a card with a suffix badge, the file's name, a size line and, when
 * there is a URL, buttons to copy it or download the file. The constructor builds the card once
 * inside the bubble made by the base class and hides the base's text label. Colours are kept apart
 * from construction: applyCardColours styles the finished parts, then runs again on every theme
 * change. A download first asks for a path and then hands the transfer to the shared PeerFetcher.
 */
#include "ui/chat/FileMessageBubble.h"

#include "core/FileDialogs.h"
#include "core/Helpers.h"
#include "core/Theme.h"
#include "ui/chat/BubbleRender.h"
#include "ui/chat/BubbleWidget.h"
#include "ui/chat/PeerTextLabel.h"
#include "ui/common/PeerFetcher.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

// The pixmap, the painted square and the label all take this side, so the badge is neither cut nor
// padded.
constexpr int BadgeSide = 40;

const QString UnknownFile = QStringLiteral("未知文件");
// The nearest grey that reads on the bubble's fill.
QString readableGrey(bool sent)
{
    // In the dark theme both sides of the chat share one grey; sent matters only in the light
    // theme.
    return Theme::isDarkTheme() ? QStringLiteral("#B6B6B6") : sent ? QStringLiteral("#777777") : QStringLiteral("#8C8C8C");
}

QString greyLine(bool sent)
{
    return QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(readableGrey(sent));
}

// The buttons' text reads 4.5:1 on the fill and on the hover ground; in the dark the hover
// darkens the fill rather than laying a light block on it.
QString linkButtonStyle(bool sent)
{
    const bool dark = Theme::isDarkTheme();
    // The reverse of readableGrey: here sent changes the ink only in the dark theme, and the light
    // theme uses one ink for both sides.
    const QString ink = dark ? (sent ? QStringLiteral("#E5E5E5") : QStringLiteral("#B6B6B6")) : QStringLiteral("#595959");
    return QStringLiteral("QPushButton { background: transparent; border: none; color: %1; font-size: 12px;"
                          " padding: 4px 8px; border-radius: 4px; }"
                          "QPushButton:hover { background: %2; }")
        .arg(ink, dark ? QStringLiteral("rgba(0, 0, 0, 0.25)") : QStringLiteral("#F0F0F0"));
}

// The text after the last dot, lower-cased; empty without a dot.
QString suffixOf(const QString &fileName)
{
    // Only the last dot counts: "a.tar.gz" gives "gz" and ".profile" gives "profile". A name
    // ending in a dot gives an empty suffix, the same as a name with no dot.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

// Draws the badge from the file name alone. Its colours do not depend on the theme, so
// applyCardColours has no need to redraw it.
QPixmap badgePixmap(const QString &fileName)
{
    QPixmap pixmap(BadgeSide, BadgeSide);
    // A new pixmap's content is undefined until filled. Transparent keeps the bubble's fill
    // visible outside the rounded corners.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(FileMessageBubble::badgeColor(fileName));
    painter.drawRoundedRect(QRectF(0, 0, BadgeSide, BadgeSide), 6, 6);

    const QString text = FileMessageBubble::badgeText(fileName);
    QFont font = painter.font();
    font.setWeight(QFont::Bold);
    font.setPixelSize(FileMessageBubble::badgePixelSize(fileName));
    painter.setFont(font);
    // The pen was switched off so that the square has no outline; text is drawn with the pen, so
    // it needs one again.
    painter.setPen(QPen(Qt::white, 1.0));
    painter.drawText(QRect(0, 0, BadgeSide, BadgeSide), Qt::AlignCenter, text);
    return pixmap;
}

// Leaves the button without a sheet of its own; applyCardColours supplies it, at the first build
// and after each theme change.
QPushButton *linkButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

FileMessageBubble::FileMessageBubble(const MessagePtr &message, const UserPtr &currentUser, QWidget *parent)
    : MessageBubble(message, currentUser, parent)
{
    setupFileCard();
}

// The suffix arrives in lower case, so "REPORT.PDF" matches "pdf". Prefix tests cover the longer
// forms, such as docx, pptx and xlsx. An empty or unlisted suffix gets the final grey.
QColor FileMessageBubble::badgeColor(const QString &fileName)
{
    const QString suffix = suffixOf(fileName);
    const auto is = [&suffix](const char *word) { return suffix == QLatin1String(word); };
    const auto startsWith = [&suffix](const char *word) { return suffix.startsWith(QLatin1String(word)); };
    if (is("pdf"))
        return QColor(0xF5, 0x22, 0x2D);
    if (startsWith("doc") || is("rtf") || is("txt"))
        return QColor(0x18, 0x90, 0xFF);
    if (startsWith("ppt") || is("key"))
        return QColor(0xFA, 0x8C, 0x16);
    if (startsWith("xls") || is("csv"))
        return QColor(0x52, 0xC4, 0x1A);
    if (is("rar") || is("zip") || is("7z"))
        return QColor(0x07, 0xC1, 0x60);
    return QColor(0x8C, 0x8C, 0x8C);
}

// Works together with badgePixelSize: "a.pdf" gives "PDF" at 12 pixels, "a.json" gives "JSON" at
// 10, and a name without a suffix gives "FILE" at 12.
QString FileMessageBubble::badgeText(const QString &fileName)
{
    const QString suffix = suffixOf(fileName);
    return suffix.isEmpty() ? QStringLiteral("FILE") : Helpers::leftCharacterSafe(suffix.toUpper(), 4);
}

int FileMessageBubble::badgePixelSize(const QString &fileName)
{
    // A four-letter suffix gets the smaller type; "FILE" stands for no suffix and does not.
    return !suffixOf(fileName).isEmpty() && badgeText(fileName).size() == 4 ? 10 : 12;
}

// Prefers the given name, then the last path segment of the URL, then UnknownFile, so the result
// is never empty.
QString FileMessageBubble::displayName(const QString &name, const QString &url)
{
    if (!name.isEmpty())
        return name;
    if (!url.isEmpty()) {
        // The query and fragment go first, so a slash or dot inside them cannot pass for part of
        // the name. "/f/a%20b.pdf?x=1" becomes "/f/a%20b.pdf", its last segment is "a%20b.pdf",
        // and the result is "a b.pdf". Decoding comes after the split, so an encoded "%2F" does
        // not divide a segment.
        const QString path = url.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty()) {
            const QString decoded = QUrl::fromPercentEncoding(parts.last().toUtf8());
            if (!decoded.isEmpty())
                return decoded;
        }
    }
    return UnknownFile;
}

// Meant to run once, from the constructor: each call would insert another card.
void FileMessageBubble::setupFileCard()
{
    // Without all three base parts there is nowhere to put the card, so the bubble is left as the
    // base made it.
    if (!m_contentLabel || !m_bubbleWidget || !m_bubbleLayout)
        return;

    // A missing message is read as an empty object, so the steps below need no null check of their
    // own.
    const QJsonObject content = m_message ? BubbleRender::contentObject(*m_message) : QJsonObject();
    // Read before the name, which may have to be derived from it.
    const QString url = BubbleRender::readText(content, "url");
    const QString name = displayName(
        BubbleRender::either(BubbleRender::readText(content, "name"), BubbleRender::readText(content, "filename")),
        url);
    const qint64 size = BubbleRender::readSize(content.value(QLatin1String("size")));

    auto *card = new QWidget(m_bubbleWidget);
    card->setObjectName(QStringLiteral("fileCard"));
    card->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(8, 8, 8, 8);
    cardLayout->setSpacing(6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    cardLayout->addLayout(row);

    auto *badge = new QLabel(card);
    badge->setObjectName(QStringLiteral("fileBadge"));
    badge->setFixedSize(BadgeSide, BadgeSide);
    // Takes the whole name rather than the label's shortened text, so the badge does not depend on
    // how the name is cut.
    badge->setPixmap(badgePixmap(name));
    row->addWidget(badge, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *nameLabel = new PeerTextLabel(card);
    // Bounded as a bubble's text is, but cut in its middle, so the extension stays.
    nameLabel->setText(BubbleRender::breakable(Helpers::elideFileName(name, BubbleRender::ShownTextUnits)));
    nameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    nameLabel->setTextFormat(Qt::PlainText);
    nameLabel->setWordWrap(true);
    nameLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fileName = nameLabel;
    texts->addWidget(nameLabel);
    // A positive size is shown formatted. With only a URL, the line points to the download button
    // instead; with neither, there is no line and m_fileSize is not set.
    if (size > 0 || !url.isEmpty()) {
        auto *sizeLabel = new QLabel(size > 0 ? formatFileSize(size) : QStringLiteral("点击底部按钮下载"), card);
        sizeLabel->setObjectName(QStringLiteral("fileSizeLabel"));
        m_fileSize = sizeLabel;
        texts->addWidget(sizeLabel);
    }
    row->addLayout(texts, 1);

    // Copying and downloading both need the URL, so without one the rule and the buttons are left
    // out.
    if (!url.isEmpty()) {
        auto *line = new QFrame(card);
        line->setFrameShape(QFrame::HLine);
        m_fileRule = line;
        cardLayout->addWidget(line);

        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch();
        QPushButton *copyButton = linkButton(QStringLiteral("复制链接"), card);
        QPushButton *downloadButton = linkButton(QStringLiteral("下载"), card);
        m_copyButton = copyButton;
        m_downloadButton = downloadButton;
        buttons->addWidget(copyButton);
        buttons->addWidget(downloadButton);
        cardLayout->addLayout(buttons);

        // The lambdas keep their own copies of the strings, which outlive this method. The
        // clipboard gets the URL as received, and the download gets the full name, not the
        // shortened one on the label.
        connect(copyButton, &QPushButton::clicked, this, [url] { QApplication::clipboard()->setText(url); });
        connect(downloadButton, &QPushButton::clicked, this, [this, url, name] { downloadFile(url, name); });
    }

    // Has to follow the creation of the parts, since it styles only those already stored in
    // members.
    applyCardColours();
    // Hidden rather than deleted, because m_contentLabel still points to it. The card then takes
    // the first place in the bubble's layout.
    m_contentLabel->hide();
    m_bubbleLayout->insertWidget(0, card);
}

bool FileMessageBubble::event(QEvent *event)
{
    // After the base has turned the fill to the new theme's.
    const bool handled = MessageBubble::event(event);
    // Other events leave the sheets alone. The base's answer is returned unchanged, as recolouring
    // does not consume the event.
    if (event->type() == Theme::themeChangeEvent())
        applyCardColours();
    return handled;
}

// Can be repeated at any time, as each call replaces the sheets whole. Every part is tested first,
// because the size line, the rule and the buttons exist only for some messages.
void FileMessageBubble::applyCardColours()
{
    if (m_fileName)
        m_fileName->setStyleSheet(QStringLiteral("color: %1; font-size: 14px; font-weight: 500; background: transparent;")
                                      .arg(Theme::primaryTextColor()));
    if (m_fileSize)
        m_fileSize->setStyleSheet(greyLine(isSent()));
    // A faint rule on the card, whichever theme drew it.
    if (m_fileRule)
        m_fileRule->setStyleSheet(QStringLiteral("color: %1;")
                                      .arg(QLatin1String(Theme::isDarkTheme() ? Theme::DarkColors::divider : "#F0F0F0")));
    for (QPushButton *button : {m_copyButton, m_downloadButton}) {
        if (button)
            button->setStyleSheet(linkButtonStyle(isSent()));
    }
}

void FileMessageBubble::downloadFile(const QString &url, const QString &fileName)
{
    // Becomes null if the bubble is destroyed while the save dialog is open, so it is tested
    // before this object is used again. An empty path means that no file was chosen.
    const QPointer<FileMessageBubble> self(this);
    const QString path = prompts().saveFileName(this, QStringLiteral("保存文件"),
                                                proposedSaveName(fileName, UnknownFile), QString());
    // The dialog stays open when the view drops the card; a path chosen after that is dropped,
    // as the card's download would have been.
    if (!self || path.isEmpty())
        return;
    // Streamed to the chosen path, which only a complete download replaces; a bubble that goes
    // abandons its download.
    PeerFetcher::shared()->saveFile(url, path, this, [path](const QString &error) {
        // An empty error means the file was saved. The callback holds its own copy of the path and
        // uses nothing of the bubble.
        if (error.isEmpty())
            FileDialogs::savedTo(path);
    });
}
