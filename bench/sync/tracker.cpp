/*
 * Serves a loopback HTTP tracker: accept wires up each new socket, read gathers the request up to
 * the blank line that ends the headers, and announce answers the /announce query. Swarms map an
 * info-hash to peers keyed by the caller's IPv4 address and announced port and stamped with
 * m_clock. Stale peers are dropped whenever their swarm is announced to. The reply is a bencoded
 * dictionary that lists the other peers in compact form.
 */
#include "tracker.h"

#include <cstdio>

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

namespace {

constexpr int kInterval = 30; // seconds
// The engine announces at most every five minutes whatever the tracker asks (min_announce_interval),
// so a peer is dropped only after three of those without an announce, or when it says it stops.
constexpr qint64 kExpiryMs = 3 * 300 * 1000;

QByteArray bencodedString(const QByteArray &text)
{
    // Bencoded byte string: the length in decimal, a colon, then the raw bytes; two compact peers
    // become "12:" followed by their 12 bytes.
    return QByteArray::number(text.size()) + ':' + text;
}

QByteArray reply(int status, const QByteArray &body)
{
    return "HTTP/1.0 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found")
        + "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

Tracker::Tracker(QObject *parent) : QObject(parent)
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, &Tracker::accept);
}

bool Tracker::listen(quint16 port)
{
    if (!m_server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "tracker: cannot listen on 127.0.0.1:%u: %s\n", unsigned(port),
            qPrintable(m_server.errorString()));
        return false;
    }
    return true;
}

void Tracker::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void Tracker::read(QTcpSocket *socket)
{
    // Bytes from earlier readyRead calls are kept in the socket's "request" property, because one
    // request can arrive in pieces; more than 16384 bytes aborts the connection.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    if (request.size() > 16384) {
        socket->abort();
        return;
    }
    if (!request.contains("\r\n\r\n")) {
        socket->setProperty("request", request);
        return;
    }
    // The request line splits on spaces into method, target and version; value() yields empty for
    // a missing word, so a short line gets the 404.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    QByteArray const target = words.value(1);
    QByteArray const path = target.left(target.indexOf('?'));
    if (words.value(0) != "GET" || path != "/announce" || !target.contains('?'))
        socket->write(reply(404, "not found"));
    else
        socket->write(reply(200, announce(target.mid(target.indexOf('?') + 1), socket)));
    socket->disconnectFromHost();
}

QByteArray Tracker::announce(const QByteArray &query, QTcpSocket *socket)
{
    QByteArray infoHash;
    QByteArray event;
    int port = 0;
    for (const QByteArray &item : query.split('&')) {
        int const eq = item.indexOf('=');
        QByteArray const key = item.left(eq);
        // Percent-decoding turns info_hash back into its raw bytes, which must number 20.
        QByteArray const value = QByteArray::fromPercentEncoding(item.mid(eq + 1));
        if (key == "info_hash")
            infoHash = value;
        else if (key == "port")
            port = value.toInt();
        else if (key == "event")
            event = value;
    }
    // A bad request gets a bencoded failure reason, still under HTTP 200.
    if (infoHash.size() != 20 || port <= 0 || port > 65535)
        return "d14:failure reason11:bad requeste";

    bool ok = false;
    // A peer without an IPv4 address leaves ok false: it still gets the list but is never stored.
    quint32 const ip = socket->peerAddress().toIPv4Address(&ok);
    QByteArray address(6, '\0');
    qToBigEndian(ip, address.data());
    qToBigEndian(quint16(port), address.data() + 4);
    QByteArray const key = QByteArray::number(ip) + ':' + QByteArray::number(port);

    qint64 const now = m_clock.elapsed();
    QHash<QByteArray, Peer> &swarm = m_swarms[infoHash];
    for (auto it = swarm.begin(); it != swarm.end();) {
        if (now - it->lastSeen > kExpiryMs)
            it = swarm.erase(it);
        else
            ++it;
    }
    // The list is built before this announce is recorded and skips the caller's own key; a
    // stopping peer is removed afterwards but still gets the list.
    QByteArray peers;
    for (auto it = swarm.cbegin(); it != swarm.cend(); ++it)
        if (it.key() != key)
            peers += it->address;
    if (event == "stopped")
        swarm.remove(key);
    else if (ok)
        swarm.insert(key, Peer { address, now });

    // Each compact entry is six bytes, so size / 6 counts peers.
    std::printf("announce port=%d event=%s peers=%d\n", port, event.isEmpty() ? "none" : event.constData(),
        int(peers.size() / 6));
    std::fflush(stdout);
    // peers6 is always an empty string: no IPv6 peers are listed.
    return "d8:intervali" + QByteArray::number(kInterval) + "e12:min intervali"
        + QByteArray::number(kInterval) + "e5:peers" + bencodedString(peers) + "6:peers60:e";
}
