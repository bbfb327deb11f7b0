/*
 * Records API callbacks as text events, fills reply tables and checks expected log lines. The
 * callbacks append to events, which outcomes() filters and settle() polls while the event loop
 * runs.
 */
#include "support/ApiFixture.h"

#include "support/QtMessageCapture.h"

#include <QRegularExpression>
#include <QtTest>

namespace ZvTest {

std::function<void(const QString &)> CallRecorder::error()
{
    // The callback keeps a pointer to this recorder, which must outlive it.
    return [this](const QString &message) { events << QStringLiteral("error ") + message; };
}

int CallRecorder::outcomes() const
{
    // The word must end the event or be followed by a space, so "ok 5" counts but a note "okay"
    // does not.
    static const QRegularExpression callback(QStringLiteral("^(ok|error)( |$)"));
    return int(events.filter(callback).size());
}

bool CallRecorder::settle(int timeoutMs) const
{
    if (!QTest::qWaitFor([this] { return outcomes() >= 1; }, timeoutMs))
        return false;
    // A second callback still gives true, so callers must compare events to reject it.
    QTest::qWait(100);
    return true;
}

void addReplyKindRows(const QList<const char *> &operationNames, const QJsonObject &acceptedReply)
{
    // Columns come before rows, and each row streams its values in this order.
    QTest::addColumn<int>("index");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<int>("kind");
    const HttpReply accepted = HttpReply::json(200, acceptedReply);
    // The HTTP status stays 200, so only the body carries the refusal.
    const HttpReply refused = HttpReply::json(200, QJsonObject{{"code", 500}, {"message", "busy"}});
    for (int i = 0; i < operationNames.size(); ++i) {
        const char *name = operationNames.at(i);
        QTest::addRow("%s accepted", name) << i << accepted << int(ReplyKind::Accepted);
        QTest::addRow("%s refused", name) << i << refused << int(ReplyKind::Refused);
        QTest::addRow("%s transport failure", name)
            << i << HttpReply::closeWithoutAnswer() << int(ReplyKind::TransportFailure);
    }
}

QString firstMissingLogLine(const QString &expected, const QString &category,
                            const QStringList &sinkLines, const QtMessageCapture &capture)
{
    for (const QString &line : expected.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // Case selects the source: "W slow" looks for "slow" in [WARN] sink lines, "w slow" in
        // captured Qt warnings. The text starts at position 2, after the letter and the space.
        const QChar where = line.at(0);
        const QString text = line.mid(2);
        bool found = false;
        if (where == QLatin1Char('d') || where == QLatin1Char('w')) {
            found = capture.contains(where == QLatin1Char('d') ? QtDebugMsg : QtWarningMsg, text);
        } else {
            const QString level = where == QLatin1Char('D')   ? QStringLiteral("[DEBUG]")
                                  : where == QLatin1Char('I') ? QStringLiteral("[INFO]")
                                  : where == QLatin1Char('W') ? QStringLiteral("[WARN]")
                                                              : QStringLiteral("[ERROR]");
            // Sink lines are searched for the HTML-escaped form, the Qt capture for the plain
            // text.
            const QString escaped = text.toHtmlEscaped();
            for (const QString &sinkLine : sinkLines) {
                // Level, category and text must all occur in the same sink line.
                if (sinkLine.contains(level) && sinkLine.contains(QLatin1Char('[') + category + QLatin1Char(']'))
                    && sinkLine.contains(escaped)) {
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            return line;
    }
    // Order and repeats go unchecked: two equal expected entries can match one logged line.
    return QString();
}

} // namespace ZvTest
