#pragma once

#include "core/Message.h"
#include "core/User.h"
#include "ui/chat/MessageBubble.h"
#include "support/ImageBytes.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QImage>
#include <QMap>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace BubbleFixture {

inline QByteArray imageBytes(const QImage &image, const char *format)
{
    const QByteArray bytes = ZvTest::encoded(image, format);
    return bytes;
}

// A picture whose orientation shows: red in its top-left quarter, blue elsewhere.
inline QImage markedImage(const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < size.height() / 2; ++y) {
        for (int x = 0; x < size.width() / 2; ++x)
            image.setPixelColor(x, y, Qt::red);
    }
    return image;
}

inline Zorvanta::UserPtr makeUser(const QString &uid = QStringLiteral("me"))
{
    auto user = Zorvanta::UserPtr::create(uid);
    user->username = QStringLiteral("zhang");
    user->nickname = QStringLiteral("小张");
    return user;
}

inline Zorvanta::MessagePtr makeMessage(Zorvanta::MessageType type, const QString &sender,
                                        const QString &raw = QStringLiteral("hello"))
{
    auto message = Zorvanta::MessagePtr::create();
    message->uid = QStringLiteral("m1");
    message->type = type;
    message->userUid = sender;
    message->userName = sender.isEmpty() ? QString() : QStringLiteral("Name of ") + sender;
    message->setContent(raw);
    return message;
}

// A bubble inside a chat column of a given width, as the chat view places it.
struct Row
{
    std::unique_ptr<QWidget> column = std::make_unique<QWidget>();
    MessageBubble *bubble = nullptr;

    template <typename Bubble = MessageBubble>
    static Row of(const Zorvanta::MessagePtr &message, const Zorvanta::UserPtr &user, int width = 700)
    {
        Row row;
        row.column->resize(width, 400);
        row.bubble = new Bubble(message, user, row.column.get());
        row.bubble->resize(width, row.bubble->sizeHint().height());
        return row;
    }
};

// What a context menu offered, entry text to enabled, in order.
struct MenuSeen
{
    QStringList texts;
    QMap<QString, bool> enabled;
    bool opened = false;
};

// Opens the bubble's context menu; once it shows, records the entries, triggers the entry with
// the given text (none when empty) and closes it; returns once what was chosen has run. The
// click lands in the middle of `under` (the bubble when none), as on the widget the pointer is
// over, and goes up from there.
inline MenuSeen openMenu(MessageBubble *bubble, const QString &trigger = QString(), QWidget *under = nullptr)
{
    MenuSeen seen;
    bool looked = false;
    QTimer::singleShot(0, [&seen, &looked, trigger] {
        looked = true;
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        seen.opened = true;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            seen.texts << action->text();
            seen.enabled.insert(action->text(), action->isEnabled());
            if (action->text() == trigger)
                action->trigger();
        }
        menu->close();
    });
    QWidget *target = under ? under : bubble;
    const QPoint at(target->width() / 2, target->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QCoreApplication::sendEvent(target, &event);
    if (!QTest::qWaitFor([&looked] { return looked; }, 5000))
        return seen;
    // The choice runs on the turn after the menu's.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return seen;
}

} // namespace BubbleFixture
