// Dates from the service, run once per time zone (see CMakeLists.txt): local-time forms must
// follow the zone, zoned forms and epoch numbers must not. America/Santiago has a day whose
// clocks jump from 23:59:59 to 01:00.

#include "RecordFixtures.h"

#include "core/Message.h"
#include "core/Thread.h"
#include "core/User.h"

#include <QtTest>

using namespace Zorvanta;
using ZvTest::parseObject;

namespace {

// Reads the fields in the zone the process runs in, so one row stands for a different instant in
// each run: 2024-03-05 10:20:30 is 10:20:30 UTC under UTC but 02:20:30 UTC under Asia/Shanghai.
// Expectations for text without a zone have to use this helper; a UTC value would match in the UTC
// run only.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

// Gives the same instant in each run, for input that carries its own offset or counts from the
// epoch.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

QDateTime epochMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

// An invalid expectation stands for "the moment of reading".
void verifyDate(const QDateTime &actual, const QDateTime &expected, const QDateTime &before,
                const QDateTime &after)
{
    // QDateTime equality compares instants, not the way they are held, so a UTC expectation also
    // matches a value kept in local time. A failing check returns from this helper only; the
    // calling test goes on with its next statement.
    if (expected.isValid()) {
        QCOMPARE(actual, expected);
        QCOMPARE(actual.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
    } else {
        // Both bounds are inclusive, since the clock may still show the same millisecond at the
        // second reading.
        QVERIFY2(actual >= before && actual <= after, qPrintable(actual.toString(Qt::ISODateWithMs)));
    }
}

} // namespace

// Pins how Message, Thread and User turn JSON dates into QDateTime and back, and how Thread words
// its age. The three records follow different rules for numbers, empty text and unreadable text,
// so a row that holds for one may not be copied to another. Qt Test runs a slot once per row of
// the slot with the same name plus _data.
class RecordDatesTest : public QObject
{
    Q_OBJECT

private slots:
    void localZoneIsTheOneAskedFor();

    void messageCreatedAtChain_data();
    void messageCreatedAtChain();
    void messageWritesWholeSeconds();

    void parseServerDateTime_data();
    void parseServerDateTime();
    void threadDatesAreReadOnlyFromText_data();
    void threadDatesAreReadOnlyFromText();
    void threadWritesIsoDates();

    void formatTimestamp_data();
    void formatTimestamp();
    void formatTimestampAgainstTheClock();

    void userDates_data();
    void userDates();
};

// Guards the other tests: if the zone asked for were not in effect, local and UTC expectations
// could coincide and the zone rows would prove nothing. An unlisted TZ skips this slot alone; the
// remaining slots still run in whatever zone is set.
void RecordDatesTest::localZoneIsTheOneAskedFor()
{
    const QByteArray zone = qgetenv("TZ");
    // The date matters for America/Santiago, which is on summer time in early March, at -3 hours,
    // and on -4 in its winter.
    const int offset = local(2024, 3, 5, 12, 0).offsetFromUtc();
    if (zone == "UTC")
        QCOMPARE(offset, 0);
    else if (zone == "Asia/Shanghai")
        QCOMPARE(offset, 8 * 3600);
    else if (zone == "America/Santiago")
        QCOMPARE(offset, -3 * 3600);
    else
        QSKIP("run without a fixed TZ");
}

void RecordDatesTest::messageCreatedAtChain_data()
{
    // Values must be streamed in column order and with the column's exact type. The JSON is
    // wrapped in QByteArray because Qt Test stores a bare literal as a QString, which this column
    // would reject.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("ISO with milliseconds and Z is UTC")
        << QByteArray(R"({"createdAt":"2024-03-05T10:20:30.123Z"})") << utc(2024, 3, 5, 10, 20, 30, 123);
    // 10:20:30 at +08:00 is eight hours ahead of UTC, hence 02:20:30.
    QTest::newRow("ISO with an offset") << QByteArray(R"({"createdAt":"2024-03-05T10:20:30+08:00"})")
                                        << utc(2024, 3, 5, 2, 20, 30);
    QTest::newRow("ISO without zone is local") << QByteArray(R"({"createdAt":"2024-03-05T10:20:30"})")
                                               << local(2024, 3, 5, 10, 20, 30);
    QTest::newRow("ISO with milliseconds without zone is local")
        << QByteArray(R"({"createdAt":"2024-03-05T10:20:30.250"})") << local(2024, 3, 5, 10, 20, 30, 250);
    QTest::newRow("space form is local") << QByteArray(R"({"createdAt":"2024-03-05 10:20:30"})")
                                         << local(2024, 3, 5, 10, 20, 30);
    // The timestamp of 1 would give a date in 1970, so the result shows which field was read.
    QTest::newRow("valid createdAt wins over timestamp")
        << QByteArray(R"({"createdAt":"2024-03-05T10:20:30Z","timestamp":1})") << utc(2024, 3, 5, 10, 20, 30);
    // The slash form is not accepted, and an unreadable createdAt gives way to timestamp instead
    // of ending the search. 1709634030 seconds is 2024-03-05 10:20:30 UTC, the instant used
    // throughout these rows.
    QTest::newRow("slashes fall through to a ten-digit timestamp in seconds")
        << QByteArray(R"({"createdAt":"2024/03/05 10:20:30","timestamp":1709634030})") << utc(2024, 3, 5, 10, 20, 30);
    QTest::newRow("thirteen-digit timestamp alone is milliseconds")
        << QByteArray(R"({"timestamp":1709634030123})") << utc(2024, 3, 5, 10, 20, 30, 123);
    QTest::newRow("timestamp as numeric text") << QByteArray(R"({"timestamp":"1709634030"})")
                                               << utc(2024, 3, 5, 10, 20, 30);
    QTest::newRow("empty createdAt uses timestamp") << QByteArray(R"({"createdAt":"","timestamp":1709634030})")
                                                    << utc(2024, 3, 5, 10, 20, 30);
    // The two numbers differ on purpose: 1700000000 lies in November 2023, so a createdAt number
    // read by mistake would show.
    QTest::newRow("createdAt as a number falls through to timestamp")
        << QByteArray(R"({"createdAt":1700000000,"timestamp":1709634030123})") << utc(2024, 3, 5, 10, 20, 30, 123);
    // The unit is chosen by size, and 100000000000 is the last value taken as seconds. It is
    // multiplied by 1000 and lands in the year 5138.
    QTest::newRow("100000000000 is seconds") << QByteArray(R"({"timestamp":100000000000})")
                                             << epochMs(100000000000LL * 1000);
    // One more and the number is taken as milliseconds, which lands in 1973. Together with the row
    // above this fixes the boundary exactly.
    QTest::newRow("100000000001 is milliseconds") << QByteArray(R"({"timestamp":100000000001})")
                                                  << epochMs(100000000001LL);
    QTest::newRow("timestamp 1 is one second") << QByteArray(R"({"timestamp":1})") << epochMs(1000);
    // From here to the end of the table no usable date is found, and the record keeps the time at
    // which it was read instead of an invalid date.
    QTest::newRow("nothing keeps the reading time") << QByteArray("{}") << QDateTime();
    QTest::newRow("createdAt as a number alone") << QByteArray(R"({"createdAt":1709634030})") << QDateTime();
    QTest::newRow("garbage createdAt and no timestamp") << QByteArray(R"({"createdAt":"yesterday"})") << QDateTime();
    // Zero and negative numbers count as no timestamp, so they do not become dates in or before
    // 1970.
    QTest::newRow("timestamp 0") << QByteArray(R"({"timestamp":0})") << QDateTime();
    QTest::newRow("negative timestamp") << QByteArray(R"({"timestamp":-5})") << QDateTime();
    QTest::newRow("timestamp as a word") << QByteArray(R"({"timestamp":"soon"})") << QDateTime();
    QTest::newRow("timestamp as a bool") << QByteArray(R"({"timestamp":true})") << QDateTime();
    // 1e300 is a valid JSON number but does not fit a qint64; it has to be treated as absent and
    // not be converted.
    QTest::newRow("timestamp too large for 64 bits") << QByteArray(R"({"timestamp":1e300})") << QDateTime();
}

void RecordDatesTest::messageCreatedAtChain()
{
    QFETCH(QByteArray, json);
    QFETCH(QDateTime, expected);

    // The clock is read on both sides of the parse, so a row that expects the reading time can be
    // checked without a fixed clock.
    const QDateTime before = QDateTime::currentDateTime();
    const Message message = Message::fromJson(parseObject(json));
    const QDateTime after = QDateTime::currentDateTime();
    verifyDate(message.createdAt, expected, before, after);
}

// Writing drops the fraction of a second, so a message that goes through JSON once loses its
// milliseconds. After that the value is stable.
void RecordDatesTest::messageWritesWholeSeconds()
{
    const Message zoned = Message::fromJson(parseObject(R"({"createdAt":"2024-03-05T10:20:30.987Z"})"));
    // The fraction is cut off, not rounded: 30.987 seconds is written as 30, not 31.
    QCOMPARE(zoned.toJson().value(QStringLiteral("createdAt")).toString(), QStringLiteral("2024-03-05T10:20:30Z"));
    QCOMPARE(Message::fromJson(zoned.toJson()).createdAt, utc(2024, 3, 5, 10, 20, 30));

    // For a local time only the round trip is checked, not the written text: whatever form is
    // written must read back as the same instant in the same zone.
    const Message localTime = Message::fromJson(parseObject(R"({"createdAt":"2024-03-05 10:20:30"})"));
    QCOMPARE(Message::fromJson(localTime.toJson()).createdAt, local(2024, 3, 5, 10, 20, 30));
}

void RecordDatesTest::parseServerDateTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("ISO with milliseconds and Z") << "2024-03-05T10:20:30.123Z" << utc(2024, 3, 5, 10, 20, 30, 123);
    QTest::newRow("ISO with Z") << "2024-03-05T10:20:30Z" << utc(2024, 3, 5, 10, 20, 30);
    // An offset behind UTC is added: 10:20:30 at -02:00 is 12:20:30 UTC.
    QTest::newRow("ISO with an offset") << "2024-03-05T10:20:30-02:00" << utc(2024, 3, 5, 12, 20, 30);
    QTest::newRow("ISO without zone is local") << "2024-03-05T10:20:30" << local(2024, 3, 5, 10, 20, 30);
    QTest::newRow("space form with milliseconds is local")
        << "2024-03-05 10:20:30.456" << local(2024, 3, 5, 10, 20, 30, 456);
    QTest::newRow("space form is local") << "2024-03-05 10:20:30" << local(2024, 3, 5, 10, 20, 30);
    // Trimming covers tabs and line ends as well as spaces, and comes before the form of the text
    // is judged.
    QTest::newRow("surrounding blanks are trimmed") << "  2024-03-05 10:20:30\t\n" << local(2024, 3, 5, 10, 20, 30);
    // Text made of digits follows the same size rule as the message timestamp: up to 100000000000
    // it is seconds, above that milliseconds.
    QTest::newRow("ten digits are seconds") << "1709634030" << utc(2024, 3, 5, 10, 20, 30);
    QTest::newRow("thirteen digits are milliseconds") << "1709634030123" << utc(2024, 3, 5, 10, 20, 30, 123);
    QTest::newRow("100000000000 is seconds") << "100000000000" << epochMs(100000000000LL * 1000);
    QTest::newRow("100000000001 is milliseconds") << "100000000001" << epochMs(100000000001LL);
    QTest::newRow("1 is one second") << "1" << epochMs(1000);
    QTest::newRow("0 is no date") << "0" << QDateTime();
    QTest::newRow("negative is no date") << "-5" << QDateTime();
    QTest::newRow("a word is no date") << "tomorrow" << QDateTime();
    // Only whole numbers are epoch values; the fraction makes the text unreadable and is not cut
    // off.
    QTest::newRow("a fraction is no date") << "1709634030.5" << QDateTime();
    QTest::newRow("slashes are no date") << "2024/03/05 10:20:30" << QDateTime();
    // An invalid result is the only sign of failure here. The parser does not fall back to the
    // current time; that choice is left to the reader of the record.
    QTest::newRow("empty") << QString() << QDateTime();
    QTest::newRow("blanks only") << "   " << QDateTime();
}

void RecordDatesTest::parseServerDateTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const QDateTime parsed = Thread::parseServerDateTime(text);
    // Validity is compared first, because the milliseconds of an invalid date mean nothing.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(parsed.toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

// The two thread dates fail differently. An unreadable createdAt stays invalid, while updatedAt
// falls back to createdAt or to the reading time, depending on whether it held text at all.
void RecordDatesTest::threadDatesAreReadOnlyFromText_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<QDateTime>("updatedAt"); // invalid: the moment of reading

    QTest::newRow("both parse") << QByteArray(R"({"createdAt":"2024-03-01 08:00:00","updatedAt":"1709634030"})")
                                << local(2024, 3, 1, 8, 0) << utc(2024, 3, 5, 10, 20, 30);
    // An absent updatedAt does not copy createdAt, although createdAt is valid here. Only text
    // that is present but unreadable does, as the next row shows.
    QTest::newRow("no updatedAt keeps the reading time")
        << QByteArray(R"({"createdAt":"2024-03-01 08:00:00"})") << local(2024, 3, 1, 8, 0) << QDateTime();
    QTest::newRow("unparsable updatedAt takes createdAt")
        << QByteArray(R"({"createdAt":"2024-03-01 08:00:00","updatedAt":"later"})")
        << local(2024, 3, 1, 8, 0) << local(2024, 3, 1, 8, 0);
    // The text 0 is no date to the parser, so it takes the same path as a word.
    QTest::newRow("updatedAt 0 takes createdAt")
        << QByteArray(R"({"createdAt":"2024-03-01T08:00:00Z","updatedAt":"0"})")
        << utc(2024, 3, 1, 8, 0) << utc(2024, 3, 1, 8, 0);
    // With createdAt unreadable too there is nothing to copy, and updatedAt ends up at the reading
    // time.
    QTest::newRow("neither parses") << QByteArray(R"({"createdAt":"x","updatedAt":"y"})") << QDateTime()
                                    << QDateTime();
    // A JSON number counts as absent here, unlike a message's timestamp; the same digits as text
    // are read in the first row.
    QTest::newRow("numbers are not parsed")
        << QByteArray(R"({"createdAt":1709634030,"updatedAt":1709634030})") << QDateTime() << QDateTime();
    QTest::newRow("empty texts") << QByteArray(R"({"createdAt":"","updatedAt":""})") << QDateTime() << QDateTime();
}

void RecordDatesTest::threadDatesAreReadOnlyFromText()
{
    QFETCH(QByteArray, json);
    QFETCH(QDateTime, createdAt);
    QFETCH(QDateTime, updatedAt);

    const QDateTime before = QDateTime::currentDateTime();
    const Thread thread = Thread::fromJson(parseObject(json));
    const QDateTime after = QDateTime::currentDateTime();

    // Unlike updatedAt, an invalid createdAt is expected to be really invalid, so it cannot go
    // through verifyDate, which would take it for the reading time.
    QCOMPARE(thread.createdAt.isValid(), createdAt.isValid());
    if (createdAt.isValid())
        QCOMPARE(thread.createdAt, createdAt);
    verifyDate(thread.updatedAt, updatedAt, before, after);
}

void RecordDatesTest::threadWritesIsoDates()
{
    Thread thread;
    thread.createdAt = QDateTime();
    thread.updatedAt = utc(2024, 3, 5, 10, 20, 30, 500);
    const QJsonObject json = thread.toJson();
    // An invalid date must not be written as some made-up time. toString() also gives an empty
    // string for a missing key, so this holds whether the key is left out or empty.
    QCOMPARE(json.value(QStringLiteral("createdAt")).toString(), QString());
    QCOMPARE(json.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2024-03-05T10:20:30Z"));

    thread.updatedAt = local(2024, 3, 5, 10, 20, 30);
    QCOMPARE(Thread::fromJson(thread.toJson()).updatedAt, local(2024, 3, 5, 10, 20, 30));
}

// The wording is chosen in steps. Under 60 seconds is "just now", under 3600 seconds is whole
// minutes, and beyond that the local calendar day decides: today, yesterday, two to seven days
// back by weekday, older by month and day.
void RecordDatesTest::formatTimestamp_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("updatedAt");
    QTest::addColumn<QString>("text");

    // 2024-03-13 is a Wednesday.
    const QDateTime noon = local(2024, 3, 13, 12, 0);
    QTest::newRow("invalid") << noon << QDateTime() << QString();
    QTest::newRow("59 seconds ago") << noon << noon.addSecs(-59) << "刚刚";
    QTest::newRow("now") << noon << noon << "刚刚";
    // A time ahead of now, such as from a service whose clock runs fast, gives a negative age and
    // is worded as just now.
    QTest::newRow("in the future") << noon << noon.addSecs(3600 * 5) << "刚刚";
    QTest::newRow("60 seconds ago") << noon << noon.addSecs(-60) << "1分钟前";
    // Minutes are rounded down: 119 / 60 is 1, and 3599 / 60 in the next row is 59.
    QTest::newRow("119 seconds ago") << noon << noon.addSecs(-119) << "1分钟前";
    QTest::newRow("3599 seconds ago") << noon << noon.addSecs(-3599) << "59分钟前";
    QTest::newRow("an hour ago today") << noon << noon.addSecs(-3600) << "11:00";
    QTest::newRow("start of today") << noon << local(2024, 3, 13, 0, 0) << "00:00";
    QTest::newRow("end of yesterday") << noon << local(2024, 3, 12, 23, 59, 59) << "昨天 23:59";
    QTest::newRow("start of yesterday") << noon << local(2024, 3, 12, 0, 0) << "昨天 00:00";
    QTest::newRow("two days back is a weekday") << noon << local(2024, 3, 11, 23, 59) << "周一 23:59";
    QTest::newRow("Sunday") << noon << local(2024, 3, 10, 8, 5) << "周日 08:05";
    QTest::newRow("Saturday") << noon << local(2024, 3, 9, 8, 5) << "周六 08:05";
    QTest::newRow("Friday") << noon << local(2024, 3, 8, 8, 5) << "周五 08:05";
    QTest::newRow("Thursday") << noon << local(2024, 3, 7, 8, 5) << "周四 08:05";
    // The limit counts calendar days, not spans of 24 hours. This time is 7 days 12 hours old and
    // the next row's only a minute older, yet the 6th is seven dates back and gets a weekday while
    // the 5th is eight and gets a date.
    QTest::newRow("seven calendar days back") << noon << local(2024, 3, 6, 0, 0) << "周三 00:00";
    QTest::newRow("Tuesday eight days back") << noon << local(2024, 3, 5, 23, 59) << "03-05 23:59";
    // The year is not shown, even when it differs from that of now.
    QTest::newRow("months back") << noon << local(2023, 12, 25, 9, 0) << "12-25 09:00";
    // 90 minutes have passed, so the minute rule no longer applies and the date change decides.
    QTest::newRow("shortly after midnight, late yesterday")
        << local(2024, 3, 13, 0, 30) << local(2024, 3, 12, 23, 0) << "昨天 23:00";
    // Age is tested before the calendar: 31 minutes ago wins although the date has changed.
    QTest::newRow("shortly after midnight, minutes ago")
        << local(2024, 3, 13, 0, 30) << local(2024, 3, 12, 23, 59) << "31分钟前";
    // In America/Santiago, 2024-09-08 starts at 01:00: its midnight does not exist.
    QTest::newRow("day without a midnight, after its first hour")
        << local(2024, 9, 8, 12, 0) << local(2024, 9, 8, 1, 30) << "01:30";
    // Yesterday has to be found by date. A start of day built from QTime(0, 0) would name a time
    // that does not exist in America/Santiago, and subtracting 24 hours goes wrong around a day of
    // 23 hours.
    QTest::newRow("yesterday without a midnight")
        << local(2024, 9, 9, 12, 0) << local(2024, 9, 8, 1, 30) << "昨天 01:30";
    QTest::newRow("day before a missing midnight is not yesterday")
        << local(2024, 9, 9, 12, 0) << local(2024, 9, 5, 10, 0) << "周四 10:00";
    // The value is converted to local time before its day and hour are taken; otherwise the text
    // would show the UTC hour in the other zones.
    QTest::newRow("a UTC time is shown in local time")
        << noon << noon.addSecs(-7200).toUTC() << "10:00";
}

void RecordDatesTest::formatTimestamp()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, updatedAt);
    QFETCH(QString, text);

    Thread thread;
    thread.updatedAt = updatedAt;
    QCOMPARE(thread.formatTimestamp(now), text);
}

void RecordDatesTest::formatTimestampAgainstTheClock()
{
    Thread thread;
    // A new Thread is expected to start with the current time as updatedAt, so it reads as just
    // now without being set.
    QCOMPARE(thread.formatTimestamp(), QStringLiteral("刚刚"));
    // 150 seconds lies midway in the two-minute range of 120 to 179, which leaves about half a
    // minute for a slow run.
    thread.updatedAt = QDateTime::currentDateTime().addSecs(-150);
    QCOMPARE(thread.formatTimestamp(), QStringLiteral("2分钟前"));
    thread.updatedAt = QDateTime();
    QCOMPARE(thread.formatTimestamp(), QString());
}

// A user's createdAt is read more strictly than a thread's: only ISO text gives a date. Other
// non-empty text makes it invalid, while a missing, empty or numeric value keeps the reading time.
void RecordDatesTest::userDates_data()
{
    QTest::addColumn<QByteArray>("json");
    // Needed as a column of its own because an invalid expected date could otherwise mean either
    // an invalid result or the reading time.
    QTest::addColumn<bool>("createdValid");
    QTest::addColumn<QDateTime>("createdAt"); // invalid with createdValid: the moment of reading
    QTest::addColumn<QString>("written");

    QTest::newRow("ISO with Z") << QByteArray(R"({"createdAt":"2024-03-05T10:20:30Z"})") << true
                                << utc(2024, 3, 5, 10, 20, 30) << "2024-03-05T10:20:30Z";
    // A local time is written without an offset, so the text names the same instant only to a
    // reader in the same zone.
    QTest::newRow("ISO without zone is local") << QByteArray(R"({"createdAt":"2024-03-05T10:20:30"})") << true
                                               << local(2024, 3, 5, 10, 20, 30) << "2024-03-05T10:20:30";
    QTest::newRow("slashes give an invalid date written empty")
        << QByteArray(R"({"createdAt":"2024/03/05 10:20:30"})") << false << QDateTime() << QString();
    // The same text is a valid date for a thread.
    QTest::newRow("epoch text is not ISO") << QByteArray(R"({"createdAt":"1709634030"})") << false << QDateTime()
                                           << QString();
    QTest::newRow("missing keeps the reading time") << QByteArray("{}") << true << QDateTime() << QString();
    QTest::newRow("empty keeps the reading time") << QByteArray(R"({"createdAt":""})") << true << QDateTime()
                                                  << QString();
    QTest::newRow("number keeps the reading time") << QByteArray(R"({"createdAt":1709634030})") << true
                                                   << QDateTime() << QString();
}

void RecordDatesTest::userDates()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, createdValid);
    QFETCH(QDateTime, createdAt);
    QFETCH(QString, written);

    const QDateTime before = QDateTime::currentDateTime();
    const User user = User::fromJson(parseObject(json));
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(user.createdAt.isValid(), createdValid);
    // verifyDate would take the invalid expectation for the reading time, so this case ends here
    // after checking what is written.
    if (!createdValid) {
        QCOMPARE(user.toJson().value(QStringLiteral("createdAt")).toString(), QString());
        return;
    }
    verifyDate(user.createdAt, createdAt, before, after);
    // An empty expectation on a valid date means the written text depends on the clock and is not
    // compared.
    if (!written.isEmpty())
        QCOMPARE(user.toJson().value(QStringLiteral("createdAt")).toString(), written);
}

QTEST_GUILESS_MAIN(RecordDatesTest)
#include "tst_record_dates.moc"
