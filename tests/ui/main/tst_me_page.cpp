/*
 * Exercises a MePage through its child widgets and checks what it shows, what ends up in the
 * settings file, and what reaches the theme, the sound player and a local HTTP server. Config,
 * Theme and the platform sound player are process-wide, so init installs test doubles before a
 * test and cleanup puts known settings back after it. Tests change a combo box, check box or page
 * property, then read the result from a second Config, from the raw file bytes or from the rebuilt
 * widgets. The order of the test slots matters: the first one needs the settings file before any
 * cleanup has saved to it.
 */
#include "core/Config.h"
#include "core/I18nManager.h"
#include "core/LogWindow.h"
#include "core/Theme.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "platform/NotificationSound.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "ui/main/MePage.h"
#include "ui/main/MePageAccess.h"
#include "support/ImageBytes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QScrollArea>
#include <QSysInfo>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// cleanup stores these two in Config after a test, and profileRows later expects the profile form
// to show them.
const QString ApiUrl = QStringLiteral("http://127.0.0.1:9/api");
const QString MqttUrl = QStringLiteral("ws://127.0.0.1:9/websocket");

// Stands in for the platform's player and keeps the requested names in order, so tests can compare
// the whole sequence of sounds. It reports success, so the caller sees a sound that played.
class RecordingSoundPlayer : public Platform::SoundPlayer
{
public:
    bool play(const QString &name) override
    {
        played << name;
        return true;
    }
    QStringList played;
};

// Email, phone and avatar stay as the constructor leaves them. The profile tests expect a dash for
// the email and phone of such a user.
UserPtr makeUser(const QString &uid, const QString &username, const QString &nickname)
{
    auto user = UserPtr::create(uid);
    user->username = username;
    user->nickname = nickname;
    return user;
}

// The profile's form as "label=value" lines, and whether every value is plain text.
QStringList formRows(QWidget *profile, bool *allPlain = nullptr)
{
    // The casts are not checked: the profile has to be a QScrollArea whose form holds a QLabel in
    // both columns of each row, otherwise a null pointer is dereferenced here.
    auto *scroll = qobject_cast<QScrollArea *>(profile);
    auto *form = scroll->widget()->findChild<QFormLayout *>();
    QStringList rows;
    bool plain = true;
    for (int row = 0; row < form->rowCount(); ++row) {
        auto *label = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        auto *value = qobject_cast<QLabel *>(form->itemAt(row, QFormLayout::FieldRole)->widget());
        rows << label->text() + QLatin1Char('=') + value->text();
        // One value in another text format is enough to turn the result false. The labels in the
        // left column are not part of this check.
        plain = plain && value->textFormat() == Qt::PlainText;
    }
    if (allPlain)
        *allPlain = plain;
    return rows;
}

// Searches the whole tree below the page by type and object name. The result is null if nothing
// matches, and callers use it directly, so a renamed widget stops the test at that line.
template <typename T>
T *named(QWidget *page, const char *name)
{
    return page->findChild<T *>(QString::fromLatin1(name));
}

// Selects an item by its exact visible text, as a user would. Qt signals a change only if the
// index differs, so the text must not be the current item when a test expects a save. QVERIFY2
// returns from this helper alone: after a missing text the test is marked as failed, but the
// caller's next lines still run.
void choose(QComboBox *box, const QString &text)
{
    const int index = box->findText(text);
    QVERIFY2(index >= 0, qPrintable(text));
    box->setCurrentIndex(index);
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls init and cleanup around
// each data row too. A slot ending in _data fills the rows for the slot of the same name.
class MePageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first, on the file exactly as a first start leaves it.
    void freshFileShowsDefaultsAndStaysUnchanged();
    void storedValueChoosesItsItem_data();
    void storedValueChoosesItsItem();
    void appearanceIsSavedAndApplied_data();
    void appearanceIsSavedAndApplied();
    void languageIsSavedAndNothingSwitches();
    void switchesAreSaved_data();
    void switchesAreSaved();
    void soundChoicePlaysAndPreviewStoresNothing();

    void sectionsAndHeader();
    void profileRows_data();
    void profileRows();
    void profileAvatarPictureNeedsTheClient();
    void mqttStatusSurvivesRebuilds();
    void rebuildKeepsTheSection();
    void viewLogShowsTheGivenWindow();

private:
    QByteArray settingsBytes() const;
    // A Config apart from the singleton, on the same credential store. Reading through it shows
    // what was saved, not what the singleton still holds in memory.
    std::unique_ptr<Config> freshConfig() const { return Config::createForTest(m_store); }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::shared_ptr<Platform::MemoryCredentialStore> m_store;
    // Shared with Platform, and replaced in init, so the list of played sounds starts empty for
    // each test and data row.
    std::shared_ptr<RecordingSoundPlayer> m_player;
};

// The names, the sandbox and the credential store are set up before the call to
// Config::instance(), so that the singleton finds them in place. The version given here comes back
// as a row of the form in profileRows.
void MePageTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-me-page-test"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    m_store = std::make_shared<Platform::MemoryCredentialStore>();
    Config::useCredentialStore(m_store);
    Config::instance();
}

// Pins the system appearance to light, so results don't depend on the machine's own setting, and
// resets the theme, which an earlier test may have left dark.
void MePageTest::init()
{
    m_player = std::make_shared<RecordingSoundPlayer>();
    Platform::useSoundPlayer(m_player);
    Theme::setSystemAppearanceReader([] { return QStringLiteral("light"); });
    Theme::setTheme(Light);
}

// The singleton outlives a test, so its values are put back and saved here. Later tests build on
// them: both switches start on, the language is zh_CN, and the sound is the default one.
void MePageTest::cleanup()
{
    Platform::useSoundPlayer(nullptr);
    Theme::setSystemAppearanceReader({});
    Config *config = Config::instance();
    config->setTheme(QStringLiteral("light"));
    config->setLanguage(QStringLiteral("zh_CN"));
    config->setNotificationSound(QStringLiteral("default"));
    config->setSoundEnabled(true);
    config->setNotificationsEnabled(true);
    config->setApiUrl(ApiUrl);
    config->setMqttUrl(MqttUrl);
    config->save();
}

// Raw bytes reveal a rewrite that parsed values would hide. A file that can't be opened gives an
// empty array, and two empty arrays compare equal, so the first test rules out an empty result
// before it compares.
QByteArray MePageTest::settingsBytes() const
{
    QFile file(Config::instance()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void MePageTest::freshFileShowsDefaultsAndStaysUnchanged()
{
    const QByteArray before = settingsBytes();
    QVERIFY(!before.isEmpty());
    // With no theme entry in the file, the light item shown below has to come from the default and
    // not from a stored value.
    QVERIFY(!before.contains("theme"));

    MePage page;
    QCOMPARE(named<QComboBox>(&page, "appearanceMode")->currentText(), QStringLiteral("浅色"));
    QCOMPARE(named<QComboBox>(&page, "settingsLanguage")->currentText(), QStringLiteral("简体中文"));
    QCOMPARE(named<QComboBox>(&page, "notificationSound")->currentText(), QStringLiteral("默认"));
    QVERIFY(named<QCheckBox>(&page, "soundEnabled")->isChecked());
    QVERIFY(named<QCheckBox>(&page, "notificationBanner")->isChecked());
    // Filling combo boxes and check boxes can fire their change signals. Equal bytes show that
    // building the page did not write changed settings through those handlers.
    QCOMPARE(settingsBytes(), before);
    QVERIFY(m_player->played.isEmpty());
    QVERIFY(!Theme::isDarkTheme());
}

// The columns are the combo box's object name, the value put in Config and the item text expected.
// Matching is exact: "Dark" is not "dark" and "zh-TW" is not "zh_TW". Unknown appearance and
// language values show the follow-system item, while an unknown sound shows the default one.
void MePageTest::storedValueChoosesItsItem_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");

    QTest::newRow("appearance dark") << "appearanceMode" << "dark" << "深色";
    QTest::newRow("appearance system") << "appearanceMode" << "system" << "跟随系统";
    QTest::newRow("appearance in other case is unknown") << "appearanceMode" << "Dark" << "跟随系统";
    QTest::newRow("language code") << "settingsLanguage" << "ja" << "日本語";
    QTest::newRow("language system") << "settingsLanguage" << "system" << "跟随系统";
    QTest::newRow("language with a dash is unknown") << "settingsLanguage" << "zh-TW" << "跟随系统";
    QTest::newRow("sound name") << "notificationSound" << "Submarine" << "Submarine";
    QTest::newRow("sound in other case is unknown") << "notificationSound" << "glass" << "默认";
}

void MePageTest::storedValueChoosesItsItem()
{
    QFETCH(QString, box);
    QFETCH(QString, stored);
    QFETCH(QString, shown);

    Config *config = Config::instance();
    // The object name also picks the setter. A name other than the first two is taken as the sound
    // box, so rows for a further combo box would need their own branch.
    if (box == QLatin1String("appearanceMode"))
        config->setTheme(stored);
    else if (box == QLatin1String("settingsLanguage"))
        config->setLanguage(stored);
    else
        config->setNotificationSound(stored);
    // Saved before the snapshot, so that building the page is the one thing that could change the
    // file between the two reads.
    config->save();
    const QByteArray before = settingsBytes();

    MePage page;
    QCOMPARE(page.findChild<QComboBox *>(box)->currentText(), shown);
    // An unknown value stays stored until the user picks an item.
    QCOMPARE(settingsBytes(), before);
    QVERIFY(m_player->played.isEmpty());
}

// Each row starts from the opposite of the result it expects, so a choice that did nothing would
// fail. In "system is dark" the theme starts light, the reader answers "Dark", and the page must
// end up dark while "system" is stored.
void MePageTest::appearanceIsSavedAndApplied_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("dark");

    QTest::newRow("dark") << "light" << "light" << "深色" << "dark" << true;
    QTest::newRow("light") << "dark" << "dark" << "浅色" << "light" << false;
    QTest::newRow("system is dark") << "light" << "Dark" << "跟随系统" << "system" << true;
    QTest::newRow("system is light") << "dark" << "light" << "跟随系统" << "system" << false;
}

void MePageTest::appearanceIsSavedAndApplied()
{
    QFETCH(QString, start);
    QFETCH(QString, system);
    QFETCH(QString, choice);
    QFETCH(QString, stored);
    QFETCH(bool, dark);

    Config::instance()->setTheme(start);
    Config::instance()->save();
    Theme::applyMode(start);
    // Captured by value because Theme keeps the function after this statement, until cleanup
    // replaces it.
    Theme::setSystemAppearanceReader([system] { return system; });
    MePage page;
    // Opening the page must leave the active theme alone, even where the system reader already
    // gives the other answer.
    QCOMPARE(Theme::isDarkTheme(), start == QLatin1String("dark"));

    choose(named<QComboBox>(&page, "appearanceMode"), choice);
    QCOMPARE(freshConfig()->getTheme(), stored);
    QCOMPARE(Theme::isDarkTheme(), dark);
    // The choice has to reach the style sheet of the whole application, not just Theme's own flag.
    QCOMPARE(qApp->styleSheet(), Theme::getStyleSheet(dark));
    QCOMPARE(freshConfig()->getLanguage(), QStringLiteral("zh_CN"));
}

// Choosing a language stores its code, but the running translation stays as it was. The appearance
// box keeping its Chinese text shows that the page was not translated again.
void MePageTest::languageIsSavedAndNothingSwitches()
{
    const QString language = I18nManager::instance()->getCurrentLanguageCode();
    MePage page;
    auto *box = named<QComboBox>(&page, "settingsLanguage");
    QStringList texts;
    // Text and data are joined so that one comparison covers the order of the items, their names
    // and the codes that get saved, such as 日本語 with ja.
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i) + QLatin1Char('=') + box->itemData(i).toString();
    QCOMPARE(texts, (QStringList{"跟随系统=system", "English=en", "日本語=ja", "한국어=ko", "简体中文=zh_CN",
                                 "繁體中文=zh_TW"}));

    choose(box, QStringLiteral("English"));
    QCOMPARE(freshConfig()->getLanguage(), QStringLiteral("en"));
    QCOMPARE(I18nManager::instance()->getCurrentLanguageCode(), language);
    QCOMPARE(named<QComboBox>(&page, "appearanceMode")->currentText(), QStringLiteral("浅色"));

    choose(box, QStringLiteral("跟随系统"));
    QCOMPARE(freshConfig()->getLanguage(), QStringLiteral("system"));
    QCOMPARE(I18nManager::instance()->getCurrentLanguageCode(), language);
    QVERIFY(!Theme::isDarkTheme());
}

void MePageTest::switchesAreSaved_data()
{
    QTest::addColumn<QString>("box");
    QTest::newRow("new-message sound") << "soundEnabled";
    QTest::newRow("banner") << "notificationBanner";
}

void MePageTest::switchesAreSaved()
{
    QFETCH(QString, box);
    // Builds a new Config on each call, so the check after the second click sees the second save
    // and not an earlier reading.
    const auto stored = [this, &box] {
        const auto config = freshConfig();
        return box == QLatin1String("soundEnabled") ? config->getSoundEnabled()
                                                    : config->getNotificationsEnabled();
    };
    MePage page;
    auto *check = page.findChild<QCheckBox *>(box);
    // cleanup left both switches on, so the first click turns the box off and the second turns it
    // on again.
    check->click();
    QVERIFY(!check->isChecked());
    QCOMPARE(stored(), false);
    check->click();
    QCOMPARE(stored(), true);
    QVERIFY(m_player->played.isEmpty());
}

void MePageTest::soundChoicePlaysAndPreviewStoresNothing()
{
    MePage page;
    auto *box = named<QComboBox>(&page, "notificationSound");
    QStringList values;
    for (int i = 0; i < box->count(); ++i)
        values << box->itemData(i).toString();
    QCOMPARE(values, (QStringList{"default", "Tink", "Glass", "Submarine", "Hero", "Funk", "Pop", "Ping"}));

    // Picking an item both saves it and plays it at once.
    choose(box, QStringLiteral("Glass"));
    QCOMPARE(freshConfig()->getNotificationSound(), QStringLiteral("Glass"));
    QCOMPARE(m_player->played, QStringList{"Glass"});

    // Config now says Hero while the box still shows Glass. The preview must play Glass, which
    // shows that it follows the box, and the unchanged bytes show that it saves nothing.
    Config::instance()->setNotificationSound(QStringLiteral("Hero"));
    Config::instance()->save();
    const QByteArray before = settingsBytes();
    QPushButton *preview = nullptr;
    // The button is found by its visible text, so a new caption has to be changed here as well.
    for (QPushButton *button : page.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("试听"))
            preview = button;
    }
    QVERIFY(preview);
    preview->click();
    QCOMPARE(m_player->played, (QStringList{"Glass", "Glass"}));
    QCOMPARE(settingsBytes(), before);

    // The default item is stored as "default" but played as "Tink", so the sequence becomes Glass,
    // Glass, Tink.
    choose(box, QStringLiteral("默认"));
    QCOMPARE(freshConfig()->getNotificationSound(), QStringLiteral("default"));
    QCOMPARE(m_player->played, (QStringList{"Glass", "Glass", "Tink"}));
    preview->click();
    QCOMPARE(m_player->played.last(), QStringLiteral("Tink"));
}

void MePageTest::sectionsAndHeader()
{
    MePage page;
    MePageAccess in(page);
    // The page isn't shown in this test, so isVisible would be false for any child. isVisibleTo
    // tells whether the label itself is hidden within the page.
    QCOMPARE(page.findChild<QLabel *>(QStringLiteral("pageTitleLabel"))->isVisibleTo(&page), false);
    QCOMPARE(in.sections()->objectName(), QStringLiteral("settingsSections"));
    QCOMPARE(in.sections()->currentRow(), 0);
    QCOMPARE(in.sectionHeader()->text(), QStringLiteral("个人资料"));
    QCOMPARE(in.sectionHeader()->property("windowDragZone").toBool(), true);
    QCOMPARE(in.stack()->count(), 4);

    const QStringList texts{"个人资料", "基本设置", "通知设置", "收藏"};
    QVERIFY(in.stack()->widget(1)->findChild<QComboBox *>(QStringLiteral("appearanceMode")));
    QVERIFY(in.stack()->widget(2)->findChild<QComboBox *>(QStringLiteral("notificationSound")));
    QVERIFY(in.stack()->widget(3)->findChild<QListWidget *>(QStringLiteral("favoriteList")));
    // Row 0 is current at the start, so the order 2, 1, 3, 0 makes each step a real change. The
    // list, the header and the stack must agree on the same index.
    for (int row : {2, 1, 3, 0}) {
        in.sections()->setCurrentRow(row);
        QCOMPARE(in.sections()->item(row)->text(), texts.at(row));
        QCOMPARE(in.sectionHeader()->text(), texts.at(row));
        QCOMPARE(in.stack()->currentIndex(), row);
    }
    // Without a client and a user the favourites section loads nothing.
    QCOMPARE(in.status()->text(), QString());
    QCOMPARE(in.favoritePage(), -1);
}

// The values are in form order: account, nickname, email, phone, UID, with a dash for what is
// missing. The headline name falls back to the username: bob has a dash as nickname but "bob" as
// name.
void MePageTest::profileRows_data()
{
    QTest::addColumn<UserPtr>("user");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("values");

    auto full = makeUser("u-1", "alice", "Alice 陈");
    full->email = QStringLiteral("alice@example.com");
    full->phone = QStringLiteral("13800000000");
    QTest::newRow("full user") << full << "Alice 陈" << "A"
                               << QStringList{"alice", "Alice 陈", "alice@example.com", "13800000000", "u-1"};
    QTest::newRow("no nickname: the username") << makeUser("u-2", "bob", "") << "bob" << "b"
                                               << QStringList{"bob", "-", "-", "-", "u-2"};
    QTest::newRow("no user") << UserPtr() << "未登录" << "未" << QStringList{"-", "-", "-", "-", "-"};
    QTest::newRow("markup stays literal") << makeUser("u-3", "<i>c</i>", "<b>x</b>") << "<b>x</b>" << "<"
                                          << QStringList{"<i>c</i>", "<b>x</b>", "-", "-", "u-3"};
    // This first letter takes two UTF-16 units in a QString. Taking a single QChar would cut it in
    // half, so the avatar must take the whole character.
    QTest::newRow("letter outside the basic plane") << makeUser("u-4", "d", "𝒜lice") << "𝒜lice" << "𝒜"
                                                    << QStringList{"d", "𝒜lice", "-", "-", "u-4"};
}

void MePageTest::profileRows()
{
    QFETCH(UserPtr, user);
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(QStringList, values);

    MePage page;
    MePageAccess in(page);
    // Setting the user replaces the profile widget, so its labels are looked up after this call
    // and not before.
    page.setCurrentUser(user);

    auto *nameLabel = in.profile()->findChild<QLabel *>(QStringLiteral("profileName"));
    QCOMPARE(nameLabel->text(), name);
    QCOMPARE(nameLabel->textFormat(), Qt::PlainText);
    QCOMPARE(in.profile()->findChild<QLabel *>(QStringLiteral("profileAvatar"))->text(), letter);

    const QStringList labels{"账号", "昵称", "邮箱", "手机号", "用户 UID"};
    QStringList expected;
    for (int i = 0; i < labels.size(); ++i)
        expected << labels.at(i) + QLatin1Char('=') + values.at(i);
    // These five rows don't depend on the user. They come from Config, the connection state, the
    // application version and the system.
    expected << QStringLiteral("API 服务器=") + ApiUrl << QStringLiteral("MQTT 服务器=") + MqttUrl
             << QStringLiteral("MQTT=未连接") << QStringLiteral("版本=1.0.0")
             << QStringLiteral("平台=") + QSysInfo::prettyProductName() + QStringLiteral(" (Qt)");
    // Starts as false, so the check below passes only if formRows has really set it.
    bool plain = false;
    QCOMPARE(formRows(in.profile(), &plain), expected);
    QVERIFY(plain);
}

void MePageTest::profileAvatarPictureNeedsTheClient()
{
    ZvTest::HttpTestServer server;
    QVERIFY(server.listen());
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QByteArray png = ZvTest::encoded(image);
    server.route("GET", QStringLiteral("/me.png"), ZvTest::HttpReply::raw(200, png, "image/png"));

    auto user = makeUser("u-1", "alice", "Alice");
    user->avatar = server.baseUrl() + QStringLiteral("me.png");
    MePage page;
    MePageAccess in(page);
    // Looks the label up on each call, because a rebuilt profile would leave a stored pointer
    // dangling.
    const auto avatar = [&in] { return in.profile()->findChild<QLabel *>(QStringLiteral("profileAvatar")); };

    // Without a client only the letter shows and nothing is asked for.
    page.setCurrentUser(user);
    // Gives an unwanted request time to arrive before the count is checked.
    QTest::qWait(100);
    QCOMPARE(server.requestCount(), 0);
    QCOMPARE(avatar()->text(), QStringLiteral("A"));
    QVERIFY(avatar()->pixmap().isNull());

    HttpClient client;
    client.setAccessToken(QStringLiteral("tok"));
    page.setHttpClient(&client);
    // Keeps the event loop running while the picture loads and stops as soon as it is there, or
    // after ten seconds.
    QVERIFY(QTest::qWaitFor([&avatar] { return !avatar()->pixmap().isNull(); }, 10000));
    QCOMPARE(server.lastRequest().path, QStringLiteral("/me.png"));
    // The client holds an access token, yet the request for the picture must go out without it.
    QVERIFY(!server.lastRequest().hasHeader("Authorization"));
    // The client was declared after the page and is destroyed first, so the page has to let go of
    // it here.
    page.setHttpClient(nullptr);
}

void MePageTest::mqttStatusSurvivesRebuilds()
{
    MePage page;
    MePageAccess in(page);
    const auto status = [&in] { return in.profile()->findChild<QLabel *>(QStringLiteral("mqttStatus"))->text(); };
    QCOMPARE(status(), QStringLiteral("未连接"));

    page.setMqttConnected(true);
    QCOMPARE(status(), QStringLiteral("已连接"));
    // The new user brings a new status label, so the page must remember the connection state
    // itself and apply it again.
    page.setCurrentUser(makeUser("u-1", "alice", ""));
    QCOMPARE(status(), QStringLiteral("已连接"));
    HttpClient client;
    page.setHttpClient(&client);
    QCOMPARE(status(), QStringLiteral("已连接"));
    page.setMqttConnected(false);
    QCOMPARE(status(), QStringLiteral("未连接"));
    page.setHttpClient(nullptr);
}

void MePageTest::rebuildKeepsTheSection()
{
    Config::instance()->setApiUrl(QStringLiteral("http://127.0.0.1:8/new"));
    MePage page;
    MePageAccess in(page);
    in.sections()->setCurrentRow(2);
    QWidget *before = in.profile();
    // A QPointer turns null when its widget is deleted. No event loop runs before the check, so
    // the old profile must be gone by the time setCurrentUser returns.
    QPointer<QWidget> old = before;

    page.setCurrentUser(makeUser("u-1", "alice", ""));
    QVERIFY(old.isNull());
    // The new profile goes back to index 0 while section 2 stays current, so replacing the page
    // must not shift the selection.
    QCOMPARE(in.stack()->indexOf(in.profile()), 0);
    QCOMPARE(in.stack()->currentIndex(), 2);
    QCOMPARE(in.sectionHeader()->text(), QStringLiteral("通知设置"));
    QCOMPARE(in.stack()->count(), 4);

    // Now the profile itself is the current section, and it has to stay current when the client is
    // set.
    in.sections()->setCurrentRow(0);
    HttpClient client;
    page.setHttpClient(&client);
    QCOMPARE(in.stack()->currentWidget(), in.profile());
    QCOMPARE(in.profile()->findChild<QLabel *>(QStringLiteral("profileName"))->text(), QStringLiteral("alice"));
    QVERIFY(formRows(in.profile()).contains(QStringLiteral("API 服务器=http://127.0.0.1:8/new")));
    page.setHttpClient(nullptr);
}

void MePageTest::viewLogShowsTheGivenWindow()
{
    MePage page;
    MePageAccess in(page);
    const auto button = [&in] { return in.profile()->findChild<QPushButton *>(QStringLiteral("flatButton")); };
    QCOMPARE(button()->text(), QStringLiteral("查看日志"));
    button()->click(); // no window given: nothing happens

    auto window = std::make_unique<LogWindow>();
    page.setLogWindow(window.get());
    // Set after the window, so the button in the rebuilt profile must still open it.
    page.setCurrentUser(makeUser("u-1", "alice", ""));
    QVERIFY(!window->isVisible());
    button()->click();
    QVERIFY(window->isVisible());

    // The test owns the window and deletes it without telling the page, so the page must notice by
    // itself that it is gone.
    window.reset();
    button()->click(); // the window is gone: nothing happens
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// after it.
QTEST_MAIN(MePageTest)
#include "tst_me_page.moc"
