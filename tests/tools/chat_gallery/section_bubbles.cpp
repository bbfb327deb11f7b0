// Message bubbles: a system row, sent rows with every delivery mark, received rows with an
// avatar and a picture from the local peer, a picture that fails, file cards, a markup
// nickname and fallback letters; then the picture preview after one turn.
#include "tests/tools/chat_gallery/ChatGallery.h"
#include "tests/tools/chat_gallery/RowLayout.h"
#include "tests/tools/gallery/GalleryPictures.h"

#include "core/Theme.h"
#include "support/HttpTestServer.h"
#include "ui/chat/FileMessageBubble.h"
#include "ui/chat/MessageBubble.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

using namespace Zorvanta;

namespace {

// A small landscape: sky, sun, hills.
QImage photo()
{
    QImage image(480, 300, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 300);
    sky.setColorAt(0, QColor("#6FB1FC"));
    sky.setColorAt(1, QColor("#D6ECFF"));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#FFD166"));
    painter.drawEllipse(QPoint(370, 80), 40, 40);
    painter.setBrush(QColor("#52B788"));
    // The box spans x -120 to 340 and y 180 to 440 in a 480 by 300 image, so the left and bottom
    // are cut off and only the top of the ellipse shows, as a hill. The darker hill comes last and
    // covers part of this one.
    painter.drawEllipse(QRect(-120, 180, 460, 260));
    painter.setBrush(QColor("#2D6A4F"));
    painter.drawEllipse(QRect(180, 210, 420, 220));
    return image;
}

// The sections sign in a user with uid "me", so a sender of "me" makes a message of the user's own
// and any other sender a received one. Each message gets a fresh uid, so two rows with the same
// text stay distinct.
MessagePtr message(MessageType type, const QString &sender, const QString &name, const QString &content,
                   MessageStatus status = MessageStatus::SENT)
{
    auto m = MessagePtr::create();
    m->uid = QUuid::createUuid().toString();
    m->type = type;
    m->status = status;
    m->userUid = sender;
    m->userName = name;
    m->setContent(content);
    m->createdAt = QDateTime::currentDateTime().addSecs(-300);
    return m;
}

// A chat column of the page's colour.
struct Column
{
    // Has to stay declared before the layout, whose initializer takes its address. It is the
    // parent of the layout and of each bubble, so they are freed with the column; the list of rows
    // only points at them.
    QWidget widget;
    QVBoxLayout *layout = new QVBoxLayout(&widget);
    QList<MessageBubble *> rows;

    Column()
    {
        widget.setStyleSheet(QStringLiteral("background-color: %1;").arg(Theme::pageBackground()));
        widget.setAttribute(Qt::WA_StyledBackground);
        widget.resize(720, 10);
        layout->setContentsMargins(0, 12, 0, 12);
        layout->setSpacing(0);
    }
    // Rows stand in the order of the calls, top to bottom. The type defaults to a plain bubble;
    // another type has to derive from MessageBubble, since its pointer also goes into the list
    // that settle() checks.
    template <typename Bubble = MessageBubble>
    Bubble *add(const MessagePtr &m, const UserPtr &me)
    {
        auto *bubble = new Bubble(m, me, &widget);
        layout->addWidget(bubble);
        rows << bubble;
        return bubble;
    }
    // Draws the column once `ready` holds and the rows that grew meanwhile are laid out whole.
    bool settle(const Gallery::Context &context, const QString &name, const std::function<bool()> &ready)
    {
        widget.resize(720, layout->sizeHint().height());
        widget.show();
        const bool whole = QTest::qWaitFor([this, &ready] {
            if (!ready())
                return false;
            // Taken again on each poll, because a picture that arrives makes its row ask for more
            // height. With the height set before the wait, the rows could stay squeezed and the
            // check below would keep failing until the 10 seconds are over.
            widget.resize(720, layout->sizeHint().height());
            return ChatGallery::rowsLaidOutWhole(rows);
        }, 10000);
        // On a timeout nothing is saved and the section reports failure, so a half-loaded column
        // never becomes a PNG.
        return whole && context.save(&widget, name);
    }
};

// False while the label is missing or shows text, such as a fallback letter, so it can be polled
// until the picture has replaced the text.
bool showsPicture(QWidget *bubble, const char *label)
{
    auto *found = bubble->findChild<QLabel *>(QLatin1String(label));
    return found && !found->pixmap().isNull();
}

bool renderRows(const Gallery::Context &context)
{
    // Routes are set before the bubbles that need them are made. The messages name these pictures
    // without the /api/ prefix, as in "gallery/avatar.png".
    context.server->route("GET", QStringLiteral("/api/gallery/avatar.png"),
                          ZvTest::HttpReply::raw(200, ChatGallery::avatarPng(QColor("#F7B267"), QColor("#F25C54")), "image/png"));
    context.server->route("GET", QStringLiteral("/api/gallery/photo.png"),
                          ZvTest::HttpReply::raw(200, ChatGallery::pngBytes(photo()), "image/png"));
    auto me = UserPtr::create(QStringLiteral("me"));
    me->nickname = QStringLiteral("小张");
    me->avatar = QStringLiteral("gallery/avatar.png");

    Column column;
    column.add(message(MessageType::SYSTEM, "sys", "", QStringLiteral("客服已接入会话")), me);
    MessagePtr alice = message(MessageType::TEXT, "alice", "Alice", QStringLiteral("您好，我的订单一直没有发货，能帮忙查一下吗？"));
    alice->userAvatar = QStringLiteral("gallery/avatar.png");
    MessageBubble *first = column.add(alice, me);
    // A face that never comes: the letter stands meanwhile.
    context.server->route("GET", QStringLiteral("/api/gallery/stalled.png"),
                          ZvTest::HttpReply::raw(200, ChatGallery::avatarPng(QColor("#8AB17D"), QColor("#2A9D8F")),
                                                 "image/png")
                              .held());
    MessagePtr carol = message(MessageType::TEXT, "carol", "Carol", QStringLiteral("头像还在路上，先显示名字的首字母"));
    carol->userAvatar = QStringLiteral("gallery/stalled.png");
    MessageBubble *stalled = column.add(carol, me);
    const QList<QPair<MessageStatus, QString>> marks = {
        {MessageStatus::SENDING, QStringLiteral("正在发送")},
        {MessageStatus::SENT, QStringLiteral("已发送")},
        {MessageStatus::DELIVERED, QStringLiteral("已送达，稍等我查一下物流信息")},
        {MessageStatus::READ, QStringLiteral("已读")},
        {MessageStatus::FAILED, QStringLiteral("发送失败")},
    };
    MessageBubble *own = nullptr;
    // After the loop this points at the last row, the failed one. The wait below checks the avatar
    // of that row alone among the five.
    for (const auto &mark : marks)
        own = column.add(message(MessageType::TEXT, "me", "小张", mark.second, mark.first), me);
    auto picture = message(MessageType::IMAGE, "alice", "Alice", QStringLiteral(R"({"url":"gallery/photo.png"})"));
    picture->userAvatar = QStringLiteral("gallery/avatar.png");
    MessageBubble *image = column.add(picture, me);
    // This function sets no route for this picture, so the load fails and the row ends with the
    // failure text the wait looks for.
    MessageBubble *missing =
        column.add(message(MessageType::IMAGE, "bob", "Bob", QStringLiteral(R"({"url":"gallery/missing.png"})")), me);
    column.add(message(MessageType::TEXT, "x", "<b>x</b>", QStringLiteral("<i>not italic</i>")), me);
    column.add(message(MessageType::TEXT, "e", "😀 emoji", QStringLiteral("名字以表情开头")), me);
    column.add(message(MessageType::TEXT, "robot", "robot", QStringLiteral("i18n.message.type.recall")), me);
    // Pasted JSON shows as typed.
    column.add(message(MessageType::TEXT, "me", "小张", QStringLiteral(R"({"code":500,"msg":"timeout"})")), me);
    column.add(message(MessageType::TEXT, "alice", "Alice", QStringLiteral(R"({"title":"hello","text":"json?"})")), me);

    // Each condition is an end state: two avatars and one picture loaded, the held avatar still
    // showing the "C" of Carol, and the missing picture replaced by its failure text. Both texts
    // are compared whole, so a change of wording in the bubble makes this wait run out and the
    // section fail.
    return column.settle(context, QStringLiteral("bubbles_rows"), [first, own, image, missing, stalled] {
        return showsPicture(first, "avatarLabel") && showsPicture(own, "avatarLabel")
            && stalled->findChild<QLabel *>(QStringLiteral("avatarLabel"))->text() == QStringLiteral("C")
            && showsPicture(image, "contentLabel")
            && missing->findChild<QLabel *>(QStringLiteral("contentLabel"))->text() == QStringLiteral("[图片加载失败]");
    });
}

bool renderFileCards(const Gallery::Context &context)
{
    auto me = UserPtr::create(QStringLiteral("me"));
    me->nickname = QStringLiteral("小张");
    const QString base = context.server->baseUrl();
    Column column;
    // The four cards go from a link without a name, through a full set of fields and a name alone,
    // to an empty object. In this first one the percent-encoded name also holds what
    // QString::arg() reads as place markers, %8 and %91. One arg() call replaces just the lowest,
    // %1, so the name survives; a second call would overwrite %8.
    column.add<FileMessageBubble>(
        message(MessageType::FILE, "alice", "Alice",
                QStringLiteral(R"({"url":"%1files/%E6%8A%A5%E5%91%8A.pdf?sig=1","size":2048})").arg(base)),
        me);
    column.add<FileMessageBubble>(
        message(MessageType::FILE, "me", "小张",
                QStringLiteral(R"({"name":"季度汇报.pptx","url":"files/q.pptx","size":5347737})")),
        me);
    column.add<FileMessageBubble>(message(MessageType::FILE, "bob", "Bob", QStringLiteral(R"({"name":"notes.txt"})")),
                                  me);
    column.add<FileMessageBubble>(message(MessageType::FILE, "bob", "Bob", QStringLiteral("{}")), me);
    // No picture is awaited here, so the wait is for the layout alone.
    return column.settle(context, QStringLiteral("bubbles_file_cards"), [] { return true; });
}

bool renderPreview(const Gallery::Context &context)
{
    // Set here too, so that this drawing does not depend on renderRows() having run.
    context.server->route("GET", QStringLiteral("/api/gallery/photo.png"),
                          ZvTest::HttpReply::raw(200, ChatGallery::pngBytes(photo()), "image/png"));
    auto me = UserPtr::create(QStringLiteral("me"));
    Column column;
    MessageBubble *bubble = column.add(
        message(MessageType::IMAGE, "me", "小张", QStringLiteral(R"({"url":"gallery/photo.png"})")), me);
    column.widget.show();
    // The click further down is meant for a loaded picture, so the wait comes first; it also
    // proves that the content label exists before it is used without a check.
    if (!QTest::qWaitFor([bubble] { return showsPicture(bubble, "contentLabel"); }, 5000))
        return false;

    bool saved = false;
    bool done = false;
    // Queued before the click, so it runs on a later turn of the event loop, when the dialog is
    // up. It writes to locals by reference, which holds because the wait at the end keeps this
    // function from returning while the callback runs.
    QTimer::singleShot(0, [&saved, &done, &context] {
        // Sets the flag on every way out, the early returns included, so the outer wait ends at
        // once instead of lasting its full 10 seconds.
        const auto finish = qScopeGuard([&done] { done = true; });
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // The picture is decoded off the window's thread: it comes a few turns later.
        auto *area = dialog->findChild<QScrollArea *>();
        auto *shown = area ? qobject_cast<QLabel *>(area->widget()) : nullptr;
        if (!shown || !QTest::qWaitFor([shown] { return !shown->pixmap().isNull(); }, 5000)) {
            // Closed on failure too, so that no modal dialog is left open over what is drawn next.
            dialog->reject();
            return;
        }
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("旋转"))
                button->click();
        }
        saved = context.save(dialog, QStringLiteral("bubbles_preview_turned"));
        dialog->reject();
    });
    auto *content = bubble->findChild<QLabel *>(QStringLiteral("contentLabel"));
    QTest::mouseClick(content, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The preview opens without a loop of its own: it is drawn on the next turns.
    QTest::qWaitFor([&done] { return done; }, 10000);
    // The result of the wait is not needed: on a timeout, a missing dialog or a picture that did
    // not load, this is still false.
    return saved;
}

bool renderBubbles(const Gallery::Context &context)
{
    // Stops at the first drawing that fails, so the later PNGs are not written in that run.
    return renderRows(context) && renderFileCards(context) && renderPreview(context);
}

} // namespace

ZV_GALLERY_SECTION("bubbles", renderBubbles);
