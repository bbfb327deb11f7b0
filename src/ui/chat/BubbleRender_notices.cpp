// Notices, recalls, welcome, queue, robot, FAQ and rating texts.
#include "ui/chat/BubbleRender.h"

#include "core/I18nManager.h"
#include "ui/chat/BubbleCard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

using namespace Zorvanta;
using Output = BubbleRender::Output;

namespace {

using T = MessageType;

// Serves the fixed i18n keys and text taken from a message alike. The result is not escaped here,
// so text from a message must not be put straight into markup.
QString translated(const QString &text)
{
    return I18nManager::instance()->translateServerMessage(text);
}

QString escaped(const QString &text)
{
    return BubbleRender::escapedValue(text);
}

// The sign-in card shows the content but never the title.
Output signInCard(const BubbleRender::Input &input, const QString &content)
{
    // Both stay empty when "extra" is missing or does not parse: fromJson then gives a null
    // document, isObject() is false, and the two rows that depend on them are left out.
    QString address;
    QString place;
    const QJsonDocument extra = QJsonDocument::fromJson(BubbleRender::readText(input.content, "extra").toUtf8());
    if (extra.isObject()) {
        address = BubbleRender::readText(extra.object(), "loginIp");
        place = BubbleRender::readText(extra.object(), "loginLocation");
    }

    QString rows;
    QStringList rowWords;
    // A row's label is the catalogue's, its value the program's own or escaped.
    const auto addRow = [&rows, &rowWords](const QString &label, const QString &value, const QString &shownValue) {
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside a value
        // stays as it is and is not taken for a placeholder.
        rows += QStringLiteral("<tr><td style='color:#7B7B7B; padding:2px 8px 2px 0;'>%1</td><td>%2</td></tr>")
                    .arg(label, shownValue);
        // The words keep the raw value while the table gets the shown one; an escaped value here
        // would put entities into the plain text.
        rowWords << label + QLatin1Char(' ') + value;
    };
    // An invalid creation time gives an empty string. The time row is added even then, unlike the
    // address and place rows.
    const QString time = input.createdAt.isValid()
        ? input.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        : QString();
    addRow(translated(QStringLiteral("i18n.login_time")), time, time);
    if (!address.isEmpty())
        addRow(translated(QStringLiteral("i18n.login_ip")), address, escaped(address));
    if (!place.isEmpty())
        addRow(translated(QStringLiteral("i18n.login_location")), place, escaped(place));

    BubbleCard card;
    card.line(QStringLiteral("font-weight:600; margin-bottom:6px;"))
        .text(QStringLiteral("🔐 %1（").arg(translated(QStringLiteral("i18n.login_notification"))))
        .value(translated(content))
        .text(QStringLiteral("）"));
    // The table and its words are handed over together, one line of words per table row, so a
    // change to the rows has to go through addRow to keep both in step.
    card.block(QStringLiteral("<table style='font-size:13px; color:#555555;'>%1</table>").arg(rows),
               rowWords.join(QLatin1Char('\n')));
    card.line(QStringLiteral("color:#999999; font-size:12px; margin-top:6px;"))
        .value(translated(QStringLiteral("i18n.if_not_you_please_change_password")));
    return card.output();
}

} // namespace

// Picks the shape by what the message holds: the preview when title and content are both empty,
// the sign-in card for type LOGIN in any letter case, a two-line card when title and content
// differ, and otherwise one line with the bell and the title.
Output BubbleRender::renderNotice(const Input &input)
{
    const QString title = readText(input.content, "title");
    const QString content = readText(input.content, "content");
    if (title.isEmpty() && content.isEmpty())
        return plain(input.preview);
    // Tested after the empty check, so a sign-in notice without title and content shows the
    // preview too. One with only a title still becomes a card, with empty content.
    if (readText(input.content, "type").compare(QLatin1String("LOGIN"), Qt::CaseInsensitive) == 0)
        return signInCard(input, content);

    const QString shownTitle = translated(title);
    const QString shownContent = translated(content);
    // Compared after translation: two different keys with the same translated text are shown once,
    // as a single line.
    if (!shownContent.isEmpty() && shownContent != shownTitle) {
        BubbleCard card;
        card.line(QStringLiteral("font-weight:600; margin-bottom:4px;")).text(QStringLiteral("🔔 ")).value(shownTitle);
        card.line(QStringLiteral("color:#666666; font-size:13px;")).value(shownContent);
        return card.output();
    }
    return plain(QStringLiteral("🔔 ") + shownTitle);
}

// The input is ignored, so every recalled message shows the same line and nothing of what it held.
Output BubbleRender::renderRecall(const Input &)
{
    return plain(translated(QStringLiteral("i18n.message.type.recall")));
}

Output BubbleRender::renderWelcome(const Input &input)
{
    const QString content = readText(input.content, "content");
    // A missing "faqs", or one that is not an array, is read as an empty array and leads to the
    // plain greeting instead of a card.
    const QJsonArray faqs = input.content.value(QLatin1String("faqs")).toArray();
    if (faqs.isEmpty())
        return plain(either(content, QStringLiteral("欢迎")));

    BubbleCard card;
    card.line().value(content);
    card.line(QStringLiteral("color:#7B7B7B; font-size:12px; margin-top:6px;")).text(QStringLiteral("常见问题:"));
    // Five entries, not five lines: an entry without a question still takes its place.
    for (qsizetype i = 0; i < qMin<qsizetype>(faqs.size(), 5); ++i) {
        // With seven entries of which the second has no question, indices 0 to 4 are read and four
        // bullets appear; the sixth does not move up. An entry that is not an object is read as an
        // empty one.
        const QString question = readText(faqs.at(i).toObject(), "question");
        if (!question.isEmpty())
            card.line(QStringLiteral("color:#5B7DA8; margin-top:2px;")).text(QStringLiteral("• ")).value(question);
    }
    return card.output();
}

// Tries the sources from the most to the least specific and stops at the first that has something:
// the ready-made content, the numeric position, the estimate text, then a fixed line chosen by
// type.
Output BubbleRender::renderQueue(const Input &input)
{
    const QString content = readText(input.content, "content");
    if (!content.isEmpty())
        return plain(content);
    const int position = readInt(input.content, "position");
    // Positions count from 1. Zero or a negative number is treated as no position, and the
    // estimate or the fixed line takes over.
    if (position >= 1) {
        const int size = readInt(input.content, "queueSize");
        // Position 3, size 12 and 90 seconds give "3/12" and "90秒"; with a size of 0 the first
        // part reads "3/-".
        return plain(QStringLiteral("当前排队位置: %1/%2\n预计等待时间: %3秒")
                         .arg(QString::number(position), size >= 1 ? QString::number(size) : QStringLiteral("-"),
                              QString::number(readInt(input.content, "waitSeconds"))));
    }
    const QString estimate = readText(input.content, "estimatedWaitTime");
    if (!estimate.isEmpty())
        return plain(QStringLiteral("排队中，") + estimate);
    return plain(input.type == T::ROUTING_POOL ? QStringLiteral("正在为您分配客服...") : QStringLiteral("排队中..."));
}

// Shows the answer without its reasoning blocks. When nothing is left to show, the message type
// decides which status line stands in for it.
Output BubbleRender::renderRobotAnswer(const Input &input)
{
    // Reasoning blocks are the model's own notes, not the answer; an unclosed one is kept.
    static const QRegularExpression thinking(QStringLiteral("<think>[\\s\\S]*?</think>"));
    // The choice between answer and preview is made before the reasoning is removed. An answer
    // that is nothing but a closed think block therefore ends at the status lines below, not at
    // the preview.
    QString answer = either(readText(input.content, "answer"), input.preview);
    // The match is lazy and spans line breaks, so two blocks are removed one by one and the text
    // between them stays. The trim afterwards takes away the blank lines a leading block leaves
    // behind.
    answer.remove(thinking);
    answer = answer.trimmed();
    if (!answer.isEmpty())
        return plain(answer);
    // Reached only with no visible answer. Streamed and unstreamed variants share a line, and a
    // type not listed counts as an answer still on its way.
    switch (input.type) {
    case T::ROBOT_CANCEL:
    case T::ROBOT_STREAM_CANCEL:
        return plain(QStringLiteral("回答已取消"));
    case T::ROBOT_UNANSWERED:
    case T::ROBOT_STREAM_UNANSWERED:
        return plain(QStringLiteral("抱歉，我暂时无法回答该问题"));
    case T::ROBOT_ERROR:
    case T::ROBOT_STREAM_ERROR:
        return plain(QStringLiteral("机器人回复出错"));
    default:
        return plain(QStringLiteral("正在思考..."));
    }
}

// Unlike renderRobotAnswer, this neither strips reasoning blocks nor has a status line to fall
// back on.
Output BubbleRender::renderFaqAnswer(const Input &input)
{
    return plain(either(readText(input.content, "answer"), input.preview));
}

Output BubbleRender::renderRating(const Input &)
{
    return plain(QStringLiteral("请对服务进行评价"));
}
