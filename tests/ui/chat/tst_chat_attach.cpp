/*
 * Tests how the chat page puts screenshots, emoji and uploaded files into a conversation.
 * Screenshot tests call the saving code or the page's slots, then check the folder, the input and
 * the log. Upload tests click a button on a page wired to a test HTTP server and follow the file
 * from the dialog, through the multipart request, to the message at the REST send endpoint. Held
 * replies let a test change the thread, user or file while an upload is pending. Theme, log and
 * screenshot folder outlive a single test, so init() resets them before each one.
 */
#include "ChatActionsFixture.h"

#include "MessageBubbleAccess.h"

#include "core/LogSink.h"
#include "core/PeerText.h"
#include "core/Theme.h"
#include "platform/EmojiFont.h"
#include "support/SettingsSandbox.h"
#include "support/SyntheticScreenCapture.h"
#include "ui/chat/EmojiPanel.h"
#include "ui/chat/ScreenshotFiles.h"
#include "ui/chat/ScreenshotWidget.h"

#include <QBuffer>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// Serves both to register the server's reply and to count the requests that arrived, so a test
// that expects no upload looks at the same path the others use.
const QString UploadPath = QStringLiteral("/api/v1/upload/file");
// The address the test server's reply gives for a stored file. The tests expect it unchanged in
// the message's "url" and, for pictures, in "thumbnail" too.
const QString FileUrl = QStringLiteral("http://127.0.0.1:9/files/a1");

// The execute bit belongs here because a folder cannot be entered without it; read and write alone
// would lock out the owner as well.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// Used in two ways: as the mode that opens a folder to everybody, and as a mask.
// QFileInfo::permissions() may also report the ReadUser group of flags for the current user, and
// the mask drops those before a comparison.
constexpr QFileDevice::Permissions AllPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Tests tell pictures apart by their size alone, so each saved shot gets its own width and height.
QPixmap picture(int width, int height)
{
    QPixmap pixmap(width, height);
    // A new QPixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::darkMagenta);
    return pixmap;
}

// Names only, without the folder's path, sorted by name. QDir::System is there so that a link
// leading nowhere is listed too, and QDir::Hidden for dot files; otherwise a stray entry could
// escape the count. A folder that does not exist gives an empty list.
QStringList screenshotFiles()
{
    return QDir(ScreenshotFiles::folder()).entryList(QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
}

void removeScreenshotFolder()
{
    const QString folder = ScreenshotFiles::folder();
    // The link has to be recognised first: removeRecursively() on a linked folder would empty the
    // folder it points to, while QFile::remove() takes away just the link. One test leaves exactly
    // such a link behind for the next init().
    if (QFileInfo(folder).isSymLink())
        QFile::remove(folder);
    else
        QDir(folder).removeRecursively();
}

// The font families each character of the first occurrence of text in the input asks for,
// without repeats; an empty entry stands for the input's own font.
QStringList familiesOf(QTextEdit *input, const QString &text)
{
    const int start = int(input->toPlainText().indexOf(text));
    // A readable marker instead of an empty list, so that a failed comparison shows the text was
    // missing and not that its fonts were wrong.
    if (start < 0)
        return {QStringLiteral("(not found)")};
    // Collected in order of first appearance, so text in one font throughout gives a list of
    // exactly one entry, which is what the callers compare with.
    QStringList families;
    QTextCursor probe(input->document());
    for (int i = start; i < start + text.size(); ++i) {
        // charFormat() describes the character before the cursor's position. Moving to i and then
        // selecting up to i + 1 therefore reads the character at i; stopping at i would read its
        // left neighbour. An emoji such as 😀 takes two UTF-16 units, so it is visited twice and
        // the repeat is dropped below.
        probe.setPosition(i);
        probe.setPosition(i + 1, QTextCursor::KeepAnchor);
        const QString shown = probe.charFormat().fontFamilies().toStringList().join(QLatin1Char(','));
        if (!families.contains(shown))
            families << shown;
    }
    return families;
}

// A small JPEG picture's bytes.
QByteArray jpeg()
{
    // Encoded in memory, so the bytes can be written under any name, with or without a suffix. If
    // the image cannot be encoded, the result is an empty array.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    return image.save(&buffer, "JPEG") ? bytes : QByteArray();
}

// Bytes of no known kind, the same in every run, behind `start`.
QByteArray noise(const QByteArray &start, int size)
{
    // The fixed seed matters because the expected MIME type depends on the content: bytes that
    // differed from run to run could by chance begin like some known format.
    QRandomGenerator generator(82);
    QByteArray bytes = start;
    // The size counts the prefix as well: noise("BM", 4096) is the two given bytes followed by
    // 4094 generated ones.
    while (bytes.size() < size)
        bytes += char(generator.bounded(256));
    return bytes;
}

// The outgoing message that reached the REST send endpoint, as the page wrote it.
QJsonObject sentMessage(const ZvTest::HttpRequestRecord &request)
{
    // The message is JSON inside JSON: the request body is an object whose "json" field holds the
    // message as a string, so it is parsed a second time. A missing field or broken text gives an
    // empty object, which makes the caller's comparisons fail instead of crashing.
    return QJsonDocument::fromJson(request.jsonBody().value(QLatin1String("json")).toString().toUtf8()).object();
}

} // namespace

// Qt Test finds the private slots by name. A slot ending in _data fills the table for the test of
// the same name, which then runs once per row, with init() before each run. A new test with rows
// needs both slots declared here.
class ChatAttachTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void screenshotFolderIsPrivate_data();
    void screenshotFolderIsPrivate();
    void screenshotNameAlreadyTakenIsNeverOpened_data();
    void screenshotNameAlreadyTakenIsNeverOpened();
    void screenshotFolderThatIsALinkIsRefused();
    void editorResults_data();
    void editorResults();
    void overlayResults_data();
    void overlayResults();
    void screenshotButtonRunsTheOverlay();
    void emojiPopupInsertsAtTheCursor();
    void textAfterAnEmojiKeepsTheInputFont_data();
    void textAfterAnEmojiKeepsTheInputFont();

    void buttonsWithoutThreadOrUserAskNothing_data();
    void buttonsWithoutThreadOrUserAskNothing();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void uploadsSentAsMessages_data();
    void uploadsSentAsMessages();
    void aFileGoesAsItWasWhenItsUploadBegan_data();
    void aFileGoesAsItWasWhenItsUploadBegan();
    void pictureFiltersOfferWhatTheClientDraws_data();
    void pictureFiltersOfferWhatTheClientDraws();
    void uploadFailures_data();
    void uploadFailures();
    void uploadFinishesInTheThreadItBeganIn();
    void uploadAfterAChangeOfUserIsDropped_data();
    void uploadAfterAChangeOfUserIsDropped();
    void aFileChosenForAnotherThreadOrUserIsNotSent_data();
    void aFileChosenForAnotherThreadOrUserIsNotSent();
    void fileUploadHoldsTheInputVoiceUploadDoesNot();

private:
    // Owned by the test object and thus alive for every test; its root is what
    // screenshotFolderIsPrivate() measures the screenshot folder against.
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
};

void ChatAttachTest::initTestCase()
{
    // Created here and not in a constructor, so the application object made by QTEST_MAIN already
    // exists, and ahead of ChatFlow::prepare(), which then runs inside the sandbox.
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    ChatFlow::prepare();
}

void ChatAttachTest::init()
{
    // These three are process-wide and would otherwise leak from one row into the next. Leftover
    // shots would spoil the checks for exactly one file and push new names on to a _2 suffix;
    // leftover log lines would spoil comparisons of the log.
    Theme::setTheme(Light);
    LogSink::clear();
    removeScreenshotFolder();
}

void ChatAttachTest::screenshotFolderIsPrivate_data()
{
    // The second row covers a folder that is already there with wide permissions: saving must
    // tighten it, not just create it correctly when it is missing.
    QTest::addColumn<bool>("madeEarlier");
    QTest::newRow("made by the first shot") << false;
    QTest::newRow("made open to all at start-up") << true;
}

void ChatAttachTest::screenshotFolderIsPrivate()
{
    QFETCH(bool, madeEarlier);
    const QString folder = ScreenshotFiles::folder();
    // Ends the test before it opens permissions on a folder that lies outside the sandbox.
    QVERIFY(folder.startsWith(m_sandbox->root()));
    if (madeEarlier) {
        QVERIFY(QDir().mkpath(folder));
        // Set explicitly, because the mode mkpath() gives a folder is narrowed by the process's
        // umask and might not be open to all.
        QVERIFY(QFile::setPermissions(folder, AllPermissions));
    }
    // save() makes the folder if need be, writes the picture and returns the file's path; the
    // checks below go from that path to the folder, the modes and the content.
    const QString path = ScreenshotFiles::save(picture(8, 6));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // Compared exactly within the mask, so the test fails both when a group or other bit is left
    // over and when the owner lacks one of the three.
    QCOMPARE(QFileInfo(folder).permissions() & AllPermissions, OwnerOnly);
    QCOMPARE(QImage(path).size(), QSize(8, 6));
    // Nobody else may read the picture either.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

void ChatAttachTest::screenshotNameAlreadyTakenIsNeverOpened_data()
{
    QTest::addColumn<QString>("planted"); // what stands at the first name: "shot", "link" or "dangling"
    QTest::newRow("two shots in one second") << "shot";
    QTest::newRow("a link to another file") << "link";
    QTest::newRow("a link that leads nowhere") << "dangling";
}

void ChatAttachTest::screenshotNameAlreadyTakenIsNeverOpened()
{
    QFETCH(QString, planted);
    // A fixed time instead of the clock makes the file name predictable: 9 March 2026, 14:05:07
    // becomes screenshot_20260309140507.png. It also lets three saves fall into the same second.
    const QDateTime time(QDate(2026, 3, 9), QTime(14, 5, 7));
    // A separate temporary folder for the link's target, so that anything written through the link
    // shows up outside the screenshot folder. It is deleted when the test returns.
    QTemporaryDir outside;
    const QString victim = outside.filePath(QStringLiteral("victim.txt"));
    // init() has just removed the folder, and a link can be planted only in a folder that exists.
    QVERIFY(QDir().mkpath(ScreenshotFiles::folder()));
    const QString firstName = QDir(ScreenshotFiles::folder()).filePath(QStringLiteral("screenshot_20260309140507.png"));

    if (planted == QLatin1String("shot")) {
        // With nothing in the way, the shot gets the plain name without a number; this is the same
        // name the other rows occupy with a link.
        QCOMPARE(ScreenshotFiles::save(picture(4, 4), time), firstName);
    } else {
        if (planted == QLatin1String("link")) {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep me");
        }
        // A symbolic link needs no existing target. In the "dangling" row victim was not created,
        // so the link leads nowhere.
        QVERIFY(QFile::link(victim, firstName));
    }
    // The first name is occupied in each row, so this shot must get _2 and the next _3. The
    // dangling link is the hard case: QFileInfo::exists() answers false for it, so a plain
    // existence test would take the name as free, and opening it for writing would create the
    // link's target.
    const QString second = ScreenshotFiles::save(picture(5, 5), time);
    QCOMPARE(QFileInfo(second).fileName(), QStringLiteral("screenshot_20260309140507_2.png"));
    QCOMPARE(QImage(second).size(), QSize(5, 5));
    const QString third = ScreenshotFiles::save(picture(6, 6), time);
    QCOMPARE(QFileInfo(third).fileName(), QStringLiteral("screenshot_20260309140507_3.png"));

    // The names alone do not show that the occupied one was left untouched, so each row checks
    // what stood behind it: the linked file's text, the absence of the link's target, or the size
    // of the first shot.
    if (planted == QLatin1String("link")) {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep me"));
    } else if (planted == QLatin1String("dangling")) {
        QVERIFY(!QFileInfo::exists(victim));
    } else {
        QCOMPARE(QImage(firstName).size(), QSize(4, 4));
    }
}

void ChatAttachTest::screenshotFolderThatIsALinkIsRefused()
{
    QTemporaryDir elsewhere;
    // Only the parent is made, because the link itself has to take the folder's own name; linking
    // fails where something already exists.
    QVERIFY(QDir().mkpath(QFileInfo(ScreenshotFiles::folder()).absolutePath()));
    QVERIFY(QFile::link(elsewhere.path(), ScreenshotFiles::folder()));
    // An empty path is how save() reports failure. The check after it makes sure that nothing was
    // written into the linked folder before the refusal.
    QVERIFY(ScreenshotFiles::save(picture(4, 4)).isEmpty());
    QVERIFY(QDir(elsewhere.path()).isEmpty());

    // The page logs the failure and leaves the input alone.
    ChatPage page;
    ChatPageAccess in(page);
    in.inputEdit()->setPlainText(QStringLiteral("draft"));
    // invokeMethod() looks the slot up by its name and returns false if there is none with that
    // argument, so renaming the slot breaks this at run time and not at compile time.
    QVERIFY(QMetaObject::invokeMethod(&page, "onEditorSendClicked", Q_ARG(QPixmap, picture(4, 4))));
    QCOMPARE(in.inputEdit()->toPlainText(), QStringLiteral("draft"));
    // Looks for one line among the others, since the log was not cleared after the page was built.
    QVERIFY(ZvTest::sinkMessages(QStringLiteral("ChatPage")).contains(QStringLiteral("ERROR 保存截图失败")));
}

void ChatAttachTest::editorResults_data()
{
    // Two slots times two outcomes. Only sending changes the input: it replaces "draft" with a
    // placeholder naming the picture's size, while saving leaves the draft as it was.
    QTest::addColumn<QString>("slot");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("input");     // the input's text afterwards ("draft" before)
    QTest::addColumn<QStringList>("lines"); // the page's log lines, "%1" standing for the file's path
    QTest::newRow("send") << "onEditorSendClicked" << QSize(800, 600) << "[图片: 800 x 600]"
                          << QStringList{"INFO 发送编辑后的截图，尺寸: 800 x 600", "INFO 截图已保存到: %1",
                                         "INFO 图片消息发送功能待实现（需要上传图片并发送）"};
    QTest::newRow("save") << "onEditorSaveClicked" << QSize(30, 20) << "draft"
                          << QStringList{"INFO 保存编辑后的截图，尺寸: 30 x 20", "INFO 截图已保存到: %1",
                                         "INFO 提示：可以使用文件管理器打开临时目录查看截图"};
    // QSize() is invalid, and the test turns it into a null pixmap. The page must then write no
    // file, keep the draft and log a single warning.
    QTest::newRow("send nothing") << "onEditorSendClicked" << QSize() << "draft"
                                  << QStringList{"WARN 发送的截图失败或为空"};
    QTest::newRow("save nothing") << "onEditorSaveClicked" << QSize() << "draft"
                                  << QStringList{"WARN 保存的截图失败或为空"};
}

void ChatAttachTest::editorResults()
{
    QFETCH(QString, slot);
    QFETCH(QSize, size);
    QFETCH(QString, input);
    QFETCH(QStringList, lines);
    ChatPage page;
    ChatPageAccess in(page);
    in.inputEdit()->setPlainText(QStringLiteral("draft"));
    // Drops whatever was logged while the page was built, because the log is compared as a whole
    // further down.
    LogSink::clear();

    // Nothing connects the editor to the page: its results come in by name.
    const QPixmap pixmap = size.isValid() ? picture(size.width(), size.height()) : QPixmap();
    QVERIFY(QMetaObject::invokeMethod(&page, slot.toLatin1().constData(), Q_ARG(QPixmap, pixmap)));
    QCOMPARE(in.inputEdit()->toPlainText(), input);
    const QStringList files = screenshotFiles();
    // Exactly one file for a real picture and none for a null one; the folder was removed by
    // init(), so nothing older is counted.
    QCOMPARE(files.size(), size.isValid() ? 1 : 0);
    if (size.isValid()) {
        // Fourteen digits and no number behind them: the folder was empty, so the plain name was
        // free. The time comes from the clock here, hence a pattern and not a fixed name.
        QVERIFY(QRegularExpression(QStringLiteral("^screenshot_\\d{14}\\.png$")).match(files.first()).hasMatch());
        const QString path = QDir(ScreenshotFiles::folder()).filePath(files.first());
        QCOMPARE(QImage(path).size(), size);
        // The path is known only after the shot was saved, so it is put into the expected lines
        // here. The rows for a null pixmap contain no "%1" and need no such step.
        lines.replaceInStrings(QStringLiteral("%1"), path);
    }
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("ChatPage")), lines);
}

void ChatAttachTest::overlayResults_data()
{
    QTest::addColumn<QString>("draft");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("lastLine");
    // The first two rows fix the spacing: in an empty input the placeholder stands alone, after
    // typed text one space separates the two. The draft is kept here, unlike in editorResults(),
    // where sending replaces it.
    QTest::newRow("into an empty input") << "" << true << "[图片: 800 x 600]" << "INFO 截图已保存到: %1";
    QTest::newRow("after what was typed") << "看这里" << true << "看这里 [图片: 800 x 600]" << "INFO 截图已保存到: %1";
    QTest::newRow("nothing captured") << "看这里" << false << "看这里" << "WARN 截图失败或为空";
}

void ChatAttachTest::overlayResults()
{
    QFETCH(QString, draft);
    QFETCH(bool, taken);
    QFETCH(QString, input);
    QFETCH(QString, lastLine);
    ChatPage page;
    ChatPageAccess in(page);
    in.inputEdit()->setPlainText(draft);
    ScreenshotWidget *overlay = in.screenshotWidget();
    QVERIFY(overlay);
    // The overlay is a window of its own, without a parent, and stays hidden until the button asks
    // for it.
    QVERIFY(!overlay->parent());
    QVERIFY(overlay->isHidden());

    // Emitting the signal by hand stands in for a finished selection, so no screen is captured.
    // The page's slot has run by the time emit returns, which is why the input can be checked at
    // once.
    emit overlay->screenshotCompleted(taken ? picture(800, 600) : QPixmap());
    QCOMPARE(in.inputEdit()->toPlainText(), input);
    QCOMPARE(screenshotFiles().size(), taken ? 1 : 0);
    if (taken)
        lastLine = lastLine.arg(QDir(ScreenshotFiles::folder()).filePath(screenshotFiles().first()));
    // Only the last line is compared, because the lines from building the page and from saving
    // come before it.
    QCOMPARE(ZvTest::sinkMessages(QStringLiteral("ChatPage")).constLast(), lastLine);
}

void ChatAttachTest::screenshotButtonRunsTheOverlay()
{
    // Installed before the page exists and removed after the inner block has destroyed it, so the
    // page and its overlay live entirely while the synthetic capture is in place.
    const auto capture = ZvTest::SyntheticScreenCapture::install();
    {
        ChatPage page;
        ChatPageAccess in(page);
        // A QPointer turns null when its object is deleted, which lets the test ask further down
        // whether the overlay outlived the closing of the page.
        QPointer<ScreenshotWidget> overlay = in.screenshotWidget();
        LogSink::clear();
        in.toolButton(QStringLiteral("截图"))->click();
        QVERIFY(overlay->isVisible());
        // Escape goes to the overlay itself. Hiding may take a turn of the event loop, so the next
        // line retries instead of checking once.
        QTest::keyClick(overlay, Qt::Key_Escape);
        QTRY_VERIFY(overlay->isHidden());
        QCOMPARE(ZvTest::sinkMessages(QStringLiteral("ChatPage")),
                 (QStringList{"INFO 启动截图工具", "INFO 截图已取消"}));
        // Closing hides the page but must not take the overlay with it; both are still needed if
        // the page is shown again.
        page.close();
        QVERIFY(overlay);
    }
    ZvTest::SyntheticScreenCapture::uninstall();
}

void ChatAttachTest::emojiPopupInsertsAtTheCursor()
{
    ChatPage page;
    ChatPageAccess in(page);
    ChatActions::Prompts user;
    QPointer<QDialog> popup;
    QPoint popupCorner;
    // Called in place of running the dialog modally. It picks the emoji through the panel's own
    // signal and then returns 0, so the insertion tested below comes from the signal and not from
    // an accepted dialog.
    user.onDialog = [&](QDialog *dialog) {
        popup = dialog;
        popupCorner = dialog->pos();
        EmojiPanel *panel = dialog->findChild<EmojiPanel *>();
        // Without a panel nothing is emitted, and the comparison of the text below fails instead
        // of the callback crashing.
        if (panel)
            emit panel->emojiPicked(QStringLiteral("😀"));
        return 0;
    };
    page.setPrompts(user.make());
    page.resize(900, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    in.inputEdit()->setPlainText(QStringLiteral("ab"));
    // textCursor() returns a copy, so moving it has no effect on the input until it is handed back
    // with setTextCursor(). Position 1 lies between "a" and "b".
    QTextCursor cursor = in.inputEdit()->textCursor();
    cursor.setPosition(1);
    in.inputEdit()->setTextCursor(cursor);
    // The popup opens relative to the mouse, so the mouse is put well inside the screen, with room
    // to the left and above.
    QCursor::setPos(QPoint(500, 400));

    in.toolButton(QStringLiteral("表情"))->click();
    QCOMPARE(user.asked, QStringList{"dialog|"});
    QCOMPARE(in.inputEdit()->toPlainText(), QStringLiteral("a😀b"));
    // The emoji is drawn in the colour fonts; what follows it keeps the input's own.
    const QStringList colour = Platform::colourEmojiFamilies();
    QVERIFY(!colour.isEmpty()); // fonts-noto-color-emoji is one of the packages
    QTextCursor probe(in.inputEdit()->document());
    // In "a😀b" the emoji fills positions 1 to 3, being two UTF-16 units. charFormat() looks at the
    // character before the cursor, so position 3 reads the emoji and position 4 reads "b".
    probe.setPosition(3);
    QCOMPARE(probe.charFormat().fontFamilies().toStringList(), colour);
    QCOMPARE(in.inputEdit()->textCursor().position(), 3);
    // The format for text typed next is separate from that of the text already there. Without a
    // reset, typing behind the emoji would inherit the colour fonts.
    QVERIFY(in.inputEdit()->currentCharFormat().fontFamilies().toStringList() != colour);
    probe.setPosition(4);
    QVERIFY(probe.charFormat().fontFamilies().toStringList() != colour);
    QTRY_VERIFY(!popup); // closed, and deleted with it
    // The mouse is read back instead of trusting the position asked for. At (500, 400) the popup's
    // left edge must be at 340 and its top above 392.
    const QPoint mouse = QCursor::pos();
    QCOMPARE(popupCorner.x(), mouse.x() - 160);
    QVERIFY(popupCorner.y() < mouse.y() - 8);
    QTRY_VERIFY(in.inputEdit()->hasFocus());
}

void ChatAttachTest::textAfterAnEmojiKeepsTheInputFont_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input"); // the whole text afterwards
    // Each row reaches the place behind the emoji, or replaces it, in a different way, since every
    // one of these gives the input a new chance to pick up the emoji's format. In the "over" and
    // "send" rows the emoji is gone from the text afterwards.
    QTest::newRow("typed straight on") << "straight" << "😀456 ok";
    QTest::newRow("typed after End") << "end" << "😀456 ok";
    QTest::newRow("typed after a click behind the emoji") << "click" << "😀456 ok";
    QTest::newRow("typed over the selected emoji") << "over" << "456 ok";
    QTest::newRow("typed after sending") << "send" << "456 ok";
    QTest::newRow("a screenshot's placeholder") << "screenshot" << "😀 [图片: 400 x 300]";
}

// An emoji picked from the panel carries the colour fonts; text that comes after it, typed or
// put in by the page, and text typed after a send, is in the input's own font.
void ChatAttachTest::textAfterAnEmojiKeepsTheInputFont()
{
    QFETCH(QString, how);
    QFETCH(QString, input);
    const QStringList colour = Platform::colourEmojiFamilies();
    QVERIFY(!colour.isEmpty());
    ChatActions::Page f;
    f.user.onDialog = [](QDialog *dialog) {
        if (EmojiPanel *panel = dialog->findChild<EmojiPanel *>())
            emit panel->emojiPicked(QStringLiteral("😀"));
        return 0;
    };
    QVERIFY(f.start(true));
    QTextEdit *edit = f.in->inputEdit();
    edit->setFocus();
    // Key events and cursor movement are tested on a focused input, and focus may arrive only
    // after some events, hence the retry.
    QTRY_VERIFY(edit->hasFocus());
    f.click(QStringLiteral("表情"));
    QCOMPARE(edit->toPlainText(), QStringLiteral("😀"));
    // One entry for the whole emoji: both of its UTF-16 units carry the same list of colour fonts.
    // This is the starting state that the later text must not inherit.
    QCOMPARE(familiesOf(edit, QStringLiteral("😀")), QStringList{colour.join(QLatin1Char(','))});

    if (how == QLatin1String("end")) {
        // Going to the start and back makes the cursor arrive behind the emoji by a key, so the
        // format for typing is taken anew from the character before it.
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_End);
    } else if (how == QLatin1String("click")) {
        QTest::keyClick(edit, Qt::Key_Home);
        // A cursor at position 0 is used only to find the line's height on screen. The click lands
        // there, 4 pixels from the right edge and far behind the text, and must put the cursor at
        // 2, the end of the two-unit emoji.
        QTextCursor start(edit->document());
        const QRect line = edit->cursorRect(start);
        QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, QPoint(edit->viewport()->width() - 4, line.center().y()));
        QCOMPARE(edit->textCursor().position(), 2);
    } else if (how == QLatin1String("over")) {
        QTest::keyClick(edit, Qt::Key_Home);
        // Shift+End from the start selects the emoji, so the first key typed replaces it; the
        // replacement must not take over the removed character's fonts.
        QTest::keyClick(edit, Qt::Key_End, Qt::ShiftModifier);
        QVERIFY(edit->textCursor().hasSelection());
    } else if (how == QLatin1String("send")) {
        // Sent with the cursor moved back behind the emoji.
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_Return);
        // Waits until the message reached the server, then makes sure the input was emptied, so
        // that what is typed next begins a new text.
        QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
        QVERIFY(edit->toPlainText().isEmpty());
    }
    // In this row the page, not the keyboard, adds the text: the placeholder and the space before
    // it. The other rows type the same six characters.
    if (how == QLatin1String("screenshot"))
        emit f.in->screenshotWidget()->screenshotCompleted(picture(400, 300));
    else
        QTest::keyClicks(edit, QStringLiteral("456 ok"));

    QCOMPARE(edit->toPlainText(), input);
    // Cuts off the emoji's two units where the text still begins with it. "😀456 ok" leaves "456
    // ok"; the screenshot row leaves the placeholder together with its leading space, so that
    // space is checked as well.
    const QString after = input.mid(input.startsWith(QStringLiteral("😀")) ? 2 : 0);
    // A single empty entry means that no character names a font family of its own, so all of them
    // use the input's font.
    QCOMPARE(familiesOf(edit, after), QStringList{QString()});
    if (input.startsWith(QStringLiteral("😀")))
        QCOMPARE(familiesOf(edit, QStringLiteral("😀")), QStringList{colour.join(QLatin1Char(','))});
    // What is typed next goes on in the input's own font.
    QTest::keyClicks(edit, QStringLiteral("7"));
    // The 7 occurs in none of the earlier texts, so the search for its first occurrence finds the
    // character just typed.
    QCOMPARE(familiesOf(edit, QStringLiteral("7")), QStringList{QString()});
}

void ChatAttachTest::buttonsWithoutThreadOrUserAskNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withThread");
    QTest::addColumn<QString>("warning");
    // Each of the three buttons has its own wording for the warning. Together the rows cover both
    // missing conditions, the thread and the user.
    QTest::newRow("file, no thread") << "文件" << false << "WARN 无法上传文件：未选择会话或未登录";
    QTest::newRow("image, no user") << "图片" << true << "WARN 无法上传图片：未选择会话或未登录";
    QTest::newRow("voice, no thread") << "语音" << false << "WARN 无法上传语音：未选择会话或未登录";
}

void ChatAttachTest::buttonsWithoutThreadOrUserAskNothing()
{
    QFETCH(QString, button);
    QFETCH(bool, withThread);
    QFETCH(QString, warning);
    ChatActions::Page f;
    QVERIFY(f.start());
    // start() provides a thread and a user; exactly one of them is taken away, so the warning can
    // have only one cause.
    if (withThread)
        f.in->currentUser().reset();
    else
        f.in->currentThread().reset();
    // Cleared after the setup, so the log must hold the warning and nothing else. The check before
    // it makes sure the user was not shown a dialog for a file that could not be sent.
    LogSink::clear();
    f.click(button);
    QVERIFY(f.user.asked.isEmpty());
    QCOMPARE(f.log(), QStringList{warning});
}

void ChatAttachTest::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("withClient");
    QTest::addColumn<QString>("file"); // "" cancels the dialog; "missing" names no file
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("file dialog cancelled") << "文件" << true << "" << QStringList();
    QTest::newRow("image dialog cancelled") << "图片" << true << "" << QStringList();
    QTest::newRow("voice dialog cancelled") << "语音" << true << "" << QStringList();
    QTest::newRow("file that is gone") << "文件" << true << "missing"
                                       << QStringList{"warn|上传失败|所选文件不存在"};
    // A folder exists on disk but is no file, so it must be refused with the same message as a
    // path that leads nowhere.
    QTest::newRow("folder chosen as an image") << "图片" << true << "folder"
                                               << QStringList{"warn|上传失败|所选文件不存在"};
    QTest::newRow("file without HTTP client") << "文件" << false << "a.png"
                                              << QStringList{"warn|上传失败|HttpClient 未设置，无法上传文件"};
    QTest::newRow("voice without HTTP client") << "语音" << false << "a.png"
                                               << QStringList{"warn|上传失败|HttpClient 未设置，无法上传文件"};
}

void ChatAttachTest::refusedBeforeAnyRequest()
{
    QFETCH(QString, button);
    QFETCH(bool, withClient);
    QFETCH(QString, file);
    QFETCH(QStringList, boxes);
    ChatActions::Page f;
    QVERIFY(f.start());
    // The client is removed after start(), when the page is otherwise ready. The file dialog still
    // opens in these rows, and the refusal comes after a file was chosen.
    if (!withClient)
        f.page->setHttpClient(nullptr);
    if (file == QLatin1String("missing"))
        file = f.files.dir.filePath(QStringLiteral("gone.pdf"));
    else if (file == QLatin1String("folder"))
        file = f.files.dir.path();
    else if (!file.isEmpty())
        file = f.files.png(file);
    // The answer for the next file dialog. An empty string in the list plays a cancelled dialog,
    // which is how an empty "file" column works.
    f.user.files = QStringList{file};
    LogSink::clear();

    f.click(button);
    // Questions are recorded as fields separated by "|", such as "open|选择图片|folder|filters". Field
    // 2, counted from 0, is the folder the dialog starts in.
    QCOMPARE(f.user.asked.first().section(QLatin1Char('|'), 2, 2), QDir::homePath());
    QCOMPARE(f.user.boxes(), boxes);
    // Gives a request sent by mistake time to arrive; checked at once, the count would be 0 either
    // way.
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(UploadPath).size(), 0);
    // An upload that never began must not leave the input locked. Cancelling, in addition, logs
    // nothing.
    QVERIFY(f.in->inputEdit()->isEnabled());
    if (file.isEmpty())
        QCOMPARE(f.log(), QStringList());
}

void ChatAttachTest::uploadsSentAsMessages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: a real PNG picture
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("content"); // "size" is added from the file
    const QJsonObject image{{"url", FileUrl}, {"thumbnail", FileUrl}};
    QTest::newRow("PNG by the file button") << "文件" << "photo.png" << QByteArray() << "IMAGE"
                                            << QJsonObject{{"url", FileUrl}, {"thumbnail", FileUrl},
                                                           {"label", "photo.png"}, {"mimeType", "image/png"}};
    // A name alone makes no picture, nor a picture's MIME type.
    QTest::newRow("JPG in capitals, content unknown") << "图片" << "SCAN.JPG" << QByteArray("not a picture") << "FILE"
                                                      << QJsonObject{{"url", FileUrl}, {"name", "SCAN.JPG"},
                                                                     {"type", "text/plain"}, {"mimeType", "text/plain"}};
    // Plain text with Chinese characters and no format mark of its own. Under a picture's name it
    // must still go as text/plain, while under .csv the name may refine it to text/csv.
    const QByteArray names = "名单\n张三 13900001111\n李四 13900002222\n";
    const auto text = [](const char *name) {
        return QJsonObject{{"url", FileUrl}, {"name", name}, {"type", "text/plain"}, {"mimeType", "text/plain"}};
    };
    QTest::newRow("text named as a PNG, by the image button") << "图片" << "名单.png" << names << "FILE"
                                                             << text("名单.png");
    QTest::newRow("text named as a JPEG, by the file button") << "文件" << "名单.jpg" << names << "FILE"
                                                             << text("名单.jpg");
    QTest::newRow("random bytes named as a PNG") << "图片" << "photo.png" << noise(QByteArray(), 4096) << "FILE"
                                                 << QJsonObject{{"url", FileUrl}, {"name", "photo.png"},
                                                                {"type", "application/octet-stream"},
                                                                {"mimeType", "application/octet-stream"}};
    // The picture decoder takes these for a BMP; the MIME database, reading further, does not.
    QTest::newRow("random bytes that start as a BMP") << "图片" << "photo.bmp" << noise("BM", 4096) << "FILE"
                                                      << QJsonObject{{"url", FileUrl}, {"name", "photo.bmp"},
                                                                     {"type", "application/octet-stream"},
                                                                     {"mimeType", "application/octet-stream"}};
    // The name is not believed for pictures: random bytes called .heic stay
    // application/octet-stream. Compare the .zip row below, where the same kind of bytes does get
    // its type from the name.
    QTest::newRow("random bytes named as a HEIC picture") << "文件" << "photo.heic" << noise(QByteArray(), 4096) << "FILE"
                                                          << QJsonObject{{"url", FileUrl}, {"name", "photo.heic"},
                                                                         {"type", "application/octet-stream"},
                                                                         {"mimeType", "application/octet-stream"}};
    // Where the bytes show no type, the name gives one.
    QTest::newRow("a table as text") << "文件" << "名单.csv" << names << "FILE"
                                     << QJsonObject{{"url", FileUrl}, {"name", "名单.csv"},
                                                    {"type", "text/csv"}, {"mimeType", "text/csv"}};
    QTest::newRow("random bytes named as an archive") << "文件" << "backup.zip" << noise(QByteArray(), 4096) << "FILE"
                                                      << QJsonObject{{"url", FileUrl}, {"name", "backup.zip"},
                                                                     {"type", "application/zip"},
                                                                     {"mimeType", "application/zip"}};
    QTest::newRow("PDF by the image button") << "图片" << "报价单.pdf" << QByteArray("%PDF-1.4\n%%EOF\n") << "FILE"
                                             << QJsonObject{{"url", FileUrl}, {"name", "报价单.pdf"},
                                                            {"type", "application/pdf"}, {"mimeType", "application/pdf"}};
    QTest::newRow("plain text") << "文件" << "notes.txt" << QByteArray("收货地址") << "FILE"
                                << QJsonObject{{"url", FileUrl}, {"name", "notes.txt"},
                                               {"type", "text/plain"}, {"mimeType", "text/plain"}};
    // The other half of the rule that content decides: without any suffix the PNG bytes alone make
    // it an IMAGE, labelled with the bare name.
    QTest::newRow("PNG without a suffix, by its content") << "图片" << "photo" << QByteArray() << "IMAGE"
                                                          << QJsonObject{{"url", FileUrl}, {"thumbnail", FileUrl},
                                                                         {"label", "photo"}, {"mimeType", "image/png"}};
    // The client draws no SVG: it goes as the file it is, whichever button chose it.
    const QByteArray svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\">"
                           "<rect width=\"4\" height=\"4\"/></svg>\n";
    // What an SVG must look like in the message: FILE content with "name" and "type", and no
    // "thumbnail" or "label" as a picture would have.
    const auto svgFile = [](const char *name) {
        return QJsonObject{{"url", FileUrl}, {"name", name}, {"type", "image/svg+xml"}, {"mimeType", "image/svg+xml"}};
    };
    QTest::newRow("SVG by the image button") << "图片" << "logo.svg" << svg << "FILE" << svgFile("logo.svg");
    QTest::newRow("SVG by the file button") << "文件" << "logo.svg" << svg << "FILE" << svgFile("logo.svg");
    QTest::newRow("SVG without a suffix, by its content") << "图片" << "logo" << svg << "FILE" << svgFile("logo");
    // What the bytes are decides, not a picture's name they were given.
    QTest::newRow("SVG named as a PNG, by the image button") << "图片" << "logo.png" << svg << "FILE"
                                                            << svgFile("logo.png");
    QTest::newRow("SVG named as a PNG, by the file button") << "文件" << "logo.png" << svg << "FILE"
                                                           << svgFile("logo.png");
    QTest::newRow("PDF named as a JPEG, by the file button")
        << "文件" << "报价单.jpg" << QByteArray("%PDF-1.4\n%%EOF\n") << "FILE"
        << QJsonObject{{"url", FileUrl}, {"name", "报价单.jpg"}, {"type", "application/pdf"},
                       {"mimeType", "application/pdf"}};
    // The content's type wins over the suffix for pictures too: the message says image/png, while
    // the label keeps the name photo.jpg.
    QTest::newRow("PNG named as a JPEG") << "图片" << "photo.jpg" << QByteArray() << "IMAGE"
                                         << QJsonObject{{"url", FileUrl}, {"thumbnail", FileUrl},
                                                        {"label", "photo.jpg"}, {"mimeType", "image/png"}};
    QTest::newRow("JPEG without a suffix") << "文件" << "scan" << jpeg() << "IMAGE"
                                           << QJsonObject{{"url", FileUrl}, {"thumbnail", FileUrl},
                                                          {"label", "scan"}, {"mimeType", "image/jpeg"}};
    // Voice content carries its duration as text and, unlike files and pictures, no "size". The
    // format is "mp3" in lower case even where the name ends in .MP3.
    const auto voice = [](const char *name, const char *duration) {
        return QJsonObject{{"url", FileUrl}, {"label", name}, {"duration", duration},
                           {"format", "mp3"}, {"mimeType", "audio/mpeg"}};
    };
    // The three rows fit a duration of size / 16000, cut down to whole seconds, with 1 as the
    // least: 15999 bytes would give 0 and become "1", 32000 give "2", and 47999 still give "2" and
    // are not rounded up to 3.
    QTest::newRow("voice just under one second") << "语音" << "a.mp3" << QByteArray(15999, '\0') << "VOICE"
                                                 << voice("a.mp3", "1");
    QTest::newRow("voice of two seconds") << "语音" << "b.MP3" << QByteArray(32000, '\0') << "VOICE"
                                          << voice("b.MP3", "2");
    QTest::newRow("voice just under three seconds") << "语音" << "c.mp3" << QByteArray(47999, '\0') << "VOICE"
                                                    << voice("c.mp3", "2");
}

void ChatAttachTest::uploadsSentAsMessages()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QJsonObject, content);
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}}));
    // Rows with empty bytes get a real PNG under the row's name, so an empty array never stands
    // for an empty file here.
    const QString path = bytes.isEmpty() ? f.files.png(name) : f.files.write(name, bytes);
    QVERIFY(!path.isEmpty());
    f.user.files = QStringList{path};

    f.click(button);
    // The message goes out only after the upload was answered, so waiting for it covers both
    // steps. The absence of message boxes and the unlocked input are then final results.
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    QCOMPARE(f.user.boxes(), QStringList());
    QVERIFY(f.in->inputEdit()->isEnabled());

    // The upload must be a form with a single part called "file", whose body is as long as the
    // file on disk.
    const QList<ZvTest::MultipartPart> parts = ZvTest::HttpTestServer::parseMultipart(f.requestsTo(UploadPath).first());
    QCOMPARE(parts.size(), 1);
    QCOMPARE(parts.first().name, QByteArray("file"));
    QCOMPARE(parts.first().body.size(), QFileInfo(path).size());

    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    // Shown in the open thread, and sent once the service took it.
    MessageBubble *bubble = f.in->bubble(sent.value("uid").toString());
    QVERIFY(bubble);
    // The bubble is found by the uid in the sent message, which ties the two together. Its status
    // changes only when the send request has been answered, so the check retries for up to ten
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(bubble->message()->status, MessageStatus::SENT, 10000);
    QCOMPARE(sent.value("type").toString(), type);
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-1"));
    QVERIFY(sent.value("content").isObject());
    // The size depends on the file written in this run and is added here. As a double it becomes a
    // JSON number; a size sent as text would not compare equal.
    if (type != QLatin1String("VOICE"))
        content.insert(QStringLiteral("size"), double(QFileInfo(path).size())); // a number, not text
    QCOMPARE(sent.value("content").toObject(), content);
    // A file shows its line, with its name and size; a picture shows no such line.
    const QString fileLine = QStringLiteral("[文件] %1 (%2)").arg(name, MessageBubble::formatFileSize(QFileInfo(path).size()));
    // Comparing two truth values checks both directions: a FILE must show this line, and an IMAGE
    // or VOICE must not.
    QCOMPARE(MessageBubbleAccess(*bubble).contentLabel()->text() == fileLine, type == QLatin1String("FILE"));
}

void ChatAttachTest::aFileGoesAsItWasWhenItsUploadBegan_data()
{
    QTest::addColumn<QString>("meanwhile");
    // Three different changes on disk: the path leads nowhere, the path leads to another file, or
    // the same file has new content. Keeping the path or keeping the file open would each
    // withstand just some of them.
    QTest::newRow("removed") << "removed";
    QTest::newRow("replaced by a text") << "replaced";
    QTest::newRow("written over with a text") << "written over";
}

// What the file became while its upload was on its way changes nothing of what goes.
void ChatAttachTest::aFileGoesAsItWasWhenItsUploadBegan()
{
    QFETCH(QString, meanwhile);
    ChatActions::Page f;
    QVERIFY(f.start());
    // held() keeps the reply back until releaseAll(), which gives the test a fixed moment, with
    // the upload begun and unanswered, in which to change the file.
    f.server.route("POST", UploadPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}}).held());
    const QByteArray picture = jpeg();
    const QString path = f.files.write(QStringLiteral("scan"), picture);
    QVERIFY(!path.isEmpty());
    f.user.files = QStringList{path};
    f.click(QStringLiteral("文件"));
    QVERIFY(f.server.waitForHeld(1, 10000));

    const QByteArray text = "名单\n张三\n";
    if (meanwhile == QLatin1String("removed")) {
        QVERIFY(QFile::remove(path));
    } else if (meanwhile == QLatin1String("replaced")) {
        const QString other = f.files.write(QStringLiteral("scan.new"), text);
        // The old file is removed first because QFile::rename() refuses to overwrite an existing
        // one.
        QVERIFY(QFile::remove(path) && QFile::rename(other, path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size());
    }
    f.server.releaseAll();
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));

    const QList<ZvTest::MultipartPart> parts = ZvTest::HttpTestServer::parseMultipart(f.requestsTo(UploadPath).first());
    QCOMPARE(parts.size(), 1);
    // The uploaded bytes are the JPEG's. The message below must agree with them in type, MIME type
    // and size; looking at the path again after the reply would find a text, or nothing, and turn
    // the picture into a FILE.
    QCOMPARE(parts.first().body, picture);
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    QCOMPARE(sent.value("type").toString(), QStringLiteral("IMAGE"));
    QCOMPARE(sent.value("content").toObject(),
             (QJsonObject{{"url", FileUrl}, {"thumbnail", FileUrl}, {"label", "scan"}, {"mimeType", "image/jpeg"},
                          {"size", double(picture.size())}}));
    MessageBubble *bubble = f.in->bubble(sent.value("uid").toString());
    QVERIFY(bubble);
    QVERIFY(!MessageBubbleAccess(*bubble).contentLabel()->text().startsWith(QStringLiteral("[文件]")));
}

void ChatAttachTest::pictureFiltersOfferWhatTheClientDraws_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("asked");
    const QString pictures = QStringLiteral("图片 (*.png *.jpg *.jpeg *.gif *.webp *.bmp)");
    // The expected string is the whole recorded question: kind, title, start folder and filters.
    // In the file dialog the picture filter is the second of three, behind the one for all files.
    QTest::newRow("选择图片") << "图片" << "open|选择图片|" + QDir::homePath() + "|" + pictures;
    QTest::newRow("选择文件") << "文件"
                          << "open|选择文件|" + QDir::homePath() + "|所有文件 (*);;" + pictures
                                 + ";;文档 (*.pdf *.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.zip *.rar)";
}

// The 图片 filters list the kinds of picture the client draws, and no SVG.
void ChatAttachTest::pictureFiltersOfferWhatTheClientDraws()
{
    QFETCH(QString, button);
    QFETCH(QString, asked);
    ChatActions::Page f;
    QVERIFY(f.start());
    f.click(button);
    // Exactly one question, compared in full, so an added suffix or a second dialog makes the test
    // fail.
    QCOMPARE(f.user.asked, QStringList{asked});
}

void ChatAttachTest::uploadFailures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<ZvTest::HttpReply>("reply");
    QTest::addColumn<QString>("box");     // its text; "*" for any text
    QTest::addColumn<QString>("warning");
    const QJsonObject stored{{"fileUrl", FileUrl}};
    // A URL in the reply does not make it a success: the code decides, and the server's message is
    // shown. The next row is the reverse, code 200 without a URL, which fails with the page's own
    // text.
    QTest::newRow("code 0 with a URL") << "文件" << ZvTest::HttpReply::envelope(0, stored, "存储空间不足")
                                       << "存储空间不足" << "WARN 文件上传失败: 存储空间不足";
    QTest::newRow("code 200 without URL") << "图片" << ZvTest::HttpReply::envelope(200, QJsonObject())
                                          << "文件上传失败" << "WARN 文件上传失败: 文件上传失败";
    QTest::newRow("voice refused") << "语音" << ZvTest::HttpReply::envelope(500, QJsonValue(), "格式不支持")
                                   << "格式不支持" << "WARN 语音上传失败: 格式不支持";
    QTest::newRow("voice without URL") << "语音" << ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", ""}})
                                       << "语音上传失败" << "WARN 语音上传失败: 语音上传失败";
    // A very long message from the server must reach the box only in the form PeerText::bounded()
    // gives it. For the log line just the beginning is fixed.
    const QString huge = QStringLiteral("满").repeated(1 << 20);
    QTest::newRow("refused with a 1 MiB message") << "文件" << ZvTest::HttpReply::envelope(0, stored, huge)
                                                  << PeerText::bounded(huge) << "WARN 文件上传失败: ";
    // Here the error text comes from the network layer and not from a reply's message, so "*" asks
    // merely that there is some text.
    QTest::newRow("file, connection dropped") << "文件" << ZvTest::HttpReply::closeWithoutAnswer() << "*"
                                              << "WARN 文件上传失败: ";
    QTest::newRow("voice, HTTP error") << "语音" << ZvTest::HttpReply::raw(502, "bad gateway") << "*"
                                       << "WARN 语音上传失败: ";
}

void ChatAttachTest::uploadFailures()
{
    QFETCH(QString, button);
    QFETCH(ZvTest::HttpReply, reply);
    QFETCH(QString, box);
    QFETCH(QString, warning);
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, reply);
    // The dialog's answer is taken as it is, whatever the filters say, so one picture serves the
    // voice button as well.
    f.user.files = QStringList{f.files.png(QStringLiteral("shot.png"))};
    LogSink::clear();

    f.click(button);
    QTRY_COMPARE_WITH_TIMEOUT(f.user.boxes().size(), 1, 10000);
    const QString shown = f.user.boxes().first();
    // The prefix "warn|上传失败|" is 10 characters long, so a size above 10 proves that a text follows
    // it.
    if (box == QLatin1String("*"))
        QVERIFY(shown.startsWith(QStringLiteral("warn|上传失败|")) && shown.size() > 10);
    else
        QCOMPARE(shown, QStringLiteral("warn|上传失败|") + box);
    // Compared by its beginning, which suits both the rows with the full line and those whose
    // ending varies.
    QVERIFY(f.log().constLast().startsWith(warning));
    QVERIFY(f.in->inputEdit()->isEnabled());
    // Leaves time for a message sent by mistake to arrive before the count is taken; a failed
    // upload must send none.
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(ChatFlow::RestSendPath).size(), 0);
}

void ChatAttachTest::fileUploadHoldsTheInputVoiceUploadDoesNot()
{
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, ZvTest::HttpReply::envelope(0, QJsonValue(), "稍后再试").held());
    const QString path = f.files.png(QStringLiteral("a.png"));
    // One answer for each of the two dialogs that follow, both naming the same file.
    f.user.files = QStringList{path, path};

    f.click(QStringLiteral("语音"));
    QVERIFY(f.server.waitForHeld(1, 10000));
    // The voice upload is pending at this point and the input is still usable; the file upload
    // started next is the one that locks it.
    QVERIFY(f.in->inputEdit()->isEnabled());
    f.click(QStringLiteral("文件"));
    QVERIFY(f.server.waitForHeld(2, 10000));
    QVERIFY(!f.in->inputEdit()->isEnabled());
    // Two uploads are under way but exactly one line matches, as the voice upload does not log
    // this wording.
    QCOMPARE(f.log().filter(QStringLiteral("开始上传文件")), QStringList{"INFO 开始上传文件: " + path});

    // The voice reply leaves the input to the file upload still under way.
    f.server.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(f.user.boxes().size(), 1, 10000);
    QVERIFY(!f.in->inputEdit()->isEnabled());
    // Index 0 again: the voice reply has left the queue, so the file upload's reply is now the
    // first. Only when it arrives may the input be unlocked.
    f.server.release(0);
    QTRY_COMPARE_WITH_TIMEOUT(f.user.boxes().size(), 2, 10000);
    QVERIFY(f.in->inputEdit()->isEnabled());

    // Both went as the form field "file" with the file itself.
    for (const ZvTest::HttpRequestRecord &request : f.requestsTo(UploadPath)) {
        const QList<ZvTest::MultipartPart> parts = ZvTest::HttpTestServer::parseMultipart(request);
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.first().name, QByteArray("file"));
        QCOMPARE(parts.first().fileName, QByteArray("a.png"));
    }
}

void ChatAttachTest::uploadFinishesInTheThreadItBeganIn()
{
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}}).held());
    f.user.files = QStringList{f.files.png(QStringLiteral("a.png"))};
    f.click(QStringLiteral("图片"));
    QVERIFY(f.server.waitForHeld(1, 10000));

    // The second thread has its own uid and topic, so the message shows in both fields which
    // thread it was written for.
    auto other = ThreadPtr::create(QStringLiteral("t-2"));
    other->topic = QStringLiteral("org/agent/t-2");
    f.in->selectThread(other);
    // The lock belongs to the thread where the upload began; the newly opened one can be typed in
    // although the reply is still held.
    QVERIFY(f.in->inputEdit()->isEnabled());
    f.server.releaseAll();
    QVERIFY(f.waitForRequestsTo(ChatFlow::RestSendPath, 1));
    const QJsonObject sent = sentMessage(f.requestsTo(ChatFlow::RestSendPath).first());
    QCOMPARE(sent.value("threadUid").toString(), QStringLiteral("t-1"));
    // Uid and topic must both be those of t-1. Taking either from the page's current thread when
    // the reply comes in would send the file to t-2.
    QCOMPARE(sent.value("thread").toObject().value("topic").toString(), QStringLiteral("org/agent/t-1"));
    QCOMPARE(sent.value("userUid").toString(), QStringLiteral("u-1"));
    // Nothing of it shows in the thread open now.
    QCOMPARE(f.in->chatOutline(), QStringList());
}

void ChatAttachTest::uploadAfterAChangeOfUserIsDropped_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<ZvTest::HttpReply>("reply");
    // Both buttons with both outcomes, since success and failure must each be dropped: the first
    // would send a message in the next user's name, the second would show them a box about
    // somebody else's file.
    QTest::newRow("file accepted") << "文件" << ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}});
    QTest::newRow("voice accepted") << "语音" << ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}});
    QTest::newRow("file refused") << "文件" << ZvTest::HttpReply::envelope(500, QJsonValue(), "失败");
    QTest::newRow("voice, HTTP error") << "语音" << ZvTest::HttpReply::raw(502, "bad gateway");
}

void ChatAttachTest::uploadAfterAChangeOfUserIsDropped()
{
    QFETCH(QString, button);
    QFETCH(ZvTest::HttpReply, reply);
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, reply.held());
    f.user.files = QStringList{f.files.write(QStringLiteral("a.mp3"), QByteArray(20000, '\0'))};
    f.click(button);
    QVERIFY(f.server.waitForHeld(1, 10000));

    // The user changes while the reply is held, so the page learns the upload's result under u-2
    // although it began under another user.
    f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
    f.server.releaseAll();
    // This warning is the sign that the reply was handled. Without waiting for it, the checks for
    // no message and no box could pass simply because nothing had happened yet.
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("WARN 用户已变更，丢弃上传结果: a.mp3")), 10000);
    QTest::qWait(50);
    QCOMPARE(f.requestsTo(ChatFlow::RestSendPath).size(), 0);
    QCOMPARE(f.user.boxes(), QStringList());
    // The next user has no thread open: the input stays closed.
    QVERIFY(!f.in->inputEdit()->isEnabled());
}

void ChatAttachTest::aFileChosenForAnotherThreadOrUserIsNotSent_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::newRow("another user signs in") << "user";
    QTest::newRow("another thread is opened") << "thread";
}

// The file dialog is answered after the thread it was opened for was left or its user went: the
// file goes nowhere.
void ChatAttachTest::aFileChosenForAnotherThreadOrUserIsNotSent()
{
    QFETCH(QString, meanwhile);
    ChatActions::Page f;
    QVERIFY(f.start());
    f.server.route("POST", UploadPath, ZvTest::HttpReply::envelope(200, QJsonObject{{"fileUrl", FileUrl}}));
    const QString path = f.files.write(QStringLiteral("a.txt"), QByteArray("text"));
    ChatPage::Prompts prompts = f.user.make();
    // Only the file dialog's answer is replaced; the other prompts stay the fixture's. The change
    // of user or thread happens inside the call, before the path is returned, just as it could
    // while a real dialog is open.
    prompts.openFileName = [&](QWidget *, const QString &, const QString &, const QString &) {
        if (meanwhile == QLatin1String("user"))
            f.page->setCurrentUser(ChatFlow::user(QStringLiteral("u-2")));
        else
            f.in->selectThread(ChatActions::Page::makeThread(QStringLiteral("t-2"), QStringLiteral("会话二")));
        return path;
    };
    f.page->setPrompts(prompts);
    f.click(QStringLiteral("文件"));
    // Nothing should arrive, so there is no event to wait for; the pause gives a wrongly started
    // upload the time to show itself. The warning then proves that the chosen file was considered
    // and turned down.
    QTest::qWait(100);
    QCOMPARE(f.requestsTo(UploadPath).size(), 0);
    QVERIFY(f.log().contains(QStringLiteral("WARN 会话或用户已变更，不再上传: a.txt")));
}

// Makes the application object that pixmaps and widgets need, then runs the slots. The .moc file
// is included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(ChatAttachTest)
#include "tst_chat_attach.moc"
