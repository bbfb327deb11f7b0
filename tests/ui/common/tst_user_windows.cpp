// The windows one user opened over the main window close when the user changes: a modal one
// answers as cancelled, whatever kind it is, and the log viewer, which is no user's, stays.
#include "core/LogWindow.h"
#include "core/ModalDialog.h"
#include "ui/common/UserWindows.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Zorvanta;

namespace {

// What exec() answers when the dialog was still open after the wait: closeAll left it open.
constexpr int StillOpen = -2;
constexpr int WaitMs = 5000;

// Runs `run` (which execs a dialog) with closeAll posted into its loop; a dialog still open after
// the wait is ended so that the test goes on, and answers StillOpen.
int closedWhileRunning(QWidget *main, QDialog *dialog, const std::function<int()> &run)
{
    QTimer::singleShot(0, main, [main] { UserWindows::closeAll(main); });
    bool stuck = false;
    QPointer<QDialog> guarded(dialog);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&stuck, guarded] {
        if (guarded && guarded->isVisible()) {
            stuck = true;
            guarded->done(StillOpen);
        }
    });
    guard.start(WaitMs);
    const int result = run();
    return stuck ? StillOpen : result;
}

} // namespace

class UserWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void aClosedModalAnswersAsCancelled_data();
    void aClosedModalAnswersAsCancelled();
    void aBoxOverADialogClosesFirstAndBothAnswerCancelled();
    void theLogViewerAndWhatItOpenedStay();
};

void UserWindowsTest::aClosedModalAnswersAsCancelled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a dialog") << "dialog";
    QTest::newRow("a dialog held by ModalDialog") << "held";
    QTest::newRow("a question box") << "question";
    QTest::newRow("a file dialog") << "file";
}

// Accepted, a chooser or picker would act for the next user (a forward, a group made with the
// members picked); a file dialog would not even close.
void UserWindowsTest::aClosedModalAnswersAsCancelled()
{
    QFETCH(QString, kind);
    QWidget main;
    main.resize(400, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    int result = 0;
    int cancelled = QDialog::Rejected;
    if (kind == QLatin1String("question")) {
        auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确定吗？"),
                                    QMessageBox::Yes | QMessageBox::No, &main);
        result = closedWhileRunning(&main, box, [box] { return box->exec(); });
        cancelled = QMessageBox::No;
    } else if (kind == QLatin1String("file")) {
        auto *files = new QFileDialog(&main, QStringLiteral("选择文件"));
        files->setOption(QFileDialog::DontUseNativeDialog);
        result = closedWhileRunning(&main, files, [files] { return files->exec(); });
    } else if (kind == QLatin1String("held")) {
        ModalDialog<QDialog> dialog(new QDialog(ModalDialog<QDialog>::ownerFor(&main)));
        result = closedWhileRunning(&main, dialog.get(), [&dialog] { return dialog.exec(); });
    } else {
        auto *dialog = new QDialog(&main);
        result = closedWhileRunning(&main, dialog, [dialog] { return dialog->exec(); });
    }
    QVERIFY2(result != StillOpen, "still open after closeAll");
    QCOMPARE(result, cancelled);
}

// Innermost first: the box answers, then the dialog it stood over, each as cancelled.
void UserWindowsTest::aBoxOverADialogClosesFirstAndBothAnswerCancelled()
{
    QWidget main;
    main.resize(400, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    auto *dialog = new QDialog(&main);
    QStringList answers;
    QTimer::singleShot(0, dialog, [&answers, dialog, &main] {
        auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("确认"), QStringLiteral("确定吗？"),
                                    QMessageBox::Yes | QMessageBox::No, dialog);
        const int answer = closedWhileRunning(&main, box, [box] { return box->exec(); });
        answers << (answer == QMessageBox::No ? QStringLiteral("box: no") : QStringLiteral("box: %1").arg(answer));
    });
    bool stuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, dialog, [&stuck, dialog] {
        stuck = true;
        dialog->done(StillOpen);
    });
    guard.start(2 * WaitMs);
    const int answer = dialog->exec();
    QVERIFY(!stuck);
    answers << (answer == QDialog::Rejected ? QStringLiteral("dialog: rejected") : QStringLiteral("dialog: %1").arg(answer));
    QCOMPARE(answers, (QStringList{"box: no", "dialog: rejected"}));
}

// The log viewer belongs to the application: it stays open at a change of user, and so do the
// windows it opened; a user's window beside it closes.
void UserWindowsTest::theLogViewerAndWhatItOpenedStay()
{
    QWidget main;
    main.resize(400, 300);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    auto *viewer = new LogWindow(&main);
    viewer->show();
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    auto *viewersBox = new QMessageBox(QMessageBox::Information, QStringLiteral("成功"), QStringLiteral("日志已导出"),
                                       QMessageBox::Ok, viewer);
    viewersBox->show();
    auto *usersDialog = new QDialog(&main);
    usersDialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(usersDialog));

    UserWindows::closeAll(&main);
    QVERIFY(!usersDialog->isVisible());
    QVERIFY(viewer->isVisible());
    QVERIFY(viewersBox->isVisible());
}

QTEST_MAIN(UserWindowsTest)
#include "tst_user_windows.moc"
