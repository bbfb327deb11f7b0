#pragma once

#include "core/Thread.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace Zorvanta {

// One page of threads. A default-constructed value is the empty page.
class ThreadPageResult
{
public:
    QList<ThreadPtr> threads;
    int totalElements = 0;
    int totalPages = 0;
    int number = 0;
    bool first = true;
    bool last = false;
    bool empty = true;

    // Set when the service refused the query, so "no threads" can be told from a refusal.
    bool failed = false;
    QString errorMessage;
};

} // namespace Zorvanta

Q_DECLARE_METATYPE(Zorvanta::ThreadPageResult)
