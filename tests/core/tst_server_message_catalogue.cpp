/*
 * Checks the table of translated service messages, first row by row and then through the lookups
 * in I18nManager that use it. A service message is a key, optionally followed by arguments
 * separated by bars, which fill {0}, {1} and so on; a second lookup takes the key and named
 * parameters instead. The current language lives in the shared I18nManager instance and outlasts a
 * test, so a test sets it before looking anything up. The last tests hold the length and cost of a
 * translation in check when the arguments are built to grow or are very large.
 */
#include "core/I18nManager.h"
#include "core/PeerText.h"
#include "core/ServerMessageCatalogue.h"
#include "support/CostComparison.h"

#include <QRegularExpression>
#include <QSet>
#include <QtTest>

using namespace Zorvanta;

using Params = QMap<QString, QString>;

class ServerMessageCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void everyLanguageHasTheSameCleanRows();

    void translateServerMessage_data();
    void translateServerMessage();
    void translateWithNamedParameters_data();
    void translateWithNamedParameters();
    void translateDisplayName_data();
    void translateDisplayName();
    void switchingLanguageChangesTheNextLookup();
    void doublingArgumentsStayShort_data();
    void doublingArgumentsStayShort();
    void hugeValuesAreBoundedLikeAPeerText();

private:
    // The change is not undone afterwards, so a test that left out this call would depend on
    // whichever row ran before it.
    static void useLanguage(Language language) { I18nManager::instance()->switchLanguage(language); }
};

// Compares the tables with each other, using Simplified Chinese as the reference. Adding an entry
// means adding it to each of the four tables at the same position and raising the group's size and
// the total below.
void ServerMessageCatalogueTest::everyLanguageHasTheSameCleanRows()
{
    // Matches a pair of braces with no brace between them, so both {0} and {waitTime} are found.
    static const QRegularExpression placeholder(QStringLiteral("\\{[^{}]*\\}"));
    // Simplified Chinese has to stay first: its pass fills the reference keys and placeholders
    // that the passes after it are compared with.
    const Language languages[] = {SimplifiedChinese, TraditionalChinese, English, Japanese};
    const struct {
        ServerMessageCatalogue::Group group;
        int size;
    } groups[] = {{ServerMessageCatalogue::Common, 48}, {ServerMessageCatalogue::MessageLabels, 142}};

    // Lives outside the group loop, so that a key present in both groups is noticed.
    QSet<QString> allKeys;
    for (const auto &g : groups) {
        QStringList referenceKeys;
        QMap<QString, QSet<QString>> referencePlaceholders;
        for (Language language : languages) {
            const QString where = QStringLiteral("group %1, %2: ").arg(int(g.group)).arg(I18nManager::languageEnumToCode(language));
            const ServerMessageCatalogue::Rows rows = ServerMessageCatalogue::rows(g.group, language);
            QVERIFY2(rows.count == g.size, qPrintable(where + QString::number(rows.count) + " rows"));

            QStringList keys;
            for (int i = 0; i < rows.count; ++i) {
                const QString row = QString::fromUtf8(rows.rows[i]);
                const qsizetype bar = row.indexOf('|');
                // Greater than zero rejects two faults at once: a row without a bar gives -1, and
                // a row with nothing before the bar gives 0.
                QVERIFY2(bar > 0, qPrintable(where + "no key in " + row));
                const QString key = row.left(bar);
                const QString text = row.mid(bar + 1);
                QVERIFY2(key.startsWith("i18n."), qPrintable(where + row));
                QVERIFY2(!text.isEmpty(), qPrintable(where + "empty text for " + key));
                // The row was split at its first bar, so another one would end up in the text
                // shown to the user.
                QVERIFY2(!text.contains('|'), qPrintable(where + "stray | in " + row));
                QVERIFY2(text == text.trimmed(), qPrintable(where + "blank around the text of " + key));
                // Within one table a key must be unique, or a lookup could reach only one of its
                // texts.
                QVERIFY2(!keys.contains(key), qPrintable(where + "key twice: " + key));
                keys << key;

                // Placeholders are gathered in a set: a translation may use them in another order
                // or repeat one, but may not drop or invent one.
                QSet<QString> found;
                for (auto it = placeholder.globalMatch(text); it.hasNext();)
                    found.insert(it.next().captured());
                // A key unknown to the reference yields an empty set here, so a stray key without
                // placeholders passes this check and is caught by the comparison of key lists
                // below.
                if (language == SimplifiedChinese)
                    referencePlaceholders.insert(key, found);
                else
                    QVERIFY2(found == referencePlaceholders.value(key),
                             qPrintable(where + "placeholders differ from zh_CN in " + key));
            }
            // The lists are compared with their order, so the tables must hold the same keys in
            // the same sequence, not merely the same keys.
            if (language == SimplifiedChinese)
                referenceKeys = keys;
            else
                QVERIFY2(keys == referenceKeys, qPrintable(where + "keys differ from zh_CN"));
        }
        // The other languages have just been shown to have the same keys, so the reference list is
        // enough.
        for (const QString &key : std::as_const(referenceKeys)) {
            QVERIFY2(!allKeys.contains(key), qPrintable("key in both groups: " + key));
            allKeys.insert(key);
        }
    }
    // 48 common rows and 142 message labels, with no key shared between them.
    QCOMPARE(allKeys.size(), 190);

    // Korean has no table of its own.
    QCOMPARE(ServerMessageCatalogue::rows(ServerMessageCatalogue::Common, Korean).rows,
             ServerMessageCatalogue::rows(ServerMessageCatalogue::Common, SimplifiedChinese).rows);
}

void ServerMessageCatalogueTest::translateServerMessage_data()
{
    // The language is carried as an int and cast back in the test, so the enum need not be known
    // to Qt's meta-type system.
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("en, one argument") << int(English) << "i18n.auth.account.locked.minutes|30"
        << "Too many failed password attempts, the account has been locked for 30 minutes";
    QTest::newRow("zh_CN, one argument") << int(SimplifiedChinese) << "i18n.auth.password.attempts.remaining|2"
        << "用户名或密码错误，还可尝试2次";
    QTest::newRow("zh_TW, one argument") << int(TraditionalChinese) << "i18n.auth.account.locked.retry.after|5分鐘"
        << "帳戶已被鎖定，請5分鐘後重試";
    QTest::newRow("ja, one argument") << int(Japanese) << "i18n.auth.account.locked.minutes|10"
        << "パスワードの誤入力が多すぎるため、アカウントは10分間ロックされました";
    // A gap shows up as a visible {0} in the text; the lookup neither fails nor fills in an empty
    // string.
    QTest::newRow("missing argument keeps its placeholder") << int(SimplifiedChinese) << "i18n.auth.account.locked.retry.after"
        << "账户已被锁定，请{0}后重试";
    QTest::newRow("extra argument is ignored") << int(English) << "i18n.auth.account.locked.retry.after|10 min|extra"
        << "Account is locked, please retry after 10 min";
    // A bar with nothing after it is one empty argument, not none: {0} is replaced by nothing, and
    // the blank before it stays because the result is not trimmed.
    QTest::newRow("empty argument counts") << int(English) << "i18n.auth.account.locked.retry.after|"
        << "Account is locked, please retry after ";
    // One pass over the entry: the argument's braces are text, not the next argument's place.
    QTest::newRow("argument carrying a later placeholder stays text") << int(English)
        << "i18n.auth.account.locked.retry.after|{1}s|15" << "Account is locked, please retry after {1}s";
    // When the key is not found the input comes back whole, arguments and bars included, so
    // nothing the service sent is lost.
    QTest::newRow("unknown key unchanged with arguments") << int(English) << "i18n.no.such.key|1|2" << "i18n.no.such.key|1|2";
    QTest::newRow("prefix in capitals is no key") << int(English) << "I18N.error" << "I18N.error";
    // Text that is no key is left alone even though it holds a bar and a placeholder.
    QTest::newRow("plain text unchanged") << int(English) << "hello | world {0}" << "hello | world {0}";
    QTest::newRow("empty text") << int(English) << "" << "";
    // Korean falls back to the Simplified Chinese text.
    QTest::newRow("korean reads zh_CN") << int(Korean) << "i18n.error" << "操作失败，请稍后重试";
    QTest::newRow("thread label zh_CN") << int(SimplifiedChinese) << "i18n.robot" << "[机器人]";
    QTest::newRow("thread label en") << int(English) << "i18n.robot" << "Robot";
    QTest::newRow("typing en has no dots") << int(English) << "i18n.typing" << "Typing";
    QTest::newRow("typing ja") << int(Japanese) << "i18n.typing" << "入力中...";
    QTest::newRow("message label zh_TW") << int(TraditionalChinese) << "i18n.message.type.recall" << "訊息撤回";
    QTest::newRow("message label ja") << int(Japanese) << "i18n.message.type.robot.stream" << "ストリームメッセージ";
    QTest::newRow("login notice zh_TW") << int(TraditionalChinese) << "i18n.login_ip" << "登入 IP";
    QTest::newRow("file assistant en") << int(English) << "i18n.file.assistant" << "file assistant";
}

void ServerMessageCatalogueTest::translateServerMessage()
{
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    useLanguage(Language(language));
    QCOMPARE(I18nManager::instance()->translateServerMessage(text), expected);
}

// The overload with named parameters fills placeholders by name and does not split the key at
// bars.
void ServerMessageCatalogueTest::translateWithNamedParameters_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<Params>("params");
    QTest::addColumn<QString>("expected");

    const Params queue{{"position", "3"}, {"waitTime", "约 2 分钟"}};
    QTest::newRow("queue tip zh_CN") << int(SimplifiedChinese) << "i18n.queue.tip.template" << queue
        << "您前面还有 3 人排队，预计等待 约 2 分钟，请耐心等候。";
    QTest::newRow("queue tip en") << int(English) << "i18n.queue.tip.template"
        << Params{{"position", "4"}, {"waitTime", "About 90 s"}}
        << "There are 4 people ahead of you in queue. Estimated wait time: About 90 s. Thank you for your patience.";
    // The caller may pass more than the entry uses; only names that occur in the entry matter.
    QTest::newRow("unused parameter changes nothing") << int(Japanese) << "i18n.queue.remaining.minutes"
        << Params{{"minutes", "5"}, {"seconds", "40"}} << "約 5 分";
    QTest::newRow("missing parameter keeps its placeholder") << int(TraditionalChinese) << "i18n.queue.tip.template"
        << Params{{"position", "1"}} << "您前面還有 1 人排隊，預計等待 {waitTime}，請耐心等候。";
    QTest::newRow("parameter names are case-sensitive") << int(English) << "i18n.queue.remaining.seconds"
        << Params{{"Seconds", "9"}} << "About {seconds} s";
    // The bar and the number belong to the key here, so no entry is found and the text comes back
    // unchanged, although the same string is translated by the other overload.
    QTest::newRow("bar arguments are part of the key") << int(English) << "i18n.auth.account.locked.minutes|30"
        << Params{{"0", "30"}} << "i18n.auth.account.locked.minutes|30";
    // Numbers are names like any others, so an entry written for positional arguments can be
    // filled by passing "0".
    QTest::newRow("positional placeholder by name") << int(English) << "i18n.auth.account.locked.minutes"
        << Params{{"0", "15"}} << "Too many failed password attempts, the account has been locked for 15 minutes";
    // QMap orders position before waitTime, so replacing one parameter after the other would also
    // fill the {waitTime} that came in with the first value. The entry is gone through once and
    // inserted values are not looked at again.
    QTest::newRow("a value's placeholder stays text") << int(English) << "i18n.queue.tip.template"
        << Params{{"position", "{waitTime}"}, {"waitTime", "About 90 s"}}
        << "There are {waitTime} people ahead of you in queue. Estimated wait time: About 90 s. Thank you for your patience.";
    // Parameters are applied to catalogue entries only, not to text that merely looks like a
    // template.
    QTest::newRow("plain text unchanged") << int(English) << "{position}" << Params{{"position", "1"}} << "{position}";
    QTest::newRow("unknown key unchanged") << int(English) << "i18n.queue.none" << queue << "i18n.queue.none";
}

void ServerMessageCatalogueTest::translateWithNamedParameters()
{
    QFETCH(int, language);
    QFETCH(QString, key);
    // The alias is needed here: the comma in QMap<QString, QString> would split the macro's
    // arguments.
    QFETCH(Params, params);
    QFETCH(QString, expected);
    useLanguage(Language(language));
    QCOMPARE(I18nManager::instance()->translateServerMessage(key, params), expected);
}

// A display name is trimmed first. Then robot and agent, in any mix of case, are replaced by a
// default name, a catalogue key by its text, and other names stay as they are.
void ServerMessageCatalogueTest::translateDisplayName_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("robot in capitals zh_CN") << int(SimplifiedChinese) << " ROBOT " << "默认机器人";
    QTest::newRow("robot in capitals en") << int(English) << " ROBOT " << "DefaultRobot";
    QTest::newRow("agent zh_TW") << int(TraditionalChinese) << "Agent" << "預設客服";
    QTest::newRow("agent ja") << int(Japanese) << "\tagent\n" << "デフォルト担当者";
    QTest::newRow("key as name") << int(English) << "i18n.file.assistant.name" << "File Assistant";
    QTest::newRow("key as name, trimmed") << int(SimplifiedChinese) << "  i18n.file.assistant.name " << "文件助手";
    QTest::newRow("other name trimmed") << int(English) << "  Alice Wong  " << "Alice Wong";
    // The whole name has to match; a name that merely begins with robot belongs to someone and is
    // kept.
    QTest::newRow("robot inside a name stays") << int(English) << "robots" << "robots";
    QTest::newRow("empty") << int(English) << "" << "";
    // A name of blanks becomes empty after trimming; no default name is put in its place.
    QTest::newRow("all blank") << int(English) << "   \t" << "";
}

void ServerMessageCatalogueTest::translateDisplayName()
{
    QFETCH(int, language);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    useLanguage(Language(language));
    QCOMPARE(I18nManager::translateDisplayName(name), expected);
}

void ServerMessageCatalogueTest::switchingLanguageChangesTheNextLookup()
{
    I18nManager *manager = I18nManager::instance();
    // This overload takes a language code in place of the enum value.
    manager->switchLanguage(QStringLiteral("ja"));
    const QString before = manager->translateServerMessage(QStringLiteral("i18n.thread.no.message"));
    QCOMPARE(before, QStringLiteral("メッセージはありません"));

    manager->switchLanguage(QStringLiteral("zh_TW"));
    QCOMPARE(manager->translateServerMessage(QStringLiteral("i18n.thread.no.message")), QStringLiteral("暫無消息"));
    // A text handed out earlier does not follow the switch. Whoever shows it has to look it up
    // again after a change of language.
    QCOMPARE(before, QStringLiteral("メッセージはありません"));
}

// The result must be the same for each count. Filled one after the other, 20 arguments would end
// in 2 to the power of 20, about a million, copies of {20}.
void ServerMessageCatalogueTest::doublingArgumentsStayShort_data()
{
    QTest::addColumn<int>("arguments");
    QTest::newRow("4 arguments") << 4;
    QTest::newRow("12 arguments") << 12;
    QTest::newRow("20 arguments") << 20;
}

// "{0}" followed by "|{1}{1}|{2}{2}|…": were each argument filled into the result of the one
// before, the text would double with every argument, 200 characters becoming a megabyte. As
// the catalogue and as a name it stays the entry with its first argument, and comes at once.
void ServerMessageCatalogueTest::doublingArgumentsStayShort()
{
    QFETCH(int, arguments);
    useLanguage(English);
    QString text = QStringLiteral("i18n.auth.account.locked.retry.after");
    // arg() replaces both %1 marks with the same number, so the first argument is {1}{1}, the
    // second {2}{2}. Arguments count from 0, so each one names the argument after it.
    for (int i = 1; i <= arguments; ++i)
        text += QStringLiteral("|{%1}{%1}").arg(i);
    // Only {0} occurs in the entry, so only the first argument is inserted, and its own
    // placeholders stay as text.
    const QString expected = QStringLiteral("Account is locked, please retry after {1}{1}");

    const QString translated = I18nManager::instance()->translateServerMessage(text);
    const QString name = I18nManager::translateDisplayName(text);
    // Stands before the exact comparison, so a text that did grow is reported by its length and
    // not printed in full.
    QVERIFY2(translated.size() <= 3 * text.size(), qPrintable(QString::number(translated.size())));
    QCOMPARE(translated, expected);
    QCOMPARE(name, expected);
    // No longer than the entry alone takes, give or take what a busy moment costs: the text is
    // never doubled on the way either.
    const QString entry = QStringLiteral("i18n.auth.account.locked.retry.after");
    // Runs both ways of translating, so growth in either one shows in the measured cost. The
    // results are dropped, as they were compared above.
    const auto translate = [](const QString &key) {
        I18nManager::instance()->translateServerMessage(key);
        I18nManager::translateDisplayName(key);
        return qint64(-1);
    };
    // The two costs are measured against each other and not against a fixed time, so the check
    // does not depend on how fast the machine is.
    const ZvTest::Costs costs =
        ZvTest::compareInterleaved(5, 10, 100, [&] { return translate(entry); }, [&] { return translate(text); });
    QVERIFY2(costs.held(), qPrintable(costs.describe("the entry alone", "with its arguments")));
}

// A megabyte argument or parameter gives a translation cut like any text a peer sent.
void ServerMessageCatalogueTest::hugeValuesAreBoundedLikeAPeerText()
{
    // Two characters repeated 500000 times give a million UTF-16 units, far beyond what is shown.
    useLanguage(English);
    const QString huge = QStringLiteral("分钟").repeated(500000);
    I18nManager *manager = I18nManager::instance();
    // The limit applies to the finished translation, not to the argument alone: the words of the
    // entry before it count towards the length.
    QCOMPARE(manager->translateServerMessage(QStringLiteral("i18n.auth.account.locked.retry.after|") + huge),
             PeerText::bounded(QStringLiteral("Account is locked, please retry after ") + huge));
    const QString seconds = manager->translateServerMessage(QStringLiteral("i18n.queue.remaining.seconds"),
                                                            Params{{"seconds", huge}});
    // Here the entry goes on after the value, and its final " s" falls away with the rest of the
    // cut text.
    QCOMPARE(seconds, PeerText::bounded(QStringLiteral("About ") + huge + QStringLiteral(" s")));
    // The length is the shown units plus one for the ellipsis that marks the cut.
    QCOMPARE(seconds.size(), PeerText::ShownUnits + 1);
    QVERIFY(seconds.endsWith(QStringLiteral("…")));
}

// Runs on a QCoreApplication, so neither a display nor a GUI platform plugin is needed.
QTEST_GUILESS_MAIN(ServerMessageCatalogueTest)
#include "tst_server_message_catalogue.moc"
