// Text and media groups: all plain text, nothing escaped.
#include "ui/chat/BubbleRender.h"

#include "core/Helpers.h"

#include <cmath>

using namespace Zorvanta;

namespace {

// A JSON string as sent, or a JSON number's integer part; empty otherwise.
QString durationText(const QJsonValue &value)
{
    // Text is passed on unchecked: "12" becomes "12秒" in timedMedia, and any other wording gets
    // the same unit behind it.
    if (value.isString())
        return value.toString();
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return QString();
    // Truncated first, because the 'f' format with no decimals would round: 12.9 gives 12, not 13.
    // The fixed format also keeps a large number from turning into exponent notation.
    return QString::number(std::trunc(value.toDouble()), 'f', 0);
}

// Shared by video and voice. A label wins over the duration, the duration over nothing at all, and
// the bare tag is the last resort; label and duration are never shown together.
BubbleRender::Output timedMedia(const BubbleRender::Input &input, const QString &word)
{
    const QString label = BubbleRender::readText(input.content, "label");
    if (!label.isEmpty())
        return BubbleRender::plain(QStringLiteral("%1 %2").arg(word, label));
    const QString duration = durationText(input.content.value(QLatin1String("duration")));
    if (!duration.isEmpty())
        return BubbleRender::plain(QStringLiteral("%1 %2秒").arg(word, duration));
    return BubbleRender::plain(word);
}

} // namespace

BubbleRender::Output BubbleRender::renderText(const Input &input)
{
    return plain(input.preview);
}

// Without an address there is no picture to offer, so the bare tag is returned before the label is
// even read.
BubbleRender::Output BubbleRender::renderImage(const Input &input)
{
    const QString url = either(readText(input.content, "url"), readText(input.content, "imageUrl"));
    if (url.isEmpty())
        return plain(QStringLiteral("[图片]"));
    const QString label = readText(input.content, "label");
    Output output = plain(QStringLiteral("[图片] ") + label);
    // Its address is never shown, so never among its words.
    output.imageUrl = url;
    // With an empty label the text built above ends in a space after the tag; the words are set to
    // the tag alone.
    if (label.isEmpty())
        output.words = QStringLiteral("[图片]");
    return output;
}

// The shown line may carry a shortened name, while the words keep the whole one, so both are built
// from the same pattern with different names.
BubbleRender::Output BubbleRender::renderFile(const Input &input)
{
    const QString name = either(readText(input.content, "name"), readText(input.content, "filename"));
    if (name.isEmpty())
        return plain(QStringLiteral("[文件]"));
    const QString size = Helpers::formatFileSize(readSize(input.content.value(QLatin1String("size"))));
    // The name gives way in its middle, so the line keeps its extension and its size within
    // the bound.
    const int room = ShownTextUnits - int(QStringLiteral("[文件]  ()").size() + size.size());
    // The fixed part of this pattern is the eight units counted above: the tag, two spaces and two
    // brackets. A size of six units leaves the name ShownTextUnits minus 14. Change the pattern
    // and the counted literal together, or the line no longer keeps to the bound.
    const QString line = QStringLiteral("[文件] %1 (%2)");
    // Name and size go in with one arg() call, so a "%2" in a file name is left as typed.
    Output output = plain(line.arg(Helpers::elideFileName(name, room), size));
    output.words = line.arg(name, size);
    return output;
}

BubbleRender::Output BubbleRender::renderVideo(const Input &input)
{
    return timedMedia(input, QStringLiteral("[视频]"));
}

BubbleRender::Output BubbleRender::renderVoice(const Input &input)
{
    return timedMedia(input, QStringLiteral("[语音]"));
}

BubbleRender::Output BubbleRender::renderLocation(const Input &input)
{
    const QString place = either(readText(input.content, "address"), readText(input.content, "label"));
    return plain(place.isEmpty() ? QStringLiteral("[位置]") : QStringLiteral("[位置] ") + place);
}

// Adds the mark for the kind of contact to the value from contactValue. Any type other than the
// e-mail and WeChat ones is treated as a phone number in both methods, so a new kind has to be
// added to both.
BubbleRender::Output BubbleRender::renderContactDetail(const Input &input)
{
    QString prefix = QStringLiteral("📞 ");
    if (input.type == MessageType::EMAILL_ADDRESS)
        prefix = QStringLiteral("✉️ ");
    else if (input.type == MessageType::WECHAT_NUMBER)
        prefix = QStringLiteral("微信: ");
    return plain(prefix + contactValue(input));
}

// Gives the bare value without the mark, so it can be used where only the number or address itself
// is wanted.
QString BubbleRender::contactValue(const Input &input)
{
    const char *key = "phoneNumber";
    if (input.type == MessageType::EMAILL_ADDRESS)
        key = "emailAddress";
    else if (input.type == MessageType::WECHAT_NUMBER)
        key = "wechatNumber";
    return either(readText(input.content, key), input.preview);
}
