#pragma once

#include <QDateTime>
#include <QObject>
#include <QSize>
#include <QString>

namespace Zorvanta {

// Small stateless utilities. A QObject only so that its texts translate under its own context.
class Helpers : public QObject
{
    Q_OBJECT

public:
    static QString formatFileSize(qint64 bytes);
    static QString formatTimestamp(qint64 secondsSinceEpoch);
    static QString formatDateTime(const QDateTime &dateTime);
    static QString getRelativeTime(const QDateTime &moment);

    static QString generateUid();
    static QString calculateMd5(const QByteArray &data);
    static QString calculateFileMd5(const QString &filePath);

    static QString getMimeType(const QString &filePath);
    static bool isImageFile(const QString &filePath);
    static bool isVideoFile(const QString &filePath);
    static bool isAudioFile(const QString &filePath);

    static bool isValidEmail(const QString &text);
    static bool isValidPhone(const QString &text);

    static QString urlEncode(const QString &text);
    static QString urlDecode(const QString &text);

    static QString elideText(const QString &text, int maxLength, const QString &suffix);
    // Cuts that keep every character whole: the cut falls back to the start of the user-perceived
    // character (surrogate pair, base and its combining marks) that unit maxUnits would split.
    // A first character longer than maxUnits is cut after a whole code point instead, so the
    // result is always valid UTF-16. A negative limit is 0.
    static QString leftCharacterSafe(const QString &text, int maxUnits);
    // Text longer than maxUnits units: its character-safe first maxUnits units and the suffix.
    static QString elideCharacterSafe(const QString &text, int maxUnits, const QString &suffix);
    // The last maxUnits units, fewer where the cut would split a character.
    static QString rightCharacterSafe(const QString &text, int maxUnits);
    // A file name longer than maxUnits units cut in its middle at whole characters, "…" standing
    // for what is left out, to at most maxUnits units: its end, with the extension, stays.
    static QString elideFileName(const QString &name, int maxUnits);
    // The first user-perceived character (a whole grapheme cluster) that shows: white space,
    // control and format characters (direction marks, zero-width spaces, a byte-order mark),
    // marks without a base and blank fillers before it are passed over. Empty when none shows.
    static QString firstVisibleCharacter(const QString &text);
    // The text without the characters that draw nothing of their own or change how the rest
    // shows: controls (a newline, ESC, NUL), format characters (U+202E and the other direction
    // overrides, isolates and marks, zero widths, a byte-order mark), line and paragraph
    // separators, and halves of a broken surrogate pair. What a peer's name keeps, shown or saved.
    static QString withoutHiddenCharacters(const QString &text);
    static QString highlightKeyword(const QString &text, const QString &keyword, const QString &colour);
    static QSize getThumbnailSize(const QSize &imageSize, const QSize &boundingSize);

    static QString getFileExtension(const QString &filePath);
    static QString sanitizeFileName(const QString &fileName);
    static bool safeDeleteFile(const QString &filePath);
    static bool copyFileToDir(const QString &sourceFile, const QString &targetDir);

private:
    Helpers() = delete;
};

} // namespace Zorvanta
