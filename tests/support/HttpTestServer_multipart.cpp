/*
 * Takes the boundary from the recorded request's Content-Type, then walks the body from one
 * delimiter to the next and turns each stretch between them into a part. One quote-aware splitter
 * reads both Content-Type and each part's Content-Disposition; unquote() then cleans the chosen
 * value. Without a boundary the list is empty, and a stretch with no delimiter after it is
 * dropped.
 */
#include "support/HttpTestServer.h"

// Reading multipart/form-data bodies back into their parts, for upload tests.
namespace ZvTest {

namespace {

// Splits a header value at ';' outside double quotes.
QList<QByteArray> splitParams(const QByteArray &value)
{
    QList<QByteArray> out;
    QByteArray current;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        // The backslash stays in the piece so that an escaped quote does not end the quoted run;
        // unquote() removes it later.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value.at(++i);
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(current.trimmed());
            current.clear();
            continue;
        }
        current += c;
    }
    out.append(current.trimmed());
    return out;
}

QByteArray unquote(const QByteArray &value)
{
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"'))
        return value;
    QByteArray out;
    for (int i = 1; i < value.size() - 1; ++i) {
        char c = value.at(i);
        // The bound stops short of the closing quote, so a lone backslash just before it is kept:
        // "a\" gives a\.
        if (c == '\\' && i + 1 < value.size() - 1)
            c = value.at(++i);
        out += c;
    }
    return out;
}

} // namespace

QList<MultipartPart> HttpTestServer::parseMultipart(const HttpRequestRecord &request)
{
    QList<MultipartPart> parts;
    QByteArray boundary;
    for (const QByteArray &param : splitParams(request.header("Content-Type"))) {
        if (param.toLower().startsWith("boundary="))
            boundary = unquote(param.mid(9));
    }
    if (boundary.isEmpty())
        return parts;
    const QByteArray delimiter = "--" + boundary;
    const QByteArray &body = request.body;
    int pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        // The CRLF before a delimiter belongs to the delimiter, so a part's body ends before it,
        // and a newline of the body's own survives.
        const int next = body.indexOf("\r\n" + delimiter, pos);
        if (next < 0)
            break;
        const QByteArray chunk = body.mid(pos, next - pos);
        const int headerEnd = chunk.indexOf("\r\n\r\n");
        MultipartPart part;
        // With no blank line the whole chunk counts as headers and the body stays empty.
        const QByteArray head = headerEnd < 0 ? chunk : chunk.left(headerEnd);
        part.body = headerEnd < 0 ? QByteArray() : chunk.mid(headerEnd + 4);
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            const int colon = l.indexOf(':');
            if (colon > 0)
                part.headers.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
        }
        // A throwaway record, so that the part's headers go through the same header() lookup as
        // the request's.
        HttpRequestRecord partHeaders;
        partHeaders.headers = part.headers;
        part.contentDisposition = partHeaders.header("Content-Disposition");
        part.contentType = partHeaders.header("Content-Type");
        for (const QByteArray &param : splitParams(part.contentDisposition)) {
            const int eq = param.indexOf('=');
            if (eq < 0)
                continue;
            const QByteArray key = param.left(eq).trimmed().toLower();
            if (key == "name") {
                part.name = unquote(param.mid(eq + 1).trimmed());
            } else if (key == "filename") {
                part.fileName = unquote(param.mid(eq + 1).trimmed());
                part.hasFileName = true;
            }
        }
        parts.append(part);
        // Skips the CRLF found with the delimiter, leaving pos on its dashes as the loop expects.
        pos = next + 2;
    }
    return parts;
}

} // namespace ZvTest
