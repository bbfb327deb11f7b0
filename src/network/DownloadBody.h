#pragma once

#include "network/SaveFileWriter.h"

#include <QString>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

namespace Zorvanta {

// The body of one file download on its way to its save file, and the one rule that makes a
// download complete. The body is asked for unencoded, so the network stack holds it to its
// framing; the bytes that came must be the bytes the server announced; a body the server
// encodes anyway (gzip, deflate) must decode to the end of its stream. Only such a body
// replaces the save path: anything less leaves whatever stood there as it was.
class DownloadBody
{
public:
    explicit DownloadBody(const QString &savePath);
    ~DownloadBody(); // discards what was not finished
    DownloadBody(const DownloadBody &) = delete;
    DownloadBody &operator=(const DownloadBody &) = delete;

    // Asks for the body as it is stored: an encoded one would be decoded by the network stack,
    // which then no longer notices a body cut short.
    static void prepare(QNetworkRequest &request);

    QString savePath() const { return m_file.savePath(); }
    // False when the save file cannot be made; errorString() says why.
    bool open();
    // Takes what the reply holds so far. False once the body cannot be kept (a full disk, an
    // encoding that is unknown or broken): the save file is then gone and errorString() says why.
    bool take(QNetworkReply *reply);
    bool hasFailed() const { return m_failed; }
    // Once the reply has finished without a network error: takes the rest, proves the body
    // whole and moves it over the save path. False with errorString() otherwise.
    bool finish(QNetworkReply *reply);
    void discard();
    QString errorString() const { return m_error; }

private:
    class Decoder;

    bool fail(const QString &error);
    bool start(QNetworkReply *reply);

    SaveFileWriter m_file;
    std::unique_ptr<Decoder> m_decoder; // none: the body is stored as it comes
    bool m_started = false;
    bool m_failed = false;
    qint64 m_received = 0;
    QString m_error;
};

} // namespace Zorvanta
