#include "core/Config.h"
#include "files/FileDownloader.h"
#include "network/HttpClient.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/SettingsSandbox.h"
#include "ui/common/PeerFetcher.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Zorvanta;
using ZvTest::HttpReply;
using ZvTest::HttpTestServer;

namespace {

// The three ways a file is downloaded.
enum Receiver { FileCardSave, RestDownload, Downloader };

const char *receiverName(Receiver receiver)
{
    switch (receiver) {
    case FileCardSave: return "file card";
    case RestDownload: return "REST download";
    case Downloader: return "file downloader";
    }
    return "";
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A body that a cut shows in: no two of its kilobytes alike, yet it compresses.
QByteArray sampleBody(int bytes)
{
    QByteArray body;
    body.reserve(bytes);
    for (int i = 0; body.size() < bytes; ++i)
        body += QByteArray::number(i * 7919 % 100003) + (i % 13 ? ' ' : '\n');
    body.truncate(bytes);
    return body;
}

} // namespace

Q_DECLARE_METATYPE(Receiver)

// Every file download proves its body whole or fails and leaves the chosen file as it was:
// the file card's save through the fetcher, the REST client's download and the file downloader.
class DownloadEndsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cutBodyNeverCountsAsComplete_data();
    void cutBodyNeverCountsAsComplete();

private:
    // Downloads the server's /files/report.bin into `path`; the outcome, or none in time.
    std::optional<bool> download(Receiver receiver, const QString &path);

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<HttpTestServer> m_server;
};

void DownloadEndsTest::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
    QCoreApplication::setApplicationName(QStringLiteral("zorvanta-download-ends-test"));
    m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
    Config::useCredentialStore(std::make_shared<Platform::MemoryCredentialStore>());
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
}

void DownloadEndsTest::init()
{
    m_server->clearScript();
    m_server->clearRequests();
}

std::optional<bool> DownloadEndsTest::download(Receiver receiver, const QString &path)
{
    const QString url = m_server->baseUrl() + QStringLiteral("files/report.bin");
    std::optional<bool> outcome;
    switch (receiver) {
    case FileCardSave: {
        QObject card;
        if (!PeerFetcher::shared()->saveFile(url, path, &card,
                                             [&outcome](const QString &error) { outcome = error.isEmpty(); }))
            return std::nullopt;
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000);
        break;
    }
    case RestDownload: {
        HttpClient client;
        client.setBaseUrl(m_server->baseUrl());
        client.download(QStringLiteral("/files/report.bin"), path, [&outcome](const QString &) { outcome = true; },
                        [&outcome](const QString &) { outcome = false; }, {});
        (void)QTest::qWaitFor([&outcome] { return outcome.has_value(); }, 10000);
        break;
    }
    case Downloader: {
        FileDownloader downloader;
        QSignalSpy finished(&downloader, &FileDownloader::downloadFinished);
        downloader.download(url, path);
        if (QTest::qWaitFor([&finished] { return finished.size() == 1; }, 10000))
            outcome = finished.first().at(1).toBool();
        break;
    }
    }
    return outcome;
}

void DownloadEndsTest::cutBodyNeverCountsAsComplete_data()
{
    QTest::addColumn<Receiver>("receiver");
    QTest::addColumn<HttpReply>("reply");
    QTest::addColumn<QByteArray>("saved"); // empty: the download fails

    const QByteArray body = sampleBody(200010);
    const QByteArray gzip = HttpReply::gzip(body);
    const QByteArray second = sampleBody(3000);
    const auto reply = [](const QByteArray &bytes) {
        return HttpReply::raw(200, bytes, "application/octet-stream");
    };
    const auto gzipped = [&reply](const QByteArray &bytes) {
        return reply(bytes).withHeader("Content-Encoding", "gzip");
    };
    const QList<std::tuple<const char *, HttpReply, QByteArray>> cases{
        {"complete, with its length", reply(body), body},
        {"complete, chunked", reply(body).chunked(8192), body},
        {"complete, without a length", reply(body).withoutLength(), body},
        {"complete, gzip sent though not asked for", gzipped(gzip), body},
        {"complete, two gzip members, chunked", gzipped(gzip + HttpReply::gzip(second)).chunked(4096), body + second},
        {"cut by length", HttpReply::cutMidBody(body), QByteArray()},
        {"cut inside a chunk", HttpReply::cutMidBody(body).chunked(8192), QByteArray()},
        {"gzip cut by the connection", HttpReply::cutMidBody(gzip).withHeader("Content-Encoding", "gzip"),
         QByteArray()},
        {"gzip stream cut inside complete framing", gzipped(gzip.left(gzip.size() / 2)), QByteArray()},
        {"gzip stream cut inside complete chunks", gzipped(gzip.left(gzip.size() / 2)).chunked(4096), QByteArray()},
        {"an encoding it cannot decode", reply(body).withHeader("Content-Encoding", "br"), QByteArray()},
    };
    for (const Receiver receiver : {FileCardSave, RestDownload, Downloader}) {
        for (const auto &[name, served, saved] : cases)
            QTest::addRow("%s: %s", receiverName(receiver), name) << receiver << served << saved;
    }
}

void DownloadEndsTest::cutBodyNeverCountsAsComplete()
{
    QFETCH(Receiver, receiver);
    QFETCH(HttpReply, reply);
    QFETCH(QByteArray, saved);
    m_server->route("GET", QStringLiteral("/files/report.bin"), reply);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("report.bin"));
    const QByteArray earlier = "the user's own report\n";
    QFile existing(path);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write(earlier);
    existing.close();

    const std::optional<bool> succeeded = download(receiver, path);
    QVERIFY(succeeded.has_value());
    QCOMPARE(*succeeded, !saved.isEmpty());
    const QByteArray now = fileBytes(path);
    QVERIFY2(now == (saved.isEmpty() ? earlier : saved),
             qPrintable(QStringLiteral("%1 bytes in the file").arg(now.size())));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"report.bin"});
    QCOMPARE(m_server->requestCount(), 1);
    // Unencoded, so the network stack holds the body to its framing.
    QCOMPARE(m_server->lastRequest().header("Accept-Encoding"), QByteArray("identity"));
}

QTEST_MAIN(DownloadEndsTest)
#include "tst_download_ends.moc"
