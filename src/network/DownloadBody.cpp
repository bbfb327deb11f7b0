#include "network/DownloadBody.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

namespace Zorvanta {

// Decodes a gzip or zlib stream into the save file as it comes, and knows whether it ended.
class DownloadBody::Decoder
{
public:
    explicit Decoder(const QByteArray &coding)
        : m_coding(QString::fromLatin1(coding))
    {
        // 15 + 32: a zlib or a gzip header, whichever the stream starts with.
        m_ready = inflateInit2(&m_stream, 15 + 32) == Z_OK;
    }
    ~Decoder()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    QString coding() const { return m_coding; }
    bool ended() const { return m_ended; }

    // False with `error` when the stream is broken or the save file refuses the bytes.
    bool feed(const QByteArray &in, SaveFileWriter &out, QString &error)
    {
        if (!m_ready) {
            error = QStringLiteral("Cannot decode a %1 body").arg(m_coding);
            return false;
        }
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        m_stream.avail_in = uInt(in.size());
        for (;;) {
            if (m_ended) {
                if (m_stream.avail_in == 0)
                    return true;
                // gzip members may follow one another; each of them has to end.
                inflateReset(&m_stream);
                m_ended = false;
            }
            m_stream.next_out = reinterpret_cast<Bytef *>(m_buffer);
            m_stream.avail_out = sizeof m_buffer;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            const qsizetype produced = qsizetype(sizeof m_buffer - m_stream.avail_out);
            if (produced > 0 && !out.append(QByteArray::fromRawData(m_buffer, produced))) {
                error = out.errorString();
                return false;
            }
            if (status == Z_STREAM_END) {
                m_ended = true;
                continue;
            }
            if (status == Z_BUF_ERROR || (status == Z_OK && m_stream.avail_in == 0 && m_stream.avail_out > 0))
                return true; // wants more input
            if (status != Z_OK) {
                error = QStringLiteral("Broken %1 body: %2")
                            .arg(m_coding, QString::fromLatin1(m_stream.msg ? m_stream.msg : "no stream"));
                return false;
            }
        }
    }

private:
    QString m_coding;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_ended = false;
    char m_buffer[64 * 1024];
};

DownloadBody::DownloadBody(const QString &savePath)
    : m_file(savePath)
{
}

DownloadBody::~DownloadBody() = default;

void DownloadBody::prepare(QNetworkRequest &request)
{
    request.setRawHeader("Accept-Encoding", "identity");
}

bool DownloadBody::open()
{
    if (m_file.open())
        return true;
    m_error = m_file.errorString();
    return false;
}

bool DownloadBody::fail(const QString &error)
{
    m_failed = true;
    m_error = error;
    discard();
    return false;
}

bool DownloadBody::start(QNetworkReply *reply)
{
    if (m_started)
        return true;
    m_started = true;
    const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (coding.isEmpty() || coding == "identity")
        return true;
    // Asked for unencoded, a server may still send what it stores compressed.
    if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
        m_decoder = std::make_unique<Decoder>(coding);
        return true;
    }
    return fail(QStringLiteral("Unsupported content encoding: %1").arg(QString::fromLatin1(coding)));
}

bool DownloadBody::take(QNetworkReply *reply)
{
    if (m_failed || !start(reply))
        return false;
    const QByteArray piece = reply->readAll();
    if (piece.isEmpty())
        return true;
    m_received += piece.size();
    QString error;
    if (m_decoder ? !m_decoder->feed(piece, m_file, error) : !m_file.append(piece))
        return fail(m_decoder ? error : m_file.errorString());
    return true;
}

bool DownloadBody::finish(QNetworkReply *reply)
{
    if (!take(reply))
        return false;
    // The network stack holds a body to its framing, but a peer that closes early must not pass.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid() && announced.toLongLong() != m_received)
        return fail(QStringLiteral("Body cut short: %1 of %2 bytes").arg(m_received).arg(announced.toLongLong()));
    if (m_decoder && !m_decoder->ended())
        return fail(QStringLiteral("Body cut short: its %1 stream does not end").arg(m_decoder->coding()));
    if (!m_file.commit())
        return fail(m_file.errorString());
    return true;
}

void DownloadBody::discard()
{
    m_file.discard();
    m_decoder.reset();
}

} // namespace Zorvanta
