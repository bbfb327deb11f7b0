#pragma once

#include "core/Message.h"

#include <QDateTime>
#include <QString>

// Pieces of the suites of the session's knowledge of each thread, driven without a page.
namespace ThreadSessionFixture {

// A message of thread t-1 without a time, as the broker or a page brings it.
inline Zorvanta::MessagePtr message(const QString &uid, const QString &writer,
                                    const QString &text = QStringLiteral("原文"))
{
    auto m = Zorvanta::MessagePtr::create(uid);
    m->createdAt = QDateTime();
    m->userUid = writer;
    m->threadUid = QStringLiteral("t-1");
    m->setContent(text);
    return m;
}

} // namespace ThreadSessionFixture
