#pragma once

#include "core/Config.h"
#include "platform/MemoryCredentialStore.h"
#include "support/HttpTestServer.h"
#include "support/ImageBytes.h"
#include "support/SettingsSandbox.h"
#include "ui/common/PeerFetcher.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QtTest>

#include <memory>

// What the fetcher's test programs start from: settings in a sandbox, one local HTTP peer that
// the API address names, a small PNG it may serve, and a fresh fetcher for every test function.
class FetcherTest : public QObject
{
protected:
    // From initTestCase.
    void startPeer(const QString &applicationName)
    {
        QCoreApplication::setOrganizationName(QStringLiteral("ZorvantaTest"));
        QCoreApplication::setApplicationName(applicationName);
        m_sandbox = std::make_unique<ZvTest::SettingsSandbox>();
        Zorvanta::Config::useCredentialStore(std::make_shared<Zorvanta::Platform::MemoryCredentialStore>());
        m_server = std::make_unique<ZvTest::HttpTestServer>();
        QVERIFY(m_server->listen());
        QImage picture(80, 40, QImage::Format_RGB32);
        picture.fill(Qt::red);
        m_png = ZvTest::encoded(picture);
    }

    // From init: nothing of the test before reaches this one.
    void renewFetcher()
    {
        Zorvanta::Config::instance()->setApiUrl(m_server->baseUrl() + QStringLiteral("api"));
        m_server->clearScript();
        m_server->clearRequests();
        m_fetcher.reset();
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_fetcher = std::make_unique<PeerFetcher>(m_manager.get());
    }

    QString url(const QString &path) const { return m_server->baseUrl() + path; }

    std::unique_ptr<ZvTest::SettingsSandbox> m_sandbox;
    std::unique_ptr<ZvTest::HttpTestServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::unique_ptr<PeerFetcher> m_fetcher;
    QByteArray m_png;
};
