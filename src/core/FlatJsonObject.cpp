/*
 * Reads a flat JSON object in one pass, refusing other shapes so that the caller can turn to
 * QJsonDocument. read walks the members with a pointer that the helper readers take by reference
 * and move past each token they accept. The stored keys are views into the caller's text, while
 * string values are copies. After a refusal the members read so far stay in place, so contains and
 * value are meaningful only once read has returned true.
 */
#include "core/FlatJsonObject.h"

namespace Zorvanta {

namespace {

constexpr int MaxDigits = 15; // well inside both qint64 and a double's exact integers

// A string token without escapes; control characters (which Qt's writer would escape) and
// lone surrogates (which the UTF-8 conversion would replace) are refused as well.
bool readString(const QChar *&p, const QChar *end, QStringView *out)
{
    if (p == end || *p != QLatin1Char('"'))
        return false;
    const QChar *start = ++p;
    while (p != end) {
        const char16_t c = p->unicode();
        if (c == u'"') {
            *out = QStringView(start, p);
            ++p;
            return true;
        }
        if (c == u'\\' || c < 0x20)
            return false;
        if (QChar::isHighSurrogate(c)) {
            // A high surrogate must be followed at once by its low half; the pair is then stepped
            // over as two units.
            if (p + 1 == end || !p[1].isLowSurrogate())
                return false;
            ++p;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
        ++p;
    }
    return false;
}

bool readWord(const QChar *&p, const QChar *end, QLatin1String word)
{
    // The length is tested first, so the view never reaches past the end. A longer word such as
    // truex passes here and is refused in read, which finds neither a comma nor a closing brace
    // after it.
    if (end - p < word.size() || QStringView(p, word.size()) != word)
        return false;
    p += word.size();
    return true;
}

// Only the forms QByteArray::number writes back unchanged: no "+", "-0" or leading zeros.
bool readWholeNumber(const QChar *&p, const QChar *end, qint64 *out)
{
    const bool negative = p != end && *p == QLatin1Char('-');
    if (negative)
        ++p;
    const QChar *digits = p;
    qint64 value = 0;
    while (p != end && p->unicode() >= u'0' && p->unicode() <= u'9') {
        value = value * 10 + (p->unicode() - u'0');
        ++p;
    }
    const qsizetype count = p - digits;
    // 0 and 10 pass; 007, a lone minus sign and a number of sixteen digits do not.
    if (count == 0 || count > MaxDigits || (count > 1 && *digits == QLatin1Char('0')))
        return false;
    if (negative && value == 0)
        return false;
    // A fraction or an exponent makes it a double, left to QJsonDocument.
    if (p != end && (*p == QLatin1Char('.') || *p == QLatin1Char('e') || *p == QLatin1Char('E')))
        return false;
    *out = negative ? -value : value;
    return true;
}

bool readValue(const QChar *&p, const QChar *end, QJsonValue *out)
{
    if (p == end)
        return false;
    switch (p->unicode()) {
    case u'"': {
        QStringView text;
        if (!readString(p, end, &text))
            return false;
        *out = QJsonValue(text.toString());
        return true;
    }
    // The value is set before the word is checked; on a refusal read drops the member, so it is
    // not seen.
    case u't':
        *out = QJsonValue(true);
        return readWord(p, end, QLatin1String("true"));
    case u'f':
        *out = QJsonValue(false);
        return readWord(p, end, QLatin1String("false"));
    case u'n':
        *out = QJsonValue(QJsonValue::Null);
        return readWord(p, end, QLatin1String("null"));
    // Nested objects, arrays and white space end up here too and are refused for having no digits.
    default: {
        qint64 number = 0;
        if (!readWholeNumber(p, end, &number))
            return false;
        *out = QJsonValue(number);
        return true;
    }
    }
}

bool isAscii(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

} // namespace

bool FlatJsonObject::read(QStringView text)
{
    m_members.clear();
    m_compactForm = false;
    const QChar *p = text.begin();
    const QChar *const end = text.end();
    if (p == end || *p != QLatin1Char('{'))
        return false;
    ++p;
    bool ascending = true;
    if (p != end && *p == QLatin1Char('}')) {
        ++p;
    } else {
        for (;;) {
            Member member;
            if (!readString(p, end, &member.key) || p == end || *p != QLatin1Char(':'))
                return false;
            ++p;
            if (!readValue(p, end, &member.value))
                return false;
            // QJsonDocument keeps the last of repeated keys; such texts are left to it.
            if (ascending && !m_members.isEmpty() && m_members.last().key.compare(member.key) >= 0)
                ascending = false;
            // While the keys ascend, each differs from all before it and no search is needed.
            // {"b":1,"a":2} breaks the order at a, is searched and accepted, though not as compact
            // form; {"a":1,"a":2} finds its first a again and is refused.
            if (!ascending) {
                for (const Member &earlier : m_members) {
                    if (earlier.key == member.key)
                        return false;
                }
            }
            if (!isAscii(member.key))
                ascending = false;
            m_members.append(member);
            if (p == end)
                return false;
            if (*p == QLatin1Char('}')) {
                ++p;
                break;
            }
            if (*p != QLatin1Char(','))
                return false;
            // A key must follow the comma: {"a":1,} is refused by readString on the next round.
            ++p;
        }
    }
    // Even a trailing line break is refused.
    if (p != end)
        return false;
    m_compactForm = ascending;
    return true;
}

bool FlatJsonObject::contains(QLatin1String key) const
{
    for (const Member &member : m_members) {
        if (member.key == key)
            return true;
    }
    return false;
}

QJsonValue FlatJsonObject::value(QLatin1String key) const
{
    for (const Member &member : m_members) {
        if (member.key == key)
            return member.value;
    }
    // Undefined tells a missing key from one whose value is null.
    return QJsonValue(QJsonValue::Undefined);
}

// Looks at the first character only: true is no promise that the text parses.
bool mayBeJsonObject(const QString &text)
{
    if (text.isEmpty())
        return false;
    switch (text.front().unicode()) {
    case u'{':
    case u' ':
    case u'\t':
    case u'\n':
    case u'\r':
    case 0xFEFF:
        return true;
    default:
        return false;
    }
}

} // namespace Zorvanta
