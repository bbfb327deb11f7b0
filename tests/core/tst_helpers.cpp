/*
 * Fixes the results of the Helpers functions for sizes, times, digests, file types, text cuts,
 * thumbnails and file names. Most tests are tables: a function ending in _data adds rows, and Qt
 * Test runs the function of the same name once for each row, fetching the columns by name. The
 * tests that touch files share one temporary folder, which initTestCase() fills first; several
 * rows name files made there, others name files deliberately left out. The time tests further rely
 * on the process's time zone and on the running clock.
 */
#include "core/Helpers.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zorvanta;

namespace {

// The smallest valid PNG: signature, IHDR, IDAT, IEND.
const QByteArray TinyPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Returns true only if the file opened and took the full length. Opening for writing truncates, so
// a path can be used again with shorter data, and the file is closed on return, so a reader sees
// the content at once.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

// Qt Test finds the private slots through the meta-object, so a new test has to be declared here,
// and its table must carry the same name plus _data.
class HelpersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void formatFileSize_data();
    void formatFileSize();
    void formatsTimesInLocalTime();
    void relativeTime_data();
    void relativeTime();
    void generateUidIsTimeAndRandomPart();
    void md5_data();
    void md5();
    void fileMd5IsEmptyWhenUnreadable();
    void fileTypes_data();
    void fileTypes();
    void validation_data();
    void validation();
    void urlCoding_data();
    void urlCoding();
    void elideText_data();
    void elideText();
    void characterSafeCutsKeepSurrogatePairsWhole_data();
    void characterSafeCutsKeepSurrogatePairsWhole();
    void fileNameIsCutInItsMiddle_data();
    void fileNameIsCutInItsMiddle();
    void firstVisibleCharacterIsAWholeCharacter_data();
    void firstVisibleCharacterIsAWholeCharacter();
    void highlightKeyword_data();
    void highlightKeyword();
    void thumbnailSize_data();
    void thumbnailSize();
    void fileNames_data();
    void fileNames();
    void aFileNameKeepsNoControlOrDirectionCharacters_data();
    void aFileNameKeepsNoControlOrDirectionCharacters();
    void deleteAndCopyFiles();

private:
    // Lives as long as the test object and is deleted with it. Names are shared by all tests, so a
    // new file must not reuse one that another test expects to be missing, such as clip.mp4 or
    // song.mp3.
    QTemporaryDir m_dir;
};

void HelpersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(writeFile(m_dir.filePath("photo.png"), TinyPng));
    // The same bytes under a suffix that says nothing about images: the type can come only from
    // the content.
    QVERIFY(writeFile(m_dir.filePath("photo.dat"), TinyPng));
    QVERIFY(writeFile(m_dir.filePath("notes.txt"), "plain words\n"));
    // The length is given because of the zero byte; without it the array would end after five of
    // the seven bytes.
    QVERIFY(writeFile(m_dir.filePath("blob"), QByteArray("\x01\x02\x03\xff\xfe\x00\x10", 7)));
    // A path that exists but cannot be read as a file, for the digest test.
    QVERIFY(QDir(m_dir.path()).mkdir("folder"));
}

void HelpersTest::formatFileSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // A negative count is below the first limit and so is printed as plain bytes.
    QTest::newRow("negative") << qint64(-5) << "-5 B";
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("below a kilobyte") << qint64(1023) << "1023 B";
    QTest::newRow("one kilobyte") << qint64(1024) << "1.0 KB";
    QTest::newRow("kilobytes round to one decimal") << qint64(1536) << "1.5 KB";
    // The unit is chosen from the byte count before rounding. 1048575 is still under 1048576, so
    // it is divided by 1024, giving 1023.999, which one decimal rounds up to 1024.0.
    QTest::newRow("just below a megabyte") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
    QTest::newRow("just below a gigabyte") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("one gigabyte, two decimals") << qint64(1073741824) << "1.00 GB";
    // GB is the largest unit, so the number keeps growing: 1099511627776 / 1073741824 = 1024.
    QTest::newRow("terabytes stay in GB") << qint64(1099511627776) << "1024.00 GB";
}

void HelpersTest::formatFileSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(Helpers::formatFileSize(bytes), text);
}

void HelpersTest::formatsTimesInLocalTime()
{
    // The test runs with TZ=Asia/Shanghai (UTC+8, no daylight saving).
    QCOMPARE(Helpers::formatTimestamp(0), QStringLiteral("1970-01-01 08:00:00"));
    // In UTC this is 22:13:20 on 14 November; eight hours more carry it into the next day.
    QCOMPARE(Helpers::formatTimestamp(1700000000), QStringLiteral("2023-11-15 06:13:20"));
    // The 999 milliseconds are dropped, not rounded up to the tenth second.
    QCOMPARE(Helpers::formatDateTime(QDateTime(QDate(2024, 2, 29), QTime(23, 5, 9, 999))),
             QStringLiteral("2024-02-29 23:05:09"));
    QCOMPARE(Helpers::formatDateTime(QDateTime()), QString());
}

void HelpersTest::relativeTime_data()
{
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<QString>("text");

    QTest::newRow("now") << 0 << "Just now";
    QTest::newRow("59 s") << 59 << "Just now";
    // A negative age lies ahead: -7200 gives a moment two hours in the future, as a clock that
    // runs behind can produce.
    QTest::newRow("future") << -7200 << "Just now";
    QTest::newRow("60 s") << 60 << "1 minutes ago";
    // Parts of a unit are cut off: 3599 / 60 is 59.98 and shows as 59. The rows at 86399 and
    // 604799 seconds check the same for hours and days.
    QTest::newRow("3599 s") << 3599 << "59 minutes ago";
    QTest::newRow("3600 s") << 3600 << "1 hours ago";
    QTest::newRow("86399 s") << 86399 << "23 hours ago";
    QTest::newRow("86400 s") << 86400 << "1 days ago";
    QTest::newRow("604799 s") << 604799 << "6 days ago";
    // The empty text is a marker, not the expected result. The date depends on the day of the run,
    // so the test works it out.
    QTest::newRow("604800 s gives the date") << 604800 << "";
}

void HelpersTest::relativeTime()
{
    QFETCH(int, secondsAgo);
    QFETCH(QString, text);
    // The helper reads the clock a little later, so the age it sees is slightly more than
    // secondsAgo. Rows one second below a limit, such as 59, leave just under a second for that.
    const QDateTime moment = QDateTime::currentDateTime().addSecs(-secondsAgo);
    if (text.isEmpty())
        text = moment.toString(QStringLiteral("yyyy-MM-dd"));
    QCOMPARE(Helpers::getRelativeTime(moment), text);
}

void HelpersTest::generateUidIsTimeAndRandomPart()
{
    // The clock is read on both sides of the call, so the time inside the uid can be bounded
    // without knowing it exactly.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QString uid = Helpers::generateUid();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    // The second part is a number from 0 to 999999 without leading zeros: 1700000000000_42
    // matches, 1700000000000_042 does not.
    static const QRegularExpression shape(QStringLiteral("^(\\d+)_(0|[1-9]\\d{0,5})$"));
    const auto match = shape.match(uid);
    QVERIFY2(match.hasMatch(), qPrintable(uid));
    const qint64 time = match.captured(1).toLongLong();
    QVERIFY(time >= before && time <= after);
}

void HelpersTest::md5_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("abc") << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
    // The explicit length keeps the zero byte in the data, so a digest that stopped at it would
    // differ.
    QTest::newRow("binary with nul") << QByteArray("\x00\xff", 2) << "d07d34efac6328007ad67c7e0a985e00";
}

void HelpersTest::md5()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, digest);
    QCOMPARE(Helpers::calculateMd5(data), digest);

    // Each row overwrites this one file. Bytes in memory and the same bytes on disk must give one
    // digest.
    const QString path = m_dir.filePath(QStringLiteral("md5-input"));
    QVERIFY(writeFile(path, data));
    QCOMPARE(Helpers::calculateFileMd5(path), digest);
}

void HelpersTest::fileMd5IsEmptyWhenUnreadable()
{
    // An empty string means that the file could not be read. A readable file without content gives
    // the digest of the "empty" row above, so callers can tell the two apart.
    QCOMPARE(Helpers::calculateFileMd5(m_dir.filePath(QStringLiteral("missing"))), QString());
    QCOMPARE(Helpers::calculateFileMd5(m_dir.filePath(QStringLiteral("folder"))), QString());
}

void HelpersTest::fileTypes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mime");
    QTest::addColumn<bool>("image");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("audio");

    QTest::newRow("png") << "photo.png" << "image/png" << true << false << false;
    QTest::newRow("png content, unknown suffix") << "photo.dat" << "image/png" << true << false << false;
    QTest::newRow("text") << "notes.txt" << "text/plain" << false << false << false;
    // Neither the name nor the bytes give a hint, so the general binary type is expected.
    QTest::newRow("unknown bytes") << "blob" << "application/octet-stream" << false << false << false;
    // initTestCase() makes no such file, so only the suffix can decide; the type must be known
    // without opening anything.
    QTest::newRow("missing mp4 by name") << "clip.mp4" << "video/mp4" << false << true << false;
    QTest::newRow("missing mp3 by name") << "song.mp3" << "audio/mpeg" << false << false << true;
}

void HelpersTest::fileTypes()
{
    QFETCH(QString, name);
    QFETCH(QString, mime);
    QFETCH(bool, image);
    QFETCH(bool, video);
    QFETCH(bool, audio);

    const QString path = m_dir.filePath(name);
    QCOMPARE(Helpers::getMimeType(path), mime);
    QCOMPARE(Helpers::isImageFile(path), image);
    QCOMPARE(Helpers::isVideoFile(path), video);
    QCOMPARE(Helpers::isAudioFile(path), audio);
}

void HelpersTest::validation_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("email");
    QTest::addColumn<bool>("phone");

    QTest::newRow("plain address") << "agent.one+x@mail.example.com" << true << false;
    // The address check searches within the text, while the phone check must match the whole of
    // it, as the last row shows.
    QTest::newRow("address inside longer text") << "write to <a@b.cn> today" << true << false;
    // The part after the last dot needs at least two letters: b.cn in the row above passes, b.c
    // does not.
    QTest::newRow("one-letter top-level domain") << "a@b.c" << false << false;
    QTest::newRow("no at sign") << "agent.example.com" << false << false;
    QTest::newRow("empty") << "" << false << false;
    // Eleven digits are needed, starting with 1. This row and the next take 3 and 9 as second
    // digit, and the rows further down refuse 0, 1 and 2.
    QTest::newRow("mobile number") << "13812345678" << false << true;
    QTest::newRow("second digit 9") << "19912345678" << false << true;
    QTest::newRow("ten digits") << "1381234567" << false << false;
    QTest::newRow("twelve digits") << "138123456789" << false << false;
    QTest::newRow("second digit 0") << "10812345678" << false << false;
    QTest::newRow("second digit 1") << "11812345678" << false << false;
    QTest::newRow("second digit 2") << "12812345678" << false << false;
    QTest::newRow("not starting with 1") << "23812345678" << false << false;
    QTest::newRow("phone inside text") << "tel 13812345678" << false << false;
}

void HelpersTest::validation()
{
    QFETCH(QString, text);
    QFETCH(bool, email);
    QFETCH(bool, phone);
    QCOMPARE(Helpers::isValidEmail(text), email);
    QCOMPARE(Helpers::isValidPhone(text), phone);
}

void HelpersTest::urlCoding_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("encoded");

    QTest::newRow("unreserved stay") << "AZaz09-._~" << "AZaz09-._~";
    // A space becomes %20 and not a plus sign; a real plus is encoded as %2B in the next row, so
    // the two cannot be confused when decoding.
    QTest::newRow("space") << "a b" << "a%20b";
    QTest::newRow("reserved") << "/?&=+#%" << "%2F%3F%26%3D%2B%23%25";
    // Encoding works on UTF-8 bytes: each of the two characters takes three, which gives six
    // escapes.
    QTest::newRow("chinese as utf-8") << QStringLiteral("中文") << "%E4%B8%AD%E6%96%87";
    QTest::newRow("empty") << "" << "";
}

void HelpersTest::urlCoding()
{
    QFETCH(QString, text);
    QFETCH(QString, encoded);
    QCOMPARE(Helpers::urlEncode(text), encoded);
    // Decoding has to give back the exact input of each row, so a change to one direction needs
    // the matching change in the other.
    QCOMPARE(Helpers::urlDecode(encoded), text);
}

void HelpersTest::elideText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QString>("result");

    QTest::newRow("fits exactly") << "0123456789" << 10 << "0123456789";
    // The limit counts the kept text alone, and the suffix comes on top: limit 4 yields seven
    // characters.
    QTest::newRow("cut to four plus suffix") << "0123456789" << 4 << "0123...";
    QTest::newRow("zero keeps only suffix") << "abc" << 0 << "...";
    // A negative limit cuts nothing yet still adds the suffix, unlike elideCharacterSafe(), which
    // treats it as zero.
    QTest::newRow("negative keeps all and adds suffix") << "abc" << -1 << "abc...";
    // Zero characters fit within a limit of zero, so no suffix is added.
    QTest::newRow("empty text") << "" << 0 << "";
    QTest::newRow("counts code units") << QStringLiteral("你好世界") << 2 << QStringLiteral("你好...");
}

void HelpersTest::elideText()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(QString, result);
    QCOMPARE(Helpers::elideText(text, maxLength, QStringLiteral("...")), result);
}

void HelpersTest::characterSafeCutsKeepSurrogatePairsWhole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxUnits");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("elided");

    // U+1F600 is two UTF-16 units.
    const QString face = QStringLiteral("\U0001F600");
    QTest::newRow("fits") << QStringLiteral("abc") << 3 << "abc" << "abc";
    QTest::newRow("plain cut") << QStringLiteral("abcdef") << 4 << "abcd" << "abcd...";
    // Two letters and the two units of the face make four, so the limit falls just behind the pair
    // and nothing has to be given up.
    QTest::newRow("pair ends exactly at the limit")
        << QStringLiteral("ab") + face + QStringLiteral("cd") << 4 << QStringLiteral("ab") + face
        << QStringLiteral("ab") + face + QStringLiteral("...");
    // The face takes units four and five. A cut at four would leave half of it, so the text ends
    // at three.
    QTest::newRow("pair straddles the limit: cut one unit earlier")
        << QStringLiteral("abc") + face + QStringLiteral("d") << 4 << "abc" << "abc...";
    // Each face is two units: one fits into three, and the unit left over stays unused.
    QTest::newRow("only pairs, odd limit")
        << face + face + face << 3 << face << face + QStringLiteral("...");
    QTest::newRow("one pair, limit one") << face + QStringLiteral("x") << 1 << "" << "...";
    QTest::newRow("zero limit") << QStringLiteral("abc") << 0 << "" << "...";
    QTest::newRow("negative limit") << QStringLiteral("abc") << -2 << "" << "...";
    QTest::newRow("empty") << QString() << 0 << "" << "";
    // A base and its combining acute accent; a flag of two regional indicators (four units).
    const QString accented = QStringLiteral("e\u0301");
    const QString flag = QStringLiteral("\U0001F1E8\U0001F1F3");
    // Limit 3 falls between the letter e and its accent. Both go, since the letter alone would
    // read as another character.
    QTest::newRow("accent would be cut from its letter")
        << QStringLiteral("ab") + accented + QStringLiteral("x") << 3 << "ab" << "ab...";
    // The flag is four units behind the "a". At limit 3 the cut would fall between two whole code
    // points, so looking at surrogates alone would not prevent it.
    QTest::newRow("flag would be split between its halves")
        << QStringLiteral("a") + flag + QStringLiteral("b") << 3 << "a" << "a...";
    QTest::newRow("flag ends exactly at the limit")
        << QStringLiteral("a") + flag + QStringLiteral("b") << 5 << QStringLiteral("a") + flag
        << QStringLiteral("a") + flag + QStringLiteral("...");
    // The letter and its four marks form one character of five units. Since it cannot fit, the cut
    // falls back to whole code points and keeps three units; otherwise the result would be empty.
    QTest::newRow("first character longer than the limit: whole code points")
        << QStringLiteral("e\u0301\u0302\u0303\u0304") << 3 << QStringLiteral("e\u0301\u0302")
        << QStringLiteral("e\u0301\u0302...");
    QTest::newRow("text of exactly the limit with a pair is kept")
        << QStringLiteral("abc") + face << 5 << QStringLiteral("abc") + face << QStringLiteral("abc") + face;
}

void HelpersTest::characterSafeCutsKeepSurrogatePairsWhole()
{
    QFETCH(QString, text);
    QFETCH(int, maxUnits);
    QFETCH(QString, left);
    QFETCH(QString, elided);
    QCOMPARE(Helpers::leftCharacterSafe(text, maxUnits), left);
    QCOMPARE(Helpers::elideCharacterSafe(text, maxUnits, QStringLiteral("...")), elided);
    // Whatever the cut, no unpaired surrogate is left at its end.
    const QString cut = Helpers::leftCharacterSafe(text, maxUnits);
    // A high surrogate is the first half of a pair, so one at the end would have lost its partner.
    QVERIFY(cut.isEmpty() || !cut.back().isHighSurrogate());
}

// Here the limit includes the ellipsis. What remains is halved, an odd unit going to the front,
// and the back half grows when a longer extension has to fit into it.
void HelpersTest::fileNameIsCutInItsMiddle_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("shown");

    QTest::newRow("fits whole") << "report.pdf" << 10 << "report.pdf";
    // Of 20 units one is the ellipsis, leaving 19: ten in front, and nine behind that already hold
    // ".pdf".
    QTest::newRow("cut in the middle, the extension kept")
        << "quarterly-sales-report-2024-final.pdf" << 20 << "quarterly-…final.pdf";
    // The extension has 15 units, more than half of the 24 left after the ellipsis, so the front
    // shrinks to nine.
    QTest::newRow("a long extension kept whole")
        << QStringLiteral("a").repeated(30) + ".numbers-export" << 25 << "aaaaaaaaa….numbers-export";
    QTest::newRow("an extension too long to keep: halves")
        << "x." + QStringLiteral("y").repeated(40) << 21 << "x.yyyyyyyy…yyyyyyyyyy";
    QTest::newRow("no extension: halves") << QStringLiteral("a").repeated(40) << 11 << "aaaaa…aaaaa";
    // A leading dot marks a hidden file, not an extension, so the name is simply halved: three
    // units on each side.
    QTest::newRow("a dot first is no extension") << "." + QStringLiteral("b").repeated(20) << 7 << ".bb…bbb";
    // The front holds five faces in ten units. Behind, ".png" leaves five of nine units, room for
    // two faces, so the result is 19 units and not 20.
    QTest::newRow("whole characters on both sides")
        << QStringLiteral("😀").repeated(20) + ".png" << 20 << QStringLiteral("😀").repeated(5) + "…😀😀.png";
    QTest::newRow("room for the ellipsis alone") << "abcdef.txt" << 1 << "…";
    QTest::newRow("no room") << "abcdef.txt" << 0 << "";
}

void HelpersTest::fileNameIsCutInItsMiddle()
{
    QFETCH(QString, name);
    QFETCH(int, units);
    QFETCH(QString, shown);
    const QString cut = Helpers::elideFileName(name, units);
    QCOMPARE(cut, shown);
    // Holds for each row whatever text it expects; qMax() turns a negative limit into zero.
    QVERIFY(cut.size() <= qMax(units, 0));
}

void HelpersTest::firstVisibleCharacterIsAWholeCharacter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("latin") << QStringLiteral("alice") << QStringLiteral("a");
    QTest::newRow("chinese") << QStringLiteral("澜雀") << QStringLiteral("澜");
    QTest::newRow("astral letter") << QStringLiteral("\U0001D49Cbc") << QStringLiteral("\U0001D49C");
    // The selector draws nothing itself but belongs to the heart before it, so both code points
    // come back together.
    QTest::newRow("emoji with variation selector")
        << QStringLiteral("\u2764\uFE0F!") << QStringLiteral("\u2764\uFE0F");
    QTest::newRow("letter with combining accent")
        << QStringLiteral("e\u0301clair") << QStringLiteral("e\u0301");
    QTest::newRow("after a right-to-left override") << QStringLiteral("\u202Eevil") << QStringLiteral("e");
    QTest::newRow("after a zero-width space") << QStringLiteral("\u200B澜雀") << QStringLiteral("澜");
    QTest::newRow("after marks, a byte-order mark and spaces")
        << QStringLiteral("\u200E\u200F\uFEFF\u2066 \u3000\tbob") << QStringLiteral("b");
    // A mark belongs to a letter before it. At the start there is none, so it is skipped, while
    // the row with "clair" keeps the accent.
    QTest::newRow("after a combining mark with no base") << QStringLiteral("\u0301x") << QStringLiteral("x");
    QTest::newRow("after a Hangul filler") << QStringLiteral("\u3164김") << QStringLiteral("김");
    // The lone half is put together from a QChar, because a string literal cannot spell an
    // unpaired surrogate.
    QTest::newRow("after a lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("y") << QStringLiteral("y");
    QTest::newRow("an astral letter after a mark") << QStringLiteral("\u202B\U0001D49C") << QStringLiteral("\U0001D49C");
    // With nothing visible in the text the result is empty, so a caller needs a substitute for
    // that case.
    QTest::newRow("only what draws nothing") << QStringLiteral("\u202E\u200B \u200D\u3164") << QString();
    // 1 << 20 is 1048576 invisible characters. The letter behind them must still be found, so the
    // search may not give up after a fixed distance.
    QTest::newRow("a huge invisible run, then a letter")
        << QStringLiteral("\u200B").repeated(1 << 20) + QStringLiteral("z") << QStringLiteral("z");
}

void HelpersTest::firstVisibleCharacterIsAWholeCharacter()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QCOMPARE(Helpers::firstVisibleCharacter(text), first);
}

void HelpersTest::highlightKeyword_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("result");

    // An empty string matches at each position, so it needs a rule of its own, or spans would be
    // put between the characters.
    QTest::newRow("empty keyword") << "Hello <b>" << "" << "Hello <b>";
    QTest::newRow("every occurrence") << "ab ab" << "ab"
        << "<span style=\"color:#f00;\">ab</span> <span style=\"color:#f00;\">ab</span>";
    QTest::newRow("other case takes keyword case") << "Hello HELLO" << "hello"
        << "<span style=\"color:#f00;\">hello</span> <span style=\"color:#f00;\">hello</span>";
    QTest::newRow("no match") << "abc" << "x" << "abc";
}

void HelpersTest::highlightKeyword()
{
    QFETCH(QString, text);
    QFETCH(QString, keyword);
    QFETCH(QString, result);
    QCOMPARE(Helpers::highlightKeyword(text, keyword, QStringLiteral("#f00")), result);
}

void HelpersTest::thumbnailSize_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("bounds");
    QTest::addColumn<QSize>("result");

    // The tighter side sets the scale: 100 / 400 is 0.25, which makes the height 50.
    QTest::newRow("wide image") << QSize(400, 200) << QSize(100, 100) << QSize(100, 50);
    QTest::newRow("tall image") << QSize(200, 400) << QSize(100, 100) << QSize(50, 100);
    // An image smaller than the bounds keeps its size; it is not enlarged.
    QTest::newRow("fits") << QSize(50, 50) << QSize(100, 100) << QSize(50, 50);
    QTest::newRow("exact fit") << QSize(100, 100) << QSize(100, 100) << QSize(100, 100);
    // The scale of one third makes the height 66.67, and the fraction is dropped.
    QTest::newRow("cut toward zero") << QSize(300, 200) << QSize(100, 100) << QSize(100, 66);
    QTest::newRow("invalid image gives bounds") << QSize(-1, 10) << QSize(80, 60) << QSize(80, 60);
    // QSize counts zero as valid, so this is not handled like the row above: the height is scaled
    // to 100 and the width stays 0, where an invalid image would give the full bounds.
    QTest::newRow("zero-width image taller than bounds") << QSize(0, 400) << QSize(100, 100) << QSize(0, 100);
    QTest::newRow("invalid bounds do not crash") << QSize(0, 5) << QSize(-1, -1) << QSize(0, 0);
}

void HelpersTest::thumbnailSize()
{
    QFETCH(QSize, image);
    QFETCH(QSize, bounds);
    QFETCH(QSize, result);
    QCOMPARE(Helpers::getThumbnailSize(image, bounds), result);
}

void HelpersTest::fileNames_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("sanitized");

    // The extension is returned in lower case for comparing, while the cleaned name keeps its own
    // spelling.
    QTest::newRow("upper-case suffix") << "Photo.JPG" << "jpg" << "Photo.JPG";
    QTest::newRow("last dot wins, inner dots kept") << "archive.tar.gz" << "gz" << "archive.tar.gz";
    QTest::newRow("no dot") << "README" << "" << "README";
    QTest::newRow("forbidden characters") << "a<b>c:d\"e|f?g*h" << "" << "abcdefgh";
    QTest::newRow("separators removed, path gone") << "dir/sub\\file.txt" << "txt" << "dirsubfile.txt";
    // Spaces go before dots, because the outer spaces would otherwise shield the dots. The
    // extension is taken from the raw input, so it is the two spaces behind the last dot.
    QTest::newRow("trim then dots at the ends") << "  ..name.txt..  " << "  " << "name.txt";
    // Removing the forbidden characters leaves only dots, and those go as well. The result can
    // thus be empty, and a caller must be ready for it.
    QTest::newRow("only dots and forbidden") << ".:*.?." << "" << "";
    // A dot in front of a separator belongs to the folder and gives no extension.
    QTest::newRow("dot in folder only") << "some.dir/file" << "" << "some.dirfile";
}

void HelpersTest::fileNames()
{
    QFETCH(QString, input);
    QFETCH(QString, extension);
    QFETCH(QString, sanitized);
    QCOMPARE(Helpers::getFileExtension(input), extension);
    QCOMPARE(Helpers::sanitizeFileName(input), sanitized);
}

void HelpersTest::aFileNameKeepsNoControlOrDirectionCharacters_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("sanitized");
    // Shown as "cute" followed by "exe.png", it ends in ".exe".
    QTest::newRow("direction override") << QStringLiteral("cute\u202Egnp.exe") << QStringLiteral("cutegnp.exe");
    QTest::newRow("newline and ESC at the end") << QStringLiteral("a.png\n\x1b") << QStringLiteral("a.png");
    QTest::newRow("controls inside") << QStringLiteral("a\tb\rc\x7f\x01.txt") << QStringLiteral("abc.txt");
    QTest::newRow("marks, isolates, zero widths") << QStringLiteral("\u2066\u200Ea\u200Fb\u200B\u2069\uFEFF.txt")
                                                  << QStringLiteral("ab.txt");
    QTest::newRow("line and paragraph separators") << QStringLiteral("a\u2028b\u2029.txt") << QStringLiteral("ab.txt");
    // Half a pair is no character and cannot be encoded, so it is dropped while its neighbours
    // stay.
    QTest::newRow("a broken surrogate pair") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b.txt")
                                             << QStringLiteral("ab.txt");
    // The separators go first, leaving "....etcpasswd", and then the leading dots, so no step up
    // to a parent folder remains.
    QTest::newRow("a climb") << QStringLiteral("../../etc/passwd") << QStringLiteral("etcpasswd");
    // The hidden character has to be removed before the dots are trimmed, or they would not be at
    // the start and would survive.
    QTest::newRow("dots behind a hidden character") << QStringLiteral("\u202E..name") << QStringLiteral("name");
    // Input and result are the same: the filter for hidden characters must not touch ordinary text
    // outside ASCII.
    QTest::newRow("letters, CJK and emoji stay") << QStringLiteral("报告 ✌️ 😀 é.pdf") << QStringLiteral("报告 ✌️ 😀 é.pdf");
}

void HelpersTest::aFileNameKeepsNoControlOrDirectionCharacters()
{
    QFETCH(QString, input);
    QFETCH(QString, sanitized);
    QCOMPARE(Helpers::sanitizeFileName(input), sanitized);
}

void HelpersTest::deleteAndCopyFiles()
{
    const QString source = m_dir.filePath(QStringLiteral("copy-me.txt"));
    QVERIFY(writeFile(source, "content"));
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("target")));
    const QString target = m_dir.filePath(QStringLiteral("target"));

    QVERIFY(Helpers::copyFileToDir(source, target));
    QFile copied(target + QStringLiteral("/copy-me.txt"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("content"));
    copied.close();
    // The first copy is still in the folder. A second one must fail and not overwrite it.
    QVERIFY(!Helpers::copyFileToDir(source, target));
    // The target folder must already exist; it is not created on the way.
    QVERIFY(!Helpers::copyFileToDir(source, m_dir.filePath(QStringLiteral("no-such-folder"))));
    QVERIFY(!Helpers::copyFileToDir(m_dir.filePath(QStringLiteral("no-such-file")), target));

    QVERIFY(Helpers::safeDeleteFile(source));
    QVERIFY(!QFile::exists(source));
    // Deleting a file that is already gone reports false, so the result tells whether this call
    // removed something.
    QVERIFY(!Helpers::safeDeleteFile(source));
}

// A core application without a GUI is enough, since the types used here, QSize included, belong to
// QtCore.
QTEST_GUILESS_MAIN(HelpersTest)
#include "tst_helpers.moc"
