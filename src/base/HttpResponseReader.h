#pragma once

#include "base/Network.h"

#include <QByteArray>

#include <chrono>
#include <optional>

namespace varrow::net {

// A token of RFC 9110 (a method, a field name): one or more tchar.
bool isToken(QByteArrayView text);

// Reads one HTTP/1.1 response (RFC 9112) as its bytes arrive, strictly: CRLF line ends, a status
// line "HTTP/1.x NNN reason", header names that are tokens, values without control characters,
// at most 64 KiB of status line and headers. A folded header line (obs-fold) joins the field
// before it with one space, as a client must read it. Interim 1xx answers (not 101) are skipped.
// The body is framed by exactly one of: a chunked transfer coding (nothing else is accepted as a
// transfer coding), one Content-Length (repeated only with the same value, never beside a
// transfer coding), or the connection's close, which over TLS is refused (a close does not show
// that the body was whole). Chunked framing is bounded part by part: each chunk-size line, all
// chunk extensions together and the trailer section; the body only by `maxBodyBytes`. A broken
// framing throws TransportError(ProtocolFailure); a body past `maxBodyBytes` throws
// ResponseTooLargeError; a connection that closes before the framing is complete throws
// TransportError (RemoteHostClosedError). A body is never delivered short.
class HttpResponseReader {
public:
    // `bodiless`: the answer to a HEAD request, which has no body whatever its headers say.
    // `overTls`: the response arrives over TLS.
    HttpResponseReader(bool bodiless, std::optional<qint64> maxBodyBytes, bool overTls = false);

    void feed(const QByteArray& bytes);
    // The peer closed the connection: ends a body framed by the close, else throws.
    void connectionClosed();

    bool isComplete() const { return m_stage == Stage::complete; }
    bool hasReceivedAnything() const { return m_receivedAnything; }
    // Once complete: whether the connection may carry another request. Only when the body was
    // framed by its length or its chunks (or had none), the server keeps the connection (HTTP/1.1
    // without "Connection: close", HTTP/1.0 only with "keep-alive"), the protocol was not
    // switched and no byte came after the response.
    bool leavesConnectionReusable() const;
    // The idle time the server keeps the connection for ("Keep-Alive: timeout=N"), if it said.
    std::optional<std::chrono::seconds> keepAliveTimeout() const;
    // The whole response, once complete.
    HttpResponse takeResponse() { return std::move(m_response); }

private:
    enum class Stage {
        statusLine,
        headers,
        fixedBody,
        bodyUntilClose,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        complete,
    };

    void process();
    std::optional<QByteArray> takeLine(qsizetype budget);
    void readStatusLine(const QByteArray& line);
    void readHeaderLine(const QByteArray& line);
    void readTrailerLine(const QByteArray& line);
    void startBody();
    void readChunkSize(const QByteArray& line);
    void appendBody(qsizetype length);

    bool m_bodiless;
    std::optional<qint64> m_maxBodyBytes;
    bool m_overTls;
    Stage m_stage = Stage::statusLine;
    QByteArray m_buffer;
    qsizetype m_position = 0; // next unread byte of m_buffer
    qsizetype m_headBytes = 0;
    qsizetype m_extensionBytes = 0;
    qsizetype m_trailerBytes = 0;
    qint64 m_remaining = 0; // of a fixed body or of the current chunk
    bool m_receivedAnything = false;
    bool m_http10 = false;
    bool m_delimitedByClose = false;
    HttpResponse m_response;
};

} // namespace varrow::net
