// Transfer, invitation and call cards.
#include "ui/chat/BubbleRender.h"

#include <QJsonDocument>
#include <QVariant>

using namespace Zorvanta;
using Output = BubbleRender::Output;

namespace {

using T = MessageType;

const QString PartyCard = QStringLiteral("<div style='font-size:12px; color:#7B7B7B; margin-bottom:4px;'>【%1】</div>"
                                         "<div>%2: %3</div><div>%4: %5</div>");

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

// A party's name inside a card.
QString shown(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("-") : BubbleRender::escapedValue(name);
}

QString nicknameOf(const QJsonObject &object, const char *party)
{
    return BubbleRender::readText(object.value(QLatin1String(party)).toObject(), "nickname");
}

Output partyCard(const BubbleRender::Input &input, const QJsonObject &parties, const QString &senderLabel,
                 const QString &receiverLabel)
{
    const QString sender = nicknameOf(parties, "sender");
    const QString receiver = nicknameOf(parties, "receiver");
    if (sender.isEmpty() && receiver.isEmpty())
        return BubbleRender::plain(input.preview);
    return BubbleRender::rich(PartyCard.arg(word(input.type), senderLabel, shown(sender), receiverLabel, shown(receiver)));
}

QString caller(const QJsonObject &content)
{
    return shown(BubbleRender::readText(content, "callerNickname"));
}

QString callee(const QJsonObject &content)
{
    return shown(BubbleRender::readText(content, "calleeNickname"));
}

} // namespace

Output BubbleRender::renderTransfer(const Input &input)
{
    // A transfer may travel as JSON text in "extra"; an empty one names nobody and is ignored.
    QJsonObject transfer = input.content;
    const QJsonValue extra = input.content.value(QLatin1String("extra"));
    if (extra.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(extra.toString().toUtf8());
        if (document.isObject() && !document.object().isEmpty())
            transfer = document.object();
    }
    Output output = partyCard(input, transfer, QStringLiteral("转接人"), QStringLiteral("接收人"));
    const QString note = readText(transfer, "note");
    if (output.format == Qt::RichText && !note.isEmpty())
        output.text += QStringLiteral("<div style='color:#666666; margin-top:4px;'>备注: %1</div>").arg(escapedValue(note));
    return output;
}

Output BubbleRender::renderInvitation(const Input &input)
{
    return partyCard(input, input.content, QStringLiteral("发起人"), QStringLiteral("被邀人"));
}

Output BubbleRender::renderCallInvitation(const Input &input)
{
    return rich(QStringLiteral("<div style='font-size:12px; color:#7B7B7B; margin-bottom:4px;'>【%1】</div>"
                               "<div>%2 → %3</div>")
                    .arg(word(input.type), caller(input.content), callee(input.content)));
}

Output BubbleRender::renderCallRecord(const Input &input)
{
    bool ok = false;
    const int seconds = input.content.value(QLatin1String("duration")).toVariant().toInt(&ok);
    // Long calls keep counting minutes: 62:05, not 1:02:05.
    const QString duration = ok ? QStringLiteral("%1:%2")
                                      .arg(seconds / 60, 2, 10, QLatin1Char('0'))
                                      .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                                : QStringLiteral("-");
    return rich(QStringLiteral("<div style='font-size:11px; color:#7B7B7B; margin-bottom:4px;'>【%1通话】</div>"
                               "<div>%2 → %3</div><div style='color:#666666; margin-top:4px;'>时长: %4</div>")
                    .arg(input.type == T::WEBRTC_VIDEO ? QStringLiteral("视频") : QStringLiteral("语音"),
                         caller(input.content), callee(input.content), duration));
}
