/*
 * Parses one HTTP/1.x response as its bytes arrive, as a stage machine. feed appends to m_buffer
 * and runs process, which consumes from m_position. takeLine hands status, header, chunk-size and
 * trailer lines to their readers under per-section byte budgets, and appendBody copies body bytes
 * into the response. startBody picks the framing when the blank line after the headers arrives.
 * After completion, leavesConnectionReusable and keepAliveTimeout read the parsed headers.
 */
#include "base/HttpResponseReader.h"

#include <algorithm>

namespace varrow::net {

namespace {

// The status line and header section; one chunk-size line with its extension; all chunk
// extensions of a body together; the trailer section. Each is bounded on its own: a body of many
// chunks is bounded only by its caller's size limit.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qsizetype maxChunkLineBytes = 4 * 1024;
constexpr qsizetype maxChunkExtensionBytes = 64 * 1024;
constexpr qsizetype maxTrailerBytes = 64 * 1024;

[[noreturn]] void malformed()
{
    throw TransportError(QNetworkReply::ProtocolFailure,
                         QStringLiteral("The response could not be parsed."));
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// tchar of RFC 9110.
bool isTokenCharacter(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Field values, reason phrases and chunk extensions: HTAB, SP, visible ASCII and obs-text.
bool isTextCharacter(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Refuses bytes 0x00 to 0x1F other than HTAB, and DEL; bytes 0x80 and up pass as obs-text.
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
}

bool isText(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), isTextCharacter);
}

// Strips only SP and HTAB from both ends, so " \tgzip " gives "gzip"; a CR stays.
QByteArray trimmedOptionalWhitespace(QByteArrayView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) {
        ++start;
    }
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return text.sliced(start, end - start).toByteArray();
}

// The comma-separated elements of every field of that name, trimmed.
QList<QByteArray> listElements(const HttpResponse& response, QByteArrayView name)
{
    QList<QByteArray> elements;
    for (const auto& [key, value] : response.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // Splits on every comma, so "a,,b" yields an empty element; repeated fields are joined
            // in the order they arrived.
            for (const QByteArray& element : value.split(',')) {
                elements.append(trimmedOptionalWhitespace(element));
            }
        }
    }
    return elements;
}

} // namespace

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

HttpResponseReader::HttpResponseReader(bool bodiless, std::optional<qint64> maxBodyBytes,
                                       bool overTls)
    : m_bodiless(bodiless)
    , m_maxBodyBytes(maxBodyBytes)
    , m_overTls(overTls)
{}

void HttpResponseReader::feed(const QByteArray& bytes)
{
    m_receivedAnything = m_receivedAnything || !bytes.isEmpty();
    m_buffer += bytes;
    process();
    // What was read is dropped at once, so a long body is not copied again and again.
    m_buffer.remove(0, m_position);
    m_position = 0;
}

bool HttpResponseReader::leavesConnectionReusable() const
{
    // A switched protocol, a body that used up the connection, or bytes left after the response
    // each rule out reuse.
    if (!isComplete() || m_delimitedByClose || m_response.statusCode == 101 ||
        !m_buffer.isEmpty()) {
        return false;
    }
    bool keepAlive = false;
    // "close" wins even beside "keep-alive"; HTTP/1.1 needs no option, HTTP/1.0 needs keep-alive.
    for (const QByteArray& option : listElements(m_response, "Connection")) {
        if (option.compare("close", Qt::CaseInsensitive) == 0) {
            return false;
        }
        keepAlive = keepAlive || option.compare("keep-alive", Qt::CaseInsensitive) == 0;
    }
    return !m_http10 || keepAlive;
}

std::optional<std::chrono::seconds> HttpResponseReader::keepAliveTimeout() const
{
    // Only the first timeout element counts: "timeout=5, max=100" gives 5 seconds; "timeout=abc"
    // or ten or more digits gives 0, and nine digits keep toLongLong far from overflow.
    for (const QByteArray& parameter : listElements(m_response, "Keep-Alive")) {
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || trimmedOptionalWhitespace(QByteArrayView(parameter).first(equals))
                                  .compare("timeout", Qt::CaseInsensitive) != 0) {
            continue;
        }
        const QByteArray value =
            trimmedOptionalWhitespace(QByteArrayView(parameter).sliced(equals + 1));
        if (value.isEmpty() || value.size() > 9 ||
            !std::all_of(value.begin(), value.end(), isDigit)) {
            return std::chrono::seconds(0); // unreadable: keep nothing
        }
        return std::chrono::seconds(value.toLongLong());
    }
    return std::nullopt;
}

void HttpResponseReader::connectionClosed()
{
    // A close after completion is accepted; in any stage but a close-delimited body it means the
    // response was cut.
    if (m_stage == Stage::bodyUntilClose) {
        m_stage = Stage::complete;
    }
    if (m_stage != Stage::complete) {
        throw TransportError(QNetworkReply::RemoteHostClosedError,
                             QStringLiteral("The network connection was lost."));
    }
}

// The next line without its CRLF once it is there whole. A line that takes more than `budget`
// bytes, its CRLF included, is refused as soon as that shows: the search never looks further.
std::optional<QByteArray> HttpResponseReader::takeLine(qsizetype budget)
{
    const qsizetype available = m_buffer.size() - m_position;
    // The search looks at most `budget` bytes ahead: with budget 4096, 4094 bytes plus CRLF put
    // the LF at index 4095 and are read, while 4096 bytes with no LF throw. Fewer bytes than the
    // budget and no LF means waiting for more.
    const qsizetype lineFeed =
        QByteArrayView(m_buffer).sliced(m_position, std::min(available, budget)).indexOf('\n');
    if (lineFeed < 0) {
        if (available > 0 && available >= budget) {
            malformed(); // longer than it may be
        }
        return std::nullopt;
    }
    // The slice is lineFeed - 1 bytes long, which drops the CR, and m_position moves past the LF.
    if (lineFeed == 0 || m_buffer[m_position + lineFeed - 1] != '\r') {
        malformed(); // a bare line feed
    }
    QByteArray line = m_buffer.sliced(m_position, lineFeed - 1);
    m_position += lineFeed + 1;
    return line;
}

void HttpResponseReader::process()
{
    // Returns when a stage cannot progress with the bytes at hand; bytes after completion stay
    // buffered, which leavesConnectionReusable checks.
    while (m_stage != Stage::complete) {
        const qsizetype available = m_buffer.size() - m_position;
        switch (m_stage) {
        case Stage::statusLine:
        case Stage::headers:
        case Stage::chunkSize:
        case Stage::trailers: {
            const bool head = m_stage == Stage::statusLine || m_stage == Stage::headers;
            // Status and header lines share one 64 KiB budget that shrinks as lines are counted,
            // trailers share theirs, and each chunk-size line gets a fresh 4 KiB.
            const qsizetype budget = head                         ? maxHeadBytes - m_headBytes
                                     : m_stage == Stage::trailers ? maxTrailerBytes - m_trailerBytes
                                                                  : maxChunkLineBytes;
            const std::optional<QByteArray> line = takeLine(budget);
            if (!line) {
                return;
            }
            if (head) {
                m_headBytes += line->size() + 2;
            }
            if (m_stage == Stage::statusLine) {
                readStatusLine(*line);
            } else if (m_stage == Stage::headers) {
                readHeaderLine(*line);
            } else if (m_stage == Stage::chunkSize) {
                readChunkSize(*line);
            } else {
                // Counted before readTrailerLine, which compares the total with this line's size
                // to spot the first trailer line.
                m_trailerBytes += line->size() + 2;
                readTrailerLine(*line);
            }
            break;
        }
        case Stage::fixedBody:
        case Stage::chunkData:
            if (available == 0) {
                return;
            }
            // At most the rest of the chunk or fixed body, so the next chunk-size line stays
            // unread.
            appendBody(qsizetype(std::min<qint64>(m_remaining, available)));
            if (m_remaining == 0) {
                m_stage = m_stage == Stage::fixedBody ? Stage::complete : Stage::chunkEnd;
            }
            break;
        case Stage::bodyUntilClose:
            if (available == 0) {
                return;
            }
            appendBody(available);
            break;
        case Stage::chunkEnd:
            // Waits for both bytes, since the CR and the LF may arrive in separate feeds.
            if (available < 2) {
                return;
            }
            if (m_buffer[m_position] != '\r' || m_buffer[m_position + 1] != '\n') {
                malformed(); // chunk data longer than its size
            }
            m_position += 2;
            m_stage = Stage::chunkSize;
            break;
        case Stage::complete: return;
        }
    }
}

void HttpResponseReader::readStatusLine(const QByteArray& line)
{
    // HTTP-version SP 3DIGIT [SP reason-phrase]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ' ||
        line[9] < '1' || line[9] > '9' || !isDigit(line[10]) || !isDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ') || !isText(line)) {
        malformed();
    }
    // Index 7 is the minor version and 9 to 11 the code, as in "HTTP/1.1 200 OK"; a reason may be
    // absent.
    m_response.statusCode = line.sliced(9, 3).toInt();
    m_http10 = line[7] == '0';
    // Headers of an interim 1xx answer read before are dropped, so the final response keeps only
    // its own.
    m_response.headers.clear();
    m_stage = Stage::headers;
}

void HttpResponseReader::readHeaderLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        startBody();
        return;
    }
    if (line.startsWith(' ') || line.startsWith('\t')) {
        // A folded line continues the field before it, the fold read as one space (RFC 9112
        // section 5.2); before the first field there is nothing to continue.
        if (m_response.headers.isEmpty() || !isText(line)) {
            malformed();
        }
        QByteArray& value = m_response.headers.last().second;
        // "Foo: a" then " \t b" gives "a b"; the outer trim drops the joining space when a part is
        // empty.
        value = trimmedOptionalWhitespace(value + ' ' + trimmedOptionalWhitespace(line));
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) {
        malformed();
    }
    const QByteArrayView name = QByteArrayView(line).first(colon);
    const QByteArrayView value = QByteArrayView(line).sliced(colon + 1);
    if (!isToken(name) || !isText(value)) {
        malformed();
    }
    // The name keeps its case as sent; lookups compare without case.
    m_response.headers.append({name.toByteArray(), trimmedOptionalWhitespace(value)});
}

// Trailer fields are checked as header fields and dropped.
void HttpResponseReader::readTrailerLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        m_stage = Stage::complete; // the trailer section ends
        return;
    }
    const bool folded = line.startsWith(' ') || line.startsWith('\t');
    // Equality means no trailer line came before this one, so a fold has nothing to continue.
    const bool first = m_trailerBytes == line.size() + 2; // counted already
    const qsizetype colon = line.indexOf(':');
    if (!isText(line) || (folded && first) ||
        (!folded && (colon <= 0 || !isToken(QByteArrayView(line).first(colon))))) {
        malformed();
    }
}

void HttpResponseReader::startBody()
{
    const int status = m_response.statusCode;
    // 101 is treated as final; 100 and 102 to 199 restart at the status line.
    if (status < 200 && status != 101) {
        m_stage = Stage::statusLine; // an interim answer; the real one follows
        return;
    }
    if (m_bodiless || status < 200 || status == 204 || status == 304) {
        m_stage = Stage::complete;
        return;
    }
    const QList<QByteArray> codings = listElements(m_response, "Transfer-Encoding");
    const QList<QByteArray> lengths = listElements(m_response, "Content-Length");
    if (!codings.isEmpty()) {
        // "gzip, chunked" has two elements and is refused; "Chunked" passes.
        if (!lengths.isEmpty() || codings.size() != 1 ||
            codings[0].compare("chunked", Qt::CaseInsensitive) != 0) {
            malformed();
        }
        m_stage = Stage::chunkSize;
        return;
    }
    if (lengths.isEmpty()) {
        if (m_overTls) {
            // A close over TLS need not carry the closure alert, so it cannot show that the body
            // arrived whole (RFC 9112 section 9.8).
            malformed();
        }
        m_delimitedByClose = true;
        m_stage = Stage::bodyUntilClose;
        return;
    }
    for (const QByteArray& length : lengths) {
        // Repeats must match the first textually: "5, 5" passes, "5, 05" does not. Fifteen digits
        // keep the value below 10^15, inside qint64.
        if (length.isEmpty() || length.size() > 15 || length != lengths[0] ||
            !std::all_of(length.begin(), length.end(), isDigit)) {
            malformed();
        }
    }
    m_remaining = lengths[0].toLongLong();
    if (m_maxBodyBytes && m_remaining > *m_maxBodyBytes) {
        throw ResponseTooLargeError();
    }
    m_stage = m_remaining == 0 ? Stage::complete : Stage::fixedBody;
}

void HttpResponseReader::readChunkSize(const QByteArray& line)
{
    // chunk-size [BWS ";" chunk-ext]
    qsizetype digits = 0;
    while (digits < line.size() && isHexDigit(line[digits])) {
        ++digits;
    }
    // Fifteen hex digits keep the size below 2^60; "1a;x" reads 26 data bytes and a size of 0
    // starts the trailers.
    if (digits == 0 || digits > 15) {
        malformed();
    }
    const QByteArray extension = trimmedOptionalWhitespace(QByteArrayView(line).sliced(digits));
    // The total over all chunks is never reset, so many small extensions still reach the 64 KiB
    // cap.
    m_extensionBytes += extension.size();
    if ((!extension.isEmpty() && !extension.startsWith(';')) || !isText(extension) ||
        m_extensionBytes > maxChunkExtensionBytes) {
        malformed();
    }
    m_remaining = line.first(digits).toLongLong(nullptr, 16);
    m_stage = m_remaining == 0 ? Stage::trailers : Stage::chunkData;
}

void HttpResponseReader::appendBody(qsizetype length)
{
    // Checked before each append, so a chunked or close-delimited body fails once its running size
    // would pass the limit.
    if (m_maxBodyBytes && m_response.body.size() + length > *m_maxBodyBytes) {
        throw ResponseTooLargeError();
    }
    m_response.body.append(m_buffer.constData() + m_position, length);
    m_position += length;
    m_remaining -= length;
}

} // namespace varrow::net
