/*
 * Accepts each client on a QTcpServer and gathers its request head in m_heads until the blank
 * line, then records the first line, checks credentials and routes the request. CONNECT opens a
 * tunnel and answers 200 once the target is reached; an absolute-form request is forwarded
 * unchanged to its host. open resolves the host through m_hosts or as a literal address, connects
 * a socket owned by the client and hands both sockets to relay. relay moves bytes with bounded
 * buffers. Every rejection goes through refuse, which answers and closes.
 */
#include "httpproxy.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Caps both a socket's read buffer and how much may queue for writing before pump pauses, so each
// direction holds about two such buffers.
constexpr qint64 RelayBuffer = 64 * 1024;
constexpr qsizetype MaxHeadSize = 64 * 1024;

// The value of a header of a request head, the first of that name; empty when there is none.
QByteArray headerValue(const QByteArray &head, const QByteArray &name)
{
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips a line that starts with ':'. Example: "Proxy-Authorization: Basic abc\r"
        // yields "Basic abc".
        if (colon > 0 && lines[i].left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return lines[i].mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Moves what from has read on to to, while to has little waiting to go out; from stops reading
// from the network while its own buffer is full.
void pump(QTcpSocket *from, QTcpSocket *to)
{
    // Stops once to has RelayBuffer queued; its bytesWritten calls pump again. Unread bytes stay
    // in from's capped read buffer, which is what stops it reading.
    while (from->isOpen() && to->isOpen() && from->bytesAvailable() > 0 && to->bytesToWrite() < RelayBuffer)
        to->write(from->read(RelayBuffer));
}

// Relays between two connected sockets until either ends; then the other ends too, once what it
// still has to send is out.
void relay(QTcpSocket *a, QTcpSocket *b)
{
    // Wires each direction once, with the roles swapped on the second pass.
    for (auto [from, to] : { std::pair { a, b }, std::pair { b, a } }) {
        from->setReadBufferSize(RelayBuffer);
        QObject::connect(from, &QTcpSocket::readyRead, to, [from = from, to = to] { pump(from, to); });
        QObject::connect(to, &QTcpSocket::bytesWritten, from, [from = from, to = to] { pump(from, to); });
        // Flushes what from still had buffered before ending to; disconnectFromHost waits for
        // queued writes.
        QObject::connect(from, &QTcpSocket::disconnected, to, [from = from, to = to] {
            if (from->isOpen() && to->isOpen())
                to->write(from->readAll());
            to->disconnectFromHost();
        });
        // Bytes that arrived before these connections existed would raise no new readyRead.
        pump(from, to);
    }
}
} // namespace

HttpProxy::HttpProxy(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpProxy::acceptConnections);
}

HttpProxy::~HttpProxy() = default;

void HttpProxy::addHost(const QString &name, const QHostAddress &address)
{
    m_hosts.insert(name, address);
}

void HttpProxy::setTunnelPorts(const QList<quint16> &ports)
{
    m_tunnelPorts = ports;
}

void HttpProxy::setCredentials(const QByteArray &user, const QByteArray &password, int closeDelayMs)
{
    // Compared byte for byte with the header, so another spelling of "Basic" or extra spaces fail.
    m_authorization = "Basic " + (user + ':' + password).toBase64();
    m_closeDelayMs = closeDelayMs;
}

bool HttpProxy::listen()
{
    return m_server->listen(QHostAddress::LocalHost);
}

QUrl HttpProxy::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort()));
}

QList<QByteArray> HttpProxy::requestLines() const
{
    return m_requestLines;
}

void HttpProxy::acceptConnections()
{
    while (QTcpSocket *client = m_server->nextPendingConnection()) {
        // Parented to the proxy so it dies with it; deleteLater frees it earlier on disconnect.
        client->setParent(this);
        // An entry means the head is still incomplete; readHead ignores clients without one.
        m_heads.insert(client, QByteArray());
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readHead(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

void HttpProxy::readHead(QTcpSocket *client)
{
    if (!m_heads.contains(client))
        return;
    QByteArray &head = m_heads[client];
    head += client->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // Checked only while no blank line has been found, so a longer head that arrives whole in
        // one read is still taken.
        if (head.size() > MaxHeadSize)
            refuse(client, "431 Request Header Fields Too Large");
        return;
    }
    // Removing the entry and the readyRead connection leaves later bytes to relay.
    const QByteArray request = m_heads.take(client);
    disconnect(client, &QTcpSocket::readyRead, this, nullptr);
    const QByteArray firstLine = request.left(request.indexOf("\r\n"));
    // Recorded before any check, so malformed and unauthorized requests appear too.
    m_requestLines.append(firstLine);
    const QList<QByteArray> parts = firstLine.split(' ');
    if (parts.size() != 3) {
        refuse(client, "400 Bad Request");
        return;
    }
    if (!m_authorization.isEmpty()
        && headerValue(request.left(end), "Proxy-Authorization") != m_authorization) {
        askForCredentials(client);
        return;
    }

    if (parts[0] == "CONNECT") {
        // The last colon splits host and port: "example.org:443" gives port 443. toUShort gives 0
        // for a missing, non-numeric or out-of-range port, which answers 400, as does an empty
        // host.
        const qsizetype colon = parts[1].lastIndexOf(':');
        const quint16 port = parts[1].mid(colon + 1).toUShort();
        if (colon <= 0 || port == 0) {
            refuse(client, "400 Bad Request");
        } else if (!m_tunnelPorts.isEmpty() && !m_tunnelPorts.contains(port)) {
            refuse(client, "403 Forbidden");
        } else {
            // Bytes the client sent after the head go on to the server once connected.
            open(client, parts[1].left(colon), port, "HTTP/1.1 200 Connection established\r\n\r\n",
                request.mid(end + 4));
        }
        return;
    }
    // An origin-form target such as "/path" has no scheme and gets 400.
    const QUrl target = QUrl::fromEncoded(parts[1], QUrl::StrictMode);
    if (target.scheme() != QLatin1String("http") || target.host().isEmpty()) {
        refuse(client, "400 Bad Request");
        return;
    }
    // The request goes on unchanged, absolute target and Proxy-Authorization included.
    open(client, target.host().toUtf8(), quint16(target.port(80)), QByteArray(), request);
}

void HttpProxy::open(QTcpSocket *client, const QByteArray &host, quint16 port, const QByteArray &greeting,
    const QByteArray &forward)
{
    // The table wins over a literal address; there is no DNS lookup, so an unknown name gets 502.
    QHostAddress address = m_hosts.value(QString::fromUtf8(host));
    if (address.isNull())
        address = QHostAddress(QString::fromUtf8(host));
    if (address.isNull()) {
        refuse(client, "502 Bad Gateway");
        return;
    }
    auto *server = new QTcpSocket(client);
    connect(server, &QTcpSocket::connected, client, [client, server, greeting, forward] {
        client->write(greeting);
        server->write(forward);
        relay(client, server);
    });
    connect(server, &QTcpSocket::errorOccurred, client, [this, client, server] {
        // Only while the server socket is not connected and nothing waits to go to the client, so
        // an error after relaying has begun adds no status.
        if (server->state() != QAbstractSocket::ConnectedState && client->bytesToWrite() == 0)
            refuse(client, "502 Bad Gateway");
    });
    server->connectToHost(address, port);
}

void HttpProxy::refuse(QTcpSocket *client, const QByteArray &status)
{
    m_heads.remove(client);
    client->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    client->disconnectFromHost();
}

void HttpProxy::askForCredentials(QTcpSocket *client)
{
    // The 407 carries no Connection: close; later input is drained so it does not pile up, and the
    // timer is tied to the client so it cannot fire after it is gone.
    m_heads.remove(client);
    client->write(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tests\"\r\n"
        "Content-Length: 0\r\n\r\n");
    connect(client, &QTcpSocket::readyRead, client, [client] { client->readAll(); });
    QTimer::singleShot(m_closeDelayMs, client, [client] { client->disconnectFromHost(); });
}
