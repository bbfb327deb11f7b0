/*
 * Runs the current Qt Test row again in a second process of the same program under a file size
 * limit, and turns its exit status and output into an empty string or a failure text. The variable
 * set for the child makes inChild() true there, so the row does its work instead of starting
 * another child.
 */
#include "support/FileSizeLimit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

namespace ZvTest::FileSizeLimit {

namespace {

const char *const kChildVariable = "ZV_FILE_SIZE_LIMITED_CHILD";

} // namespace

bool inChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

QString runCurrentTestInChild(qint64 limitBytes, int timeoutMs)
{
    QString selector = QString::fromLatin1(QTest::currentTestFunction());
    // A data row is selected as function:tag; without a tag the function name alone is passed.
    if (const char *tag = QTest::currentDataTag(); tag && *tag)
        selector += QLatin1Char(':') + QString::fromUtf8(tag);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs between fork and exec; both settings outlive the exec.
    child.setChildProcessModifier([limitBytes] {
        // The default action of SIGXFSZ would end the child before the write could return an
        // error.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // Only the soft limit changes; the hard limit read above is passed back as it was.
        limit.rlim_cur = rlim_t(limitBytes);
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    child.start(QCoreApplication::applicationFilePath(), {selector});
    if (!child.waitForFinished(timeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        return QStringLiteral("the limited child did not finish in %1 ms:\n%2")
            .arg(timeoutMs)
            .arg(QString::fromLocal8Bit(child.readAll()));
    }
    const QString output = QString::fromLocal8Bit(child.readAll());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return QStringLiteral("the limited child failed (exit %1):\n%2").arg(child.exitCode()).arg(output);
    // A selector that matched nothing would also exit 0.
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    // The bracket after the name keeps "save" from matching "saveAll(".
    if (!output.contains(QRegularExpression(QStringLiteral("PASS   : \\S+::%1\\(").arg(function))))
        return QStringLiteral("the limited child ran no test:\n%1").arg(output);
    return QString();
}

} // namespace ZvTest::FileSizeLimit
