// The frame of a rendering: content object, reading rules, dispatch and the finish.
#include "ui/chat/BubbleRender.h"

#include "core/Helpers.h"
#include "core/I18nManager.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <array>
#include <cmath>
#include <limits>

using namespace Zorvanta;
using Group = BubbleRender::Group;

namespace {

using T = MessageType;

// One row of the list below, which pairs a message type with the group that renders it.
struct Member
{
    T type;
    Group group;
};

// Every type not listed here renders as text.
constexpr Member Members[] = {
    {T::IMAGE, Group::Image},
    {T::FILE, Group::File},
    {T::VIDEO, Group::Video},
    {T::VOICE, Group::Voice}, {T::AUDIO, Group::Voice},
    {T::LOCATION, Group::Location},
    {T::PHONE_NUMBER, Group::ContactDetail}, {T::EMAILL_ADDRESS, Group::ContactDetail},
    {T::WECHAT_NUMBER, Group::ContactDetail},

    {T::NOTICE, Group::Notice}, {T::SYSTEM, Group::Notice},
    {T::NOTIFICATION_AGENT_REPLY_TIMEOUT, Group::Notice}, {T::NOTIFICATION_RATE_SUBMITTED, Group::Notice},
    {T::RECALL, Group::Recall},
    {T::WELCOME, Group::Welcome},
    {T::QUEUE, Group::Queue}, {T::QUEUE_UPDATE, Group::Queue}, {T::QUEUE_ACCEPT, Group::Queue},
    {T::ROUTING_POOL, Group::Queue},
    {T::ROBOT, Group::RobotAnswer}, {T::ROBOT_STREAM, Group::RobotAnswer},
    {T::ROBOT_CANCEL, Group::RobotAnswer}, {T::ROBOT_UNANSWERED, Group::RobotAnswer},
    {T::ROBOT_ERROR, Group::RobotAnswer}, {T::ROBOT_STREAM_START, Group::RobotAnswer},
    {T::ROBOT_STREAM_END, Group::RobotAnswer}, {T::ROBOT_STREAM_CANCEL, Group::RobotAnswer},
    {T::ROBOT_STREAM_UNANSWERED, Group::RobotAnswer}, {T::ROBOT_STREAM_ERROR, Group::RobotAnswer},
    {T::FAQ_ANSWER, Group::FaqAnswer},
    {T::RATE, Group::Rating}, {T::RATE_INVITE, Group::Rating},

    {T::TRANSFER, Group::Transfer}, {T::TRANSFER_ACCEPT, Group::Transfer},
    {T::TRANSFER_REJECT, Group::Transfer}, {T::TRANSFER_TIMEOUT, Group::Transfer},
    {T::TRANSFER_CANCEL, Group::Transfer},
    {T::INVITE, Group::Invitation}, {T::INVITE_ACCEPT, Group::Invitation},
    {T::INVITE_REJECT, Group::Invitation}, {T::INVITE_TIMEOUT, Group::Invitation},
    {T::INVITE_CANCEL, Group::Invitation}, {T::INVITE_EXIT, Group::Invitation},
    {T::INVITE_REMOVE, Group::Invitation},
    {T::INVITE_AUDIO, Group::CallInvitation}, {T::INVITE_AUDIO_ACCEPT, Group::CallInvitation},
    {T::INVITE_AUDIO_REJECT, Group::CallInvitation}, {T::INVITE_AUDIO_CANCEL, Group::CallInvitation},
    {T::INVITE_AUDIO_TIMEOUT, Group::CallInvitation}, {T::INVITE_VIDEO, Group::CallInvitation},
    {T::INVITE_VIDEO_ACCEPT, Group::CallInvitation}, {T::INVITE_VIDEO_REJECT, Group::CallInvitation},
    {T::INVITE_VIDEO_CANCEL, Group::CallInvitation}, {T::INVITE_VIDEO_TIMEOUT, Group::CallInvitation},
    {T::WEBRTC_AUDIO, Group::CallRecord}, {T::WEBRTC_VIDEO, Group::CallRecord},

    {T::ARTICLE, Group::Article},
    {T::LINK, Group::Link},
    {T::GOODS, Group::Goods},
    {T::ORDER, Group::Order},
    {T::LEAVE_MSG, Group::LeftMessage}, {T::LEAVE_MSG_SUBMIT, Group::LeftMessage},
    {T::QUOTATION, Group::Quotation},
    {T::PREFORM, Group::Form}, {T::FORM, Group::Form},
    {T::THREAD, Group::ThreadCard},
    {T::TICKET, Group::Ticket}, {T::TICKET_SUBMIT, Group::Ticket},
    {T::EMAIL, Group::Email},
    {T::FORWARD, Group::ForwardedRecords},
};

using Table = std::array<Group, Message::MessageTypeCount>;

// Turns the list into an array indexed by the type's number, so a lookup needs no search. The fill
// comes first: it gives unlisted types their text group, and the loop then overwrites the listed
// ones. The index is not checked here, so a listed type must have a number below MessageTypeCount.
Table buildTable()
{
    Table table;
    table.fill(Group::Text);
    for (const Member &member : Members)
        table[std::size_t(member.type)] = member.group;
    return table;
}

} // namespace

BubbleRender::Output BubbleRender::render(const Message &message)
{
    // The group is settled before anything is parsed, because it decides whether the content
    // object is needed at all. Input for the text group therefore has an empty content object and
    // unreadable left false.
    const Group group = groupOf(message.type);
    Input input;
    input.preview = message.getContentString();
    // A text is shown from its preview alone: a huge one is neither parsed nor copied again.
    if (group != Group::Text)
        input.content = contentObject(message, &input.unreadable);
    input.type = message.type;
    input.createdAt = message.createdAt;
    return finish(renderGroup(group, input));
}

// Tries the raw content first and falls back to the record when it does not parse or is not an
// object. The flag is written only on the fallback path, so the caller must set it to false
// beforehand. Raw content of "[1,2]" parses but is an array, which sets it to true; blank raw
// content sets it to false, since nothing was sent that could not be read.
QJsonObject BubbleRender::contentObject(const Message &message, bool *unreadable)
{
    const QJsonDocument document = QJsonDocument::fromJson(message.rawContent.toUtf8());
    if (!document.isNull() && document.isObject())
        return document.object();
    if (unreadable)
        *unreadable = !message.rawContent.trimmed().isEmpty();
    return message.content.toJson();
}

Group BubbleRender::groupOf(MessageType type)
{
    // Built on the first call and shared by later ones.
    static const Table table = buildTable();
    const int value = int(type);
    // The range is checked on the signed value, before the cast: -1 as std::size_t would be a huge
    // index.
    if (value < 0 || value >= Message::MessageTypeCount)
        return Group::Text;
    return table[std::size_t(value)];
}

BubbleRender::Output BubbleRender::renderGroup(Group group, const Input &input)
{
    // There is no default label, so a compiler can warn when a new group has no case. The return
    // after the switch covers a value outside the enum.
    switch (group) {
    case Group::Text: return renderText(input);
    case Group::Image: return renderImage(input);
    case Group::File: return renderFile(input);
    case Group::Video: return renderVideo(input);
    case Group::Voice: return renderVoice(input);
    case Group::Location: return renderLocation(input);
    case Group::ContactDetail: return renderContactDetail(input);
    case Group::Notice: return renderNotice(input);
    case Group::Recall: return renderRecall(input);
    case Group::Welcome: return renderWelcome(input);
    case Group::Queue: return renderQueue(input);
    case Group::RobotAnswer: return renderRobotAnswer(input);
    case Group::FaqAnswer: return renderFaqAnswer(input);
    case Group::Rating: return renderRating(input);
    case Group::Transfer: return renderTransfer(input);
    case Group::Invitation: return renderInvitation(input);
    case Group::CallInvitation: return renderCallInvitation(input);
    case Group::CallRecord: return renderCallRecord(input);
    case Group::Article: return renderArticle(input);
    case Group::Link: return renderLink(input);
    case Group::Goods: return renderGoods(input);
    case Group::Order: return renderOrder(input);
    case Group::LeftMessage: return renderLeftMessage(input);
    case Group::Quotation: return renderQuotation(input);
    case Group::Form: return renderForm(input);
    case Group::ThreadCard: return renderThreadCard(input);
    case Group::Ticket: return renderTicket(input);
    case Group::Email: return renderEmail(input);
    case Group::ForwardedRecords: return renderForwardedRecords(input);
    }
    return renderText(input);
}

BubbleRender::Output BubbleRender::finish(Output output)
{
    if (output.format != Qt::PlainText)
        return output;
    // Translation comes before the bound, so the lookup gets the whole key and the translated text
    // is what gets cut. The words are translated too but never cut, because copying and searching
    // need them whole.
    if (output.text.startsWith(QLatin1String("i18n.")))
        output.text = I18nManager::instance()->translateServerMessage(output.text);
    if (output.words.startsWith(QLatin1String("i18n.")))
        output.words = I18nManager::instance()->translateServerMessage(output.words);
    // A word-wrapped label lays its whole text out at every resize: a huge text would freeze
    // the window. Copy, quote and forward read the message, not the label.
    output.text = shown(output.text);
    return output;
}

// Spends one budget of units across the items. If the bound were 10 and the items had 6, 6 and 1
// units, the first would leave 4, the second would be cut to fit 4 and take the budget to -2, and
// the third would be replaced by "…", which ends the list.
QStringList BubbleRender::boundedList(const QStringList &items)
{
    QStringList shown;
    qsizetype left = ShownTextUnits;
    for (const QString &item : items) {
        if (left <= 0 || shown.size() == ShownListItems) {
            shown << QStringLiteral("…");
            break;
        }
        shown << Helpers::elideCharacterSafe(item, int(left), QStringLiteral("…"));
        // The item's full size is taken off, even when it was cut, so a cut item always ends the
        // budget. Counting an empty item as one keeps the budget shrinking.
        left -= qMax<qsizetype>(1, item.size());
    }
    return shown;
}

// Splits the text at the places where a line may break and adds marks only inside the runs that
// are too long. Text no longer than one run's limit cannot hold such a run and is returned at
// once.
QString BubbleRender::breakable(const QString &text)
{
    if (text.size() <= LongRunUnits)
        return text;
    QString out;
    QTextBoundaryFinder words(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    // Each boundary closes one run, and -1 means that the end of the text has been passed.
    for (qsizetype end = words.toNextBoundary(); end != -1; end = words.toNextBoundary()) {
        const QStringView run = QStringView(text).mid(start, end - start);
        start = end;
        // The spaces that end a run may hang past the line's end.
        qsizetype last = run.size();
        // Only the part before the trailing spaces counts: 16 letters and a space make a run of 17
        // units, but last is 16, so the run is copied unchanged.
        while (last > 0 && run.at(last - 1).isSpace())
            --last;
        if (last <= LongRunUnits) {
            out += run;
            continue;
        }
        // After whole characters only.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, run);
        qsizetype from = 0;
        for (qsizetype to = characters.toNextBoundary(); to != -1; to = characters.toNextBoundary()) {
            // For a word of 20 letters and a space, marks follow letters 1 to 19. None follows the
            // 20th, where to equals last, because the line can already break after the space.
            out += run.mid(from, to - from);
            if (to < last)
                out += BreakMark;
            from = to;
        }
    }
    return out;
}

// Takes its argument by value, so the caller's string stays as it was. A label's selection can
// hold Unicode paragraph and line separators and no-break spaces, which would paste badly as plain
// text.
QString BubbleRender::copiedSelection(QString selected)
{
    selected.remove(BreakMark);
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    selected.replace(QChar::LineSeparator, QLatin1Char('\n'));
    selected.replace(QChar::Nbsp, QLatin1Char(' '));
    return selected;
}

QString BubbleRender::shown(const QString &text)
{
    // Bounding first keeps the break marks from using up the limit and spares the boundary search
    // a huge text.
    return breakable(bounded(text));
}

QString BubbleRender::escapedValue(const QString &text)
{
    return shown(text).toHtmlEscaped();
}

QString BubbleRender::typedValue(const QString &text)
{
    // The value goes in through a single arg() call, so a "%1" typed by the peer is shown as
    // typed.
    return QStringLiteral("<span style='white-space:pre-wrap;'>%1</span>").arg(escapedValue(text));
}

QString BubbleRender::shownName(const QString &name)
{
    // Hidden characters go first, so the translation gets the name without them, and the bound
    // applies to the translated result.
    return bounded(I18nManager::translateDisplayName(Helpers::withoutHiddenCharacters(name)));
}

QString BubbleRender::shownThreadTitle(const Zorvanta::Thread &thread)
{
    // The nickname is tested after cleaning, so one made only of hidden characters gives way to
    // the title.
    const QString nickname = shownName(thread.userNickname);
    return nickname.isEmpty() ? shownName(thread.title) : nickname;
}

QString BubbleRender::readText(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A missing key and a value of another kind both end up empty: the number 42 is not turned
    // into "42".
    return value.isString() ? value.toString() : QString();
}

int BubbleRender::readInt(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested while the value is still a double, because converting one that does not
    // fit int is undefined. So 3.0 gives 3, while 3.5 and 3000000000 give 0.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < double(std::numeric_limits<int>::min())
        || number > double(std::numeric_limits<int>::max()))
        return 0;
    return int(number);
}

double BubbleRender::readNumber(const QJsonObject &object, const char *key, double fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // The fallback also replaces a number sent as a string, such as "12".
    return value.isDouble() ? value.toDouble() : fallback;
}

qint64 BubbleRender::readSize(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const qint64 bytes = value.toString().toLongLong(&ok, 10);
        // The whole string must be a number that fits: "1024" gives 1024, while "1.5 MB" and a
        // value beyond 64 bits give 0.
        return ok ? bytes : 0;
    }
    if (!value.isDouble())
        return 0;
    // Whole numbers that JSON keeps as integers are exact; a double out of range would be
    // an undefined conversion.
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    // The minimum serves as the sign that toInteger() found no exact whole number. A value such as
    // 1536.7 then takes the path below and is truncated to 1536.
    if (whole != std::numeric_limits<qint64>::min())
        return whole;
    const double number = value.toDouble();
    // The limits lie just inside the 64-bit range, which ends near 9.22e18, so the cast below is
    // defined.
    if (!std::isfinite(number) || number >= 9.2e18 || number <= -9.2e18)
        return 0;
    return qint64(number);
}

QString BubbleRender::either(const QString &a, const QString &b)
{
    return a.isEmpty() ? b : a;
}

QString BubbleRender::either(const QString &a, const QString &b, const QString &c)
{
    // The inner call picks between b and c, so the order of preference is a, b, c.
    return either(a, either(b, c));
}

QString BubbleRender::firstUnits(const QString &text, int units)
{
    return Helpers::leftCharacterSafe(text, units);
}

BubbleRender::Output BubbleRender::plain(const QString &text)
{
    // Text and words start out equal; finish() later bounds only the text.
    return Output{text, Qt::PlainText, QString(), text};
}

BubbleRender::Output BubbleRender::rich(const QString &html, const QString &words)
{
    // The HTML must already be escaped and bounded, since finish() returns rich output untouched.
    return Output{html, Qt::RichText, QString(), words};
}
