/*
 * Formats sizes and times, makes digests and ids, classifies files, and cuts or cleans text for
 * display and for file names. Text positions are UTF-16 units, and the character-safe cuts look
 * for grapheme boundaries in a bounded stretch, not in the whole of a long text.
 * elideCharacterSafe and elideFileName are built on these cuts, and sanitizeFileName starts from
 * withoutHiddenCharacters. A file digest, deletion or copy that fails gives an empty text or
 * false.
 */
#include "core/Helpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>
#include <limits>

namespace Zorvanta {

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;

// Cuts toward zero; a result that is not a finite int (a degenerate bounding box) becomes 0
// instead of an undefined conversion.
int truncatedInt(double value)
{
    // The limits lie one beyond the int range because the cast drops the fraction: 2147483647.5
    // still becomes 2147483647.
    if (!std::isfinite(value) || value >= double(std::numeric_limits<int>::max()) + 1.0
        || value <= double(std::numeric_limits<int>::min()) - 1.0)
        return 0;
    return int(value);
}

bool mimeStartsWith(const QString &filePath, const QLatin1String &prefix)
{
    return Helpers::getMimeType(filePath).startsWith(prefix);
}

// Shows nothing of its own where a name starts.
bool drawsNothingAlone(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        break;
    }
    // Hangul fillers are letters that draw nothing.
    return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
}

// Narrower than drawsNothingAlone: spaces and combining marks are kept, since within a text they
// take up room or change the character before them.
bool hidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

// Steps are by 1024, though the units read KB, MB and GB: 1536 bytes give 1.5 KB. Each limit
// belongs to the larger unit, so 1024 gives 1.0 KB. A negative count falls into the first branch
// and is shown in bytes.
QString Helpers::formatFileSize(qint64 bytes)
{
    if (bytes < KiB)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < MiB)
        return QStringLiteral("%1 KB").arg(QString::number(double(bytes) / KiB, 'f', 1));
    if (bytes < GiB)
        return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / MiB, 'f', 1));
    return QStringLiteral("%1 GB").arg(QString::number(double(bytes) / GiB, 'f', 2));
}

QString Helpers::formatTimestamp(qint64 secondsSinceEpoch)
{
    return formatDateTime(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch));
}

QString Helpers::formatDateTime(const QDateTime &dateTime)
{
    return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString Helpers::getRelativeTime(const QDateTime &moment)
{
    const qint64 seconds = moment.secsTo(QDateTime::currentDateTime());
    // A moment in the future gives a negative number and so also reads as just now.
    if (seconds <= 59)
        return tr("Just now");
    if (seconds < 3600)
        return tr("%1 minutes ago").arg(seconds / 60);
    if (seconds < 86400)
        return tr("%1 hours ago").arg(seconds / 3600);
    // One second short of seven days, so the largest count is 6; from seven full days on the date
    // is shown.
    if (seconds <= 604799)
        return tr("%1 days ago").arg(seconds / 86400);
    return moment.toString(QStringLiteral("yyyy-MM-dd"));
}

QString Helpers::generateUid()
{
    // Milliseconds since the epoch, then a random number from 0 to 999999 without padding, which
    // tells apart nearly all ids made in the same millisecond.
    return QStringLiteral("%1_%2").arg(QString::number(QDateTime::currentMSecsSinceEpoch()),
                                       QString::number(QRandomGenerator::global()->bounded(1000000)));
}

QString Helpers::calculateMd5(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QString Helpers::calculateFileMd5(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // The device is read piece by piece, so a large file is not held in memory. An empty file
    // still gives a digest; only a failed open or read gives an empty text.
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

QString Helpers::getMimeType(const QString &filePath)
{
    const QMimeType type = QMimeDatabase().mimeTypeForFile(filePath);
    return type.isValid() ? type.name() : QStringLiteral("application/octet-stream");
}

bool Helpers::isImageFile(const QString &filePath) { return mimeStartsWith(filePath, QLatin1String("image/")); }
bool Helpers::isVideoFile(const QString &filePath) { return mimeStartsWith(filePath, QLatin1String("video/")); }
bool Helpers::isAudioFile(const QString &filePath) { return mimeStartsWith(filePath, QLatin1String("audio/")); }

bool Helpers::isValidEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}"));
    return pattern.match(text).hasMatch();
}

bool Helpers::isValidPhone(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^1[3-9]\\d{9}$"));
    return pattern.match(text).hasMatch();
}

QString Helpers::urlEncode(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString Helpers::urlDecode(const QString &text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

QString Helpers::elideText(const QString &text, int maxLength, const QString &suffix)
{
    if (text.size() <= maxLength)
        return text;
    return text.left(maxLength) + suffix;
}

QString Helpers::leftCharacterSafe(const QString &text, int maxUnits)
{
    if (maxUnits <= 0)
        return QString();
    if (text.size() <= maxUnits)
        return text;
    // Only the units up to a little past the cut are looked at: a boundary depends on what
    // precedes it and on the next character, and a huge text must not be scanned whole.
    constexpr int Lookahead = 8;
    const QStringView head = QStringView(text).left(qsizetype(maxUnits) + Lookahead);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    finder.setPosition(maxUnits);
    // A limit inside a character moves back to that character's start, so the result is never over
    // maxUnits: the letter a followed by an emoji of two units, cut at 2, gives just a.
    qsizetype cut = finder.isAtBoundary() ? maxUnits : finder.toPreviousBoundary();
    // The first character alone is longer than the limit. It is then cut inside, but not between
    // the halves of a surrogate pair, so a limit of 1 on such a pair gives an empty text.
    if (cut <= 0) {
        cut = maxUnits;
        if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
            --cut;
    }
    return text.left(cut);
}

QString Helpers::elideCharacterSafe(const QString &text, int maxUnits, const QString &suffix)
{
    if (text.size() <= qMax(maxUnits, 0))
        return text;
    return leftCharacterSafe(text, maxUnits) + suffix;
}

QString Helpers::rightCharacterSafe(const QString &text, int maxUnits)
{
    if (maxUnits <= 0)
        return QString();
    if (text.size() <= maxUnits)
        return text;
    // As for the left cut, only the units around the cut are looked at.
    constexpr qsizetype Lookaround = 8;
    qsizetype cut = text.size() - maxUnits;
    const qsizetype from = qMax<qsizetype>(0, cut - Lookaround);
    const QStringView window = QStringView(text).mid(from, cut - from + Lookaround);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, window);
    finder.setPosition(cut - from);
    if (!finder.isAtBoundary()) {
        // Here the cut moves forward, dropping the character it falls in, so the end that is kept
        // is never over maxUnits.
        const qsizetype next = finder.toNextBoundary();
        cut = next < 0 ? text.size() : from + next;
    }
    // The window may end between the halves of a pair, and its end counts as a boundary; the stray
    // half is dropped.
    if (cut < text.size() && text.at(cut).isLowSurrogate())
        ++cut;
    return text.mid(cut);
}

QString Helpers::elideFileName(const QString &name, int maxUnits)
{
    if (name.size() <= qMax(maxUnits, 0))
        return name;
    const QString ellipsis = QStringLiteral("…");
    const int room = maxUnits - int(ellipsis.size());
    // With no room beside the ellipsis, a limit of 1 gives the ellipsis alone and 0 or less an
    // empty text.
    if (room <= 0)
        return leftCharacterSafe(ellipsis, maxUnits);
    // Half for the end, or the whole extension where it is longer and leaves the start a quarter.
    int tail = room / 2;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype extension = name.size() - dot;
        // holiday.jpeg at 9 units: room is 8 and tail 4, but .jpeg needs 5 and may take up to 6,
        // so tail becomes 5 and the result is hol….jpeg. A longer extension than that share is cut
        // like other text.
        if (extension > tail && extension <= room - room / 4)
            tail = int(extension);
    }
    return leftCharacterSafe(name, room - tail) + ellipsis + rightCharacterSafe(name, tail);
}

QString Helpers::firstVisibleCharacter(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size()) {
        const bool pair = text.at(start).isHighSurrogate() && start + 1 < text.size()
            && text.at(start + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(start), text.at(start + 1)) : text.at(start).unicode();
        if (!drawsNothingAlone(c))
            break;
        start += pair ? 2 : 1;
    }
    if (start >= text.size())
        return QString();
    // A character is a handful of units: a huge text is not scanned past it.
    constexpr qsizetype Window = 64;
    const QStringView rest = QStringView(text).mid(start, Window);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rest);
    const qsizetype end = finder.toNextBoundary();
    return rest.left(end > 0 ? end : 1).toString();
}

// Line breaks, tabs and zero-width joiners go as well, so an emoji joined from several falls into
// its parts.
QString Helpers::withoutHiddenCharacters(const QString &text)
{
    QString kept;
    bool removed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
        if (hidden(c) && !removed) {
            // Most texts have none: those are returned shared, uncopied.
            removed = true;
            kept.reserve(text.size());
            // Everything before the first hidden character is taken over in one go; from here on
            // kept grows character by character.
            kept.append(QStringView(text).left(i));
        } else if (!hidden(c) && removed) {
            kept.append(QStringView(text).mid(i, pair ? 2 : 1));
        }
        i += pair ? 1 : 0;
    }
    return removed ? kept : text;
}

QString Helpers::highlightKeyword(const QString &text, const QString &keyword, const QString &colour)
{
    // An empty keyword would match at every position.
    if (keyword.isEmpty())
        return text;
    const QString span = QStringLiteral("<span style=\"color:%1;\">%2</span>").arg(colour, keyword);
    QString result = text;
    return result.replace(keyword, span, Qt::CaseInsensitive);
}

QSize Helpers::getThumbnailSize(const QSize &imageSize, const QSize &boundingSize)
{
    if (!imageSize.isValid())
        return boundingSize;
    if (imageSize.width() <= boundingSize.width() && imageSize.height() <= boundingSize.height())
        return imageSize;
    // The tighter side sets the scale, which keeps the proportions: 400 x 200 in 100 x 100 gives
    // 0.25 and 0.5, so 0.25 is used and the result is 100 x 50.
    const double scale = qMin(double(boundingSize.width()) / imageSize.width(),
                              double(boundingSize.height()) / imageSize.height());
    return QSize(truncatedInt(imageSize.width() * scale), truncatedInt(imageSize.height() * scale));
}

QString Helpers::getFileExtension(const QString &filePath)
{
    return QFileInfo(filePath).suffix().toLower();
}

QString Helpers::sanitizeFileName(const QString &fileName)
{
    static const QRegularExpression leadingDots(QStringLiteral("^\\.+"));
    static const QRegularExpression trailingDots(QStringLiteral("\\.+$"));
    QString name = withoutHiddenCharacters(fileName);
    for (const QChar c : QStringLiteral("<>:\"/\\|?*"))
        name.remove(c);
    // Outer spaces go before the dots, or they would shield a leading dot from the pattern.
    // "..ab:c?.txt" ends as "abc.txt", and a name of dots alone as an empty text.
    name = name.trimmed();
    name.remove(leadingDots);
    name.remove(trailingDots);
    return name;
}

bool Helpers::safeDeleteFile(const QString &filePath)
{
    // False both when nothing is there and when the removal fails.
    if (!QFile::exists(filePath))
        return false;
    return QFile::remove(filePath);
}

bool Helpers::copyFileToDir(const QString &sourceFile, const QString &targetDir)
{
    // QFile::copy does not overwrite: a file of that name already in targetDir gives false. The
    // folder is not created.
    return QFile::copy(sourceFile, QDir(targetDir).filePath(QFileInfo(sourceFile).fileName()));
}

} // namespace Zorvanta
