/*
 * Hands each accepted connection, plain or TLS, to readFrom, which keeps its unparsed bytes in
 * m_buffers and parses heads and Content-Length bodies, looping over pipelined requests. respond
 * records each request, asks the handler and writes the reply according to its Delivery; whenever
 * a connection stops being parsed it goes to holdOpen, which drops its buffer and drains its
 * input. Closing goes through closeAfterWriting, which half-closes plain TCP so the client still
 * gets the reply. The static serveBytes and serveFile share parseRange and rangeReply to answer
 * byte ranges.
 */
#include "httpserver.h"

#include <memory>

#include <sys/socket.h>

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Only the text of the status line; an unlisted code gets the generic "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// High bytes fail whether char is signed (negative, so at most ' ') or unsigned (at least 127).
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c <= ' ' || c >= 127 || c == ':')
            return false;
    }
    return true;
}

// Parses a non-negative decimal number with no sign or blanks; -1 when it is none.
qint64 parseNumber(const QByteArray &text)
{
    // At most 18 digits keeps the value below 10^18, inside qint64. Leading zeros pass: "007" is
    // 7.
    if (text.isEmpty() || text.size() > 18)
        return -1;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

enum class RangeKind
{
    Whole,
    Partial,
    Unsatisfiable
};

// One "bytes=" range of a resource of the given size, as [first, last].
RangeKind parseRange(const QByteArray &header, qint64 size, qint64 *first, qint64 *last)
{
    // Anything unreadable gives Whole. Example, size 1000: "bytes=0-99" is 0..99; "bytes=-100" is
    // 900..999; "bytes=500-" is 500..999; "bytes=990-2000" is 990..999; "bytes=1000-" and
    // "bytes=-0" are Unsatisfiable; "bytes=5-3" is Whole.
    const QByteArray spec = header.trimmed();
    if (!spec.startsWith("bytes="))
        return RangeKind::Whole;
    const QByteArray set = spec.mid(6).trimmed();
    if (set.contains(','))
        return RangeKind::Whole;
    const qsizetype dash = set.indexOf('-');
    if (dash < 0)
        return RangeKind::Whole;
    const QByteArray from = set.left(dash).trimmed();
    const QByteArray to = set.mid(dash + 1).trimmed();
    if (from.isEmpty()) {
        const qint64 suffix = parseNumber(to);
        if (suffix < 0)
            return RangeKind::Whole;
        // A suffix beyond the size starts at 0: size 10 with "-50" gives 0..9.
        if (suffix == 0 || size == 0)
            return RangeKind::Unsatisfiable;
        *first = qMax<qint64>(0, size - suffix);
        *last = size - 1;
        return RangeKind::Partial;
    }
    const qint64 a = parseNumber(from);
    // With size 0, "bytes=0-" makes b -1 and so gets Whole: 200 with an empty body.
    const qint64 b = to.isEmpty() ? size - 1 : parseNumber(to);
    if (a < 0 || b < 0 || b < a)
        return RangeKind::Whole;
    if (a >= size)
        return RangeKind::Unsatisfiable;
    *first = a;
    *last = qMin(b, size - 1);
    return RangeKind::Partial;
}

// read takes an offset and a length. A 416 carries no body and no Content-Type.
HttpServer::Response rangeReply(const HttpServer::Request &request, qint64 size,
    const QByteArray &contentType, const std::function<QByteArray(qint64, qint64)> &read)
{
    HttpServer::Response response;
    response.headers.emplaceBack("Accept-Ranges", "bytes");
    qint64 first = 0;
    qint64 last = size - 1;
    switch (parseRange(request.headers.value("range"), size, &first, &last)) {
    case RangeKind::Whole:
        response.status = 200;
        response.body = read(0, size);
        break;
    case RangeKind::Partial:
        response.status = 206;
        response.body = read(first, last - first + 1);
        response.headers.emplaceBack("Content-Range",
            "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                + QByteArray::number(size));
        break;
    case RangeKind::Unsatisfiable:
        response.status = 416;
        response.headers.emplaceBack("Content-Range", "bytes */" + QByteArray::number(size));
        return response;
    }
    response.headers.emplaceBack("Content-Type", contentType);
    return response;
}
} // namespace

HttpServer::HttpServer(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new QTcpServer(this))
{
    // Lets requestReceived be delivered through queued connections.
    qRegisterMetaType<HttpServer::Request>();
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptConnections);
}

HttpServer::~HttpServer() = default;

void HttpServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void HttpServer::setTlsConfiguration(const QSslConfiguration &configuration)
{
    auto *server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // The old server and what it listened on go away, so listen must come after this call; the
    // signal is connected anew for the new object.
    delete m_server;
    m_server = server;
    m_tls = true;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptConnections);
}

bool HttpServer::listen(quint16 port, const QHostAddress &address)
{
    return m_server->listen(address, port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

QUrl HttpServer::url(const QString &path) const
{
    const QHostAddress address = m_server->serverAddress();
    // An IPv6 address needs brackets in a URL: ::1 becomes "[::1]". path is appended as given, so
    // it should start with "/".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
        : address.toString();
    return QUrl(QStringLiteral("%1://%2:%3%4")
                    .arg(m_tls ? QLatin1String("https") : QLatin1String("http"), host)
                    .arg(port())
                    .arg(path));
}

QList<HttpServer::Request> HttpServer::requests() const
{
    return m_requests;
}

void HttpServer::clearRequests()
{
    m_requests.clear();
}

int HttpServer::openConnections() const
{
    int open = 0;
    // Accepted sockets are children of the server; one whose client has closed is no longer
    // connected and is not counted.
    const auto sockets = m_server->findChildren<QTcpSocket *>();
    for (const QTcpSocket *socket : sockets)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

HttpServer::Response HttpServer::serveBytes(
    const Request &request, const QByteArray &data, const QByteArray &contentType)
{
    // data is captured by reference, and the lambda only runs inside rangeReply.
    return rangeReply(request, data.size(), contentType,
        [&data](qint64 from, qint64 length) { return data.mid(from, length); });
}

HttpServer::Response HttpServer::serveFile(
    const Request &request, const QString &filePath, const QByteArray &contentType)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Response { 404, "not found\n", {} };
    return rangeReply(request, file.size(), contentType, [&file](qint64 from, qint64 length) {
        if (!file.seek(from))
            return QByteArray();
        return file.read(length);
    });
}

QList<QByteArray> HttpServer::negotiatedProtocols() const
{
    return m_protocols;
}

void HttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // One entry per accepted TLS connection, in order; plain sockets add none.
        if (const auto *tls = qobject_cast<QSslSocket *>(socket)) // its handshake is done
            m_protocols.append(tls->sslConfiguration().nextNegotiatedProtocol());
        m_buffers.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            // deleteLater, as the socket is still emitting the signal.
            socket->deleteLater();
        });
    }
}

void HttpServer::readFrom(QTcpSocket *socket)
{
    if (!m_buffers.contains(socket))
        return;
    // Taken out of the table while it is worked on: a handler that runs an event loop may let
    // other connections change the table meanwhile.
    QByteArray buffer = m_buffers.take(socket) + socket->readAll();
    // Tells whether a handler's event loop deleted the socket.
    const QPointer<QTcpSocket> alive(socket);

    // Several requests may wait in one read when the client pipelines them.
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0 && buffer.size() <= MaxHeadSize) {
            m_buffers.insert(socket, buffer);
            return;
        }
        // Also catches a head whose end lies beyond the limit, as when 70 KiB arrive in one read.
        if (headEnd < 0 || headEnd > MaxHeadSize) {
            fail(socket, 431);
            return;
        }

        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        // Split on single spaces, so a doubled space leaves an empty part and the count check
        // fails.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty()
            || !requestLine[2].startsWith("HTTP/1.")) {
            fail(socket, 400);
            return;
        }

        Request request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        request.version = requestLine[2];
        // Any other "HTTP/1." version is handled as 1.1.
        const bool http10 = requestLine[2] == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // A line with no colon gives an empty name, which fails the token check; insert keeps
            // the last of repeated names.
            const QByteArray name = colon > 0 ? line.left(colon).trimmed().toLower() : QByteArray();
            if (!isToken(name)) {
                fail(socket, 400);
                return;
            }
            request.headers.insert(name, line.mid(colon + 1).trimmed());
        }
        // A chunked body cannot be framed here, and misreading it would corrupt the next request.
        if (request.headers.contains("transfer-encoding")) {
            fail(socket, 501);
            return;
        }

        qint64 bodySize = 0;
        if (request.headers.contains("content-length")) {
            bodySize = parseNumber(request.headers.value("content-length"));
            if (bodySize < 0) {
                fail(socket, 400);
                return;
            }
            if (bodySize > MaxBodySize) {
                fail(socket, 413);
                return;
            }
        }
        // Example: head ending at offset 100 with Content-Length 50 needs 154 bytes, counting the
        // four of "\r\n\r\n".
        if (buffer.size() < headEnd + 4 + bodySize) {
            m_buffers.insert(socket, buffer); // the rest of the body is still on its way
            return;
        }
        request.body = buffer.mid(headEnd + 4, bodySize);
        // What remains is the start of the next pipelined request.
        buffer.remove(0, headEnd + 4 + bodySize);

        // Accept the absolute form a proxy-minded client may send.
        if (request.target.startsWith("http://") || request.target.startsWith("https://")) {
            const qsizetype slash = request.target.indexOf('/', request.target.indexOf("//") + 2);
            request.target = slash < 0 ? QByteArray("/") : request.target.mid(slash);
        }
        const qsizetype question = request.target.indexOf('?');
        request.path = question < 0 ? request.target : request.target.left(question);
        request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);

        const QByteArray connection = request.headers.value("connection").toLower();
        // contains() also matches lists such as "keep-alive, Upgrade".
        const bool keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");
        // Ends when the reply ended keep-alive, or the socket was deleted or closed while the
        // handler ran.
        if (!respond(socket, request, keepAlive) || !alive
            || socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

bool HttpServer::respond(QTcpSocket *socket, const Request &request, bool keepAlive)
{
    const QPointer<QTcpSocket> alive(socket); // a handler may run an event loop
    // Recorded before the handler runs, so requests() inside the handler already includes it.
    m_requests.append(request);
    const Response response = m_handler ? m_handler(request) : Response { 404, "not found\n", {} };
    if (response.delivery != Delivery::Whole || response.delayMs > 0)
        keepAlive = false;

    QByteArray out
        = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &header : response.headers) {
        const QByteArray name = header.first.toLower();
        // Dropped because the server writes these two itself.
        if (name == "content-length" || name == "connection")
            continue;
        out += header.first + ": " + header.second + "\r\n";
    }
    // The *Head deliveries leave the head unterminated, so their body reads as more header lines.
    if (response.delivery != Delivery::EndlessHead && response.delivery != Delivery::TrickleHead) {
        if (response.delivery != Delivery::Endless)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
    }
    // HEAD gets the head alone, with the body's Content-Length.
    if (request.method != "HEAD" && response.delivery == Delivery::Whole)
        out += response.body;
    if (alive && alive->state() == QAbstractSocket::ConnectedState) {
        switch (response.delivery) {
        case Delivery::Whole:
            if (response.delayMs > 0) {
                holdOpen(alive);
                // Tied to the socket, so the timer never fires once it is deleted.
                QTimer::singleShot(response.delayMs, alive, [this, socket = alive.data(), out] {
                    socket->write(out);
                    closeAfterWriting(socket);
                });
                break;
            }
            alive->write(out);
            if (!keepAlive)
                closeAfterWriting(alive);
            break;
        case Delivery::Endless:
        case Delivery::EndlessHead:
            alive->write(out);
            holdOpen(alive);
            // HEAD skips the body of Endless; with EndlessHead the body is part of the head and
            // goes out regardless.
            if (request.method != "HEAD" || response.delivery == Delivery::EndlessHead)
                writeEndlessly(alive, response.body);
            break;
        case Delivery::Silent:
            holdOpen(alive);
            break;
        case Delivery::Hangup:
            holdOpen(alive);
            QTimer::singleShot(
                response.delayMs, alive, [socket = alive.data()] { socket->disconnectFromHost(); });
            break;
        case Delivery::HeadOnly:
            alive->write(out);
            holdOpen(alive);
            break;
        case Delivery::Trickle:
        case Delivery::TrickleHead:
            alive->write(out);
            holdOpen(alive);
            if (request.method != "HEAD" || response.delivery == Delivery::TrickleHead)
                trickle(alive, response.body, response.delayMs);
            break;
        }
    }
    emit requestReceived(request);
    return keepAlive;
}

void HttpServer::fail(QTcpSocket *socket, int status)
{
    // Example: 400 sends "Bad Request\n" with Content-Length 12.
    const QByteArray body = reasonPhrase(status) + '\n';
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    closeAfterWriting(socket);
}

// Closing a socket with unread input makes the kernel reset the connection, and the client may
// then lose the reply it has not read yet. So only the sending side is shut once the reply is
// out; input is drained until the client closes, or for a few seconds at most.
void HttpServer::closeAfterWriting(QTcpSocket *socket)
{
    // Stops parsing first, so nothing further the client sends is answered.
    holdOpen(socket);
    if (m_tls) {
        // TLS has a closing message of its own, which the socket sends after the reply.
        socket->disconnectFromHost();
        return;
    }
    auto shutDown = [socket] {
        // Runs on every bytesWritten, so the write side is shut as the last queued byte leaves;
        // the direct call covers a queue that is already empty.
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, shutDown);
    socket->flush();
    shutDown();
    // Caps the wait for a client that never closes.
    QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
}

// The connection stays as it is until the client hangs up; what the client still sends is read
// and dropped.
void HttpServer::holdOpen(QTcpSocket *socket)
{
    m_buffers.remove(socket);
    // Removes the readFrom connection, which was made with this as context; the disconnected
    // handler stays, so cleanup still happens.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
}

void HttpServer::trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs)
{
    // Owned by the socket, so it dies with it. Example: 10 bytes at 100 ms take one second; the
    // connection then stays open.
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        if (*sent == body.size()) {
            timer->stop();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
        socket->flush();
    });
    timer->start(intervalMs);
}

// Topped up whenever little is left to write, so the server holds a few chunks at most however
// fast or slowly the client reads.
void HttpServer::writeEndlessly(QTcpSocket *socket, const QByteArray &body)
{
    // An empty body sends nothing, and the connection just stays open.
    if (body.isEmpty())
        return;
    QByteArray chunk = body;
    // Repeated to at least 64 KiB: a 1000-byte body gives 66 copies, 66000 bytes.
    while (chunk.size() < 64 * 1024)
        chunk += body;
    auto sent = std::make_shared<qint64>(0);
    // Over TLS, what is written goes on at once to a buffer of encrypted bytes that waits as well.
    const auto *tls = qobject_cast<QSslSocket *>(socket);
    const auto topUp = [socket, tls, chunk, sent] {
        const auto waiting
            = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
        // Keeps about two chunks queued; the last write may overshoot EndlessLimit by less than a
        // chunk.
        while (waiting() < 2 * chunk.size() && *sent < EndlessLimit) {
            socket->write(chunk);
            *sent += chunk.size();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    if (tls)
        connect(tls, &QSslSocket::encryptedBytesWritten, socket, topUp);
    topUp();
}
