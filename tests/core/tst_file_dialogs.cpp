#include "core/FileDialogs.h"
#include "support/SettingsSandbox.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Zorvanta;

namespace {

// What a save dialog showed when it opened: its folder and the name in its name field.
struct Opened
{
    QString folder;
    QString name;
};

// Runs one save dialog, playing the user: notes where it opened, then chooses answer (a path),
// or cancels when answer is empty. The chosen path comes back in chosen.
Opened runSave(const QString &proposed, const QString &answer, QString *chosen)
{
    Opened opened;
    QTimer user;
    user.setInterval(10);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        user.stop();
        opened.folder = dialog->directory().absolutePath();
        opened.name = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        if (answer.isEmpty()) {
            dialog->reject();
            return;
        }
        // Typed into the name field, as a user does: selectFile() leaves that field alone while
        // it has the focus, which an earlier dialog of the run may have left it.
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(field);
        field->setText(answer);
        static_cast<QDialog *>(dialog)->accept(); // public as a QDialog
    });
    user.start();
    *chosen = FileDialogs::saveFileName(nullptr, QStringLiteral("保存"), proposed, QString());
    return opened;
}

} // namespace

class FileDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void aSaveOpensInTheHomeFolderNotTheWorkingFolder_data();
    void aSaveOpensInTheHomeFolderNotTheWorkingFolder();
    void aSaveOpensWhereTheLastSaveWent();
    void aFailedSaveLeavesTheNextDialogWhereItWas();

private:
    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    QTemporaryDir m_workingFolder;
};

void FileDialogsTest::initTestCase()
{
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    QVERIFY(QDir().mkpath(QDir::homePath()));
    // As when the client is started from a source checkout.
    QVERIFY(QDir::setCurrent(m_workingFolder.path()));
}

void FileDialogsTest::cleanup()
{
    QDir::setCurrent(m_workingFolder.path());
}

void FileDialogsTest::aSaveOpensInTheHomeFolderNotTheWorkingFolder_data()
{
    QTest::addColumn<QString>("proposed");
    QTest::addColumn<QString>("name");
    QTest::newRow("a bare name") << "zorvanta_log_20260101_120000.txt" << "zorvanta_log_20260101_120000.txt";
    QTest::newRow("a name that climbs") << "../../picture.png" << "picture.png";
    QTest::newRow("a name in another folder") << "/etc/passwd" << "passwd";
}

void FileDialogsTest::aSaveOpensInTheHomeFolderNotTheWorkingFolder()
{
    QFETCH(QString, proposed);
    QFETCH(QString, name);
    QString chosen;
    const Opened opened = runSave(proposed, QString(), &chosen);
    QCOMPARE(opened.folder, QDir(QDir::homePath()).absolutePath());
    QCOMPARE(opened.name, name);
    QVERIFY(chosen.isEmpty());
}

void FileDialogsTest::aSaveOpensWhereTheLastSaveWent()
{
    QTemporaryDir elsewhere;
    const QString folder = QDir(elsewhere.path()).absoluteFilePath(QStringLiteral("exports"));
    QVERIFY(QDir().mkpath(folder));
    QString chosen;
    runSave(QStringLiteral("a.txt"), QDir(folder).filePath(QStringLiteral("mine.txt")), &chosen);
    QCOMPARE(chosen, QDir(folder).filePath(QStringLiteral("mine.txt")));
    FileDialogs::savedTo(chosen);
    QCOMPARE(FileDialogs::saveFolder(), folder);

    // A cancelled dialog does not move it.
    Opened opened = runSave(QStringLiteral("b.png"), QString(), &chosen);
    QCOMPARE(opened.folder, folder);
    QCOMPARE(opened.name, QStringLiteral("b.png"));
    opened = runSave(QStringLiteral("c.png"), QString(), &chosen);
    QCOMPARE(opened.folder, folder);

    // Gone since: home again.
    QVERIFY(QDir(folder).removeRecursively());
    opened = runSave(QStringLiteral("d.png"), QString(), &chosen);
    QCOMPARE(opened.folder, QDir(QDir::homePath()).absolutePath());
}

void FileDialogsTest::aFailedSaveLeavesTheNextDialogWhereItWas()
{
    QTemporaryDir root;
    const QString saved = QDir(root.path()).absoluteFilePath(QStringLiteral("saved"));
    const QString refused = QDir(root.path()).absoluteFilePath(QStringLiteral("refused"));
    QVERIFY(QDir().mkpath(saved) && QDir().mkpath(refused));
    QString chosen;
    runSave(QStringLiteral("a.png"), QDir(saved).filePath(QStringLiteral("a.png")), &chosen);
    FileDialogs::savedTo(chosen);

    // Chosen, but its write failed (a folder the user cannot write): the caller tells nothing.
    runSave(QStringLiteral("b.png"), QDir(refused).filePath(QStringLiteral("b.png")), &chosen);
    QCOMPARE(chosen, QDir(refused).filePath(QStringLiteral("b.png")));
    const Opened opened = runSave(QStringLiteral("c.png"), QString(), &chosen);
    QCOMPARE(opened.folder, saved);
    QCOMPARE(FileDialogs::saveFolder(), saved);
}

QTEST_MAIN(FileDialogsTest)
#include "tst_file_dialogs.moc"
