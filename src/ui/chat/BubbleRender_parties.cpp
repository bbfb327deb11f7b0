// Transfer, invitation and call cards.
#include "ui/chat/BubbleRender.h"

#include "ui/chat/BubbleCard.h"

#include <QJsonDocument>
#include <QVariant>

#include <optional>

using namespace Zorvanta;
using Output = BubbleRender::Output;

namespace {

using T = MessageType;

// Heading style of the transfer, invitation and call invitation cards. The call record sets its
// own, one pixel smaller.
const QString HeadStyle = QStringLiteral("font-size:12px; color:#7B7B7B; margin-bottom:4px;");

// Transfers and invitations share the words for their outcomes, while the call types name the
// medium as well. A type not listed gives an empty string, which the headings would show as "【】",
// so a new type routed to these cards needs a case here.
QString word(MessageType type)
{
    switch (type) {
    case T::TRANSFER: return QStringLiteral("转接");
    case T::TRANSFER_ACCEPT: case T::INVITE_ACCEPT: return QStringLiteral("已接受");
    case T::TRANSFER_REJECT: case T::INVITE_REJECT: return QStringLiteral("已拒绝");
    case T::TRANSFER_TIMEOUT: case T::INVITE_TIMEOUT: return QStringLiteral("超时");
    case T::TRANSFER_CANCEL: case T::INVITE_CANCEL: return QStringLiteral("已取消");
    case T::INVITE: return QStringLiteral("邀请加入会话");
    case T::INVITE_EXIT: return QStringLiteral("已退出");
    case T::INVITE_REMOVE: return QStringLiteral("已移除");
    case T::INVITE_AUDIO: return QStringLiteral("语音通话邀请");
    case T::INVITE_AUDIO_ACCEPT: return QStringLiteral("语音通话已接受");
    case T::INVITE_AUDIO_REJECT: return QStringLiteral("语音通话已拒绝");
    case T::INVITE_AUDIO_CANCEL: return QStringLiteral("语音通话已取消");
    case T::INVITE_AUDIO_TIMEOUT: return QStringLiteral("语音通话无应答");
    case T::INVITE_VIDEO: return QStringLiteral("视频通话邀请");
    case T::INVITE_VIDEO_ACCEPT: return QStringLiteral("视频通话已接受");
    case T::INVITE_VIDEO_REJECT: return QStringLiteral("视频通话已拒绝");
    case T::INVITE_VIDEO_CANCEL: return QStringLiteral("视频通话已取消");
    case T::INVITE_VIDEO_TIMEOUT: return QStringLiteral("视频通话无应答");
    default: return QString();
    }
}

// A party that is missing or is not an object is read as an empty object, so it counts as having
// no nickname and needs no check by the caller.
QString nicknameOf(const QJsonObject &object, const char *party)
{
    return BubbleRender::readText(object.value(QLatin1String(party)).toObject(), "nickname");
}

// The card of a transfer or an invitation; none when it names nobody.
std::optional<BubbleCard> partyCard(const BubbleRender::Input &input, const QJsonObject &parties,
                                    const QString &senderLabel, const QString &receiverLabel)
{
    const QString sender = nicknameOf(parties, "sender");
    const QString receiver = nicknameOf(parties, "receiver");
    // One name is enough for a card; the other side is then given "-" as its fallback. Only when
    // both are missing does the caller have to show something else.
    if (sender.isEmpty() && receiver.isEmpty())
        return std::nullopt;
    BubbleCard card;
    card.line(HeadStyle).text(QStringLiteral("【%1】").arg(word(input.type)));
    card.line().text(senderLabel + QStringLiteral(": ")).value(sender, QStringLiteral("-"));
    card.line().text(receiverLabel + QStringLiteral(": ")).value(receiver, QStringLiteral("-"));
    return card;
}

// The caller and the callee of a call, "-" for one not named.
void addCallers(BubbleCard &card, const QJsonObject &content)
{
    card.line()
        .value(BubbleRender::readText(content, "callerNickname"), QStringLiteral("-"))
        .text(QStringLiteral(" → "))
        .value(BubbleRender::readText(content, "calleeNickname"), QStringLiteral("-"));
}

} // namespace

// Settles first which object describes the transfer, the content or the one inside "extra", and
// then reads both the names and the note from that object alone.
Output BubbleRender::renderTransfer(const Input &input)
{
    // A transfer may travel as JSON text in "extra"; an empty one names nobody and is ignored.
    QJsonObject transfer = input.content;
    const QJsonValue extra = input.content.value(QLatin1String("extra"));
    // Only a string is parsed. With any other kind of value, or text that is not a JSON object,
    // the message's own content stays in use.
    if (extra.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(extra.toString().toUtf8());
        if (document.isObject() && !document.object().isEmpty())
            transfer = document.object();
    }
    // The object from "extra" replaces the content and is not merged with it. If it has fields but
    // names nobody, the preview is shown, even when the content itself names the parties.
    std::optional<BubbleCard> card = partyCard(input, transfer, QStringLiteral("转接人"), QStringLiteral("接收人"));
    if (!card)
        return plain(input.preview);
    // Read from the same object as the names, so a note in the outer content is not shown once
    // "extra" has taken its place.
    const QString note = readText(transfer, "note");
    if (!note.isEmpty())
        card->line(QStringLiteral("color:#666666; margin-top:4px;")).text(QStringLiteral("备注: ")).value(note);
    return card->output();
}

// Takes the parties from the content directly, with no look into "extra" and no note line. The
// heading word follows the message type, so an invitation and its outcomes share this layout.
Output BubbleRender::renderInvitation(const Input &input)
{
    std::optional<BubbleCard> card = partyCard(input, input.content, QStringLiteral("发起人"), QStringLiteral("被邀人"));
    return card ? card->output() : plain(input.preview);
}

// There is no fallback to the preview here: a call that names nobody still gets its card, with "-"
// on both sides of the arrow.
Output BubbleRender::renderCallInvitation(const Input &input)
{
    BubbleCard card;
    card.line(HeadStyle).text(QStringLiteral("【%1】").arg(word(input.type)));
    addCallers(card, input.content);
    return card.output();
}

Output BubbleRender::renderCallRecord(const Input &input)
{
    // Stays false when the duration is missing or is text that is not a number, and "-" is shown
    // then. Without the flag such a call would read 00:00, the same as one that really lasted no
    // time.
    bool ok = false;
    // Going through QVariant accepts the duration as a number or as numeric text. 75 gives 01:15,
    // and 3725 gives 62:05, since 3725 / 60 is 62 with 5 left over.
    const int seconds = input.content.value(QLatin1String("duration")).toVariant().toInt(&ok);
    // Long calls keep counting minutes: 62:05, not 1:02:05.
    const QString duration = ok ? QStringLiteral("%1:%2")
                                      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                : QStringLiteral("-");
    BubbleCard card;
    // Every type other than WEBRTC_VIDEO is labelled as a voice call.
    card.line(QStringLiteral("font-size:11px; color:#7B7B7B; margin-bottom:4px;"))
        .text(QStringLiteral("【%1通话】").arg(input.type == T::WEBRTC_VIDEO ? QStringLiteral("视频") : QStringLiteral("语音")));
    addCallers(card, input.content);
    // The line is kept for an unknown duration too, so a record always has its heading, its
    // parties and its duration.
    card.line(QStringLiteral("color:#666666; margin-top:4px;")).text(QStringLiteral("时长: ") + duration);
    return card.output();
}
