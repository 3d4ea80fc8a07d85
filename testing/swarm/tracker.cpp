#include "tracker.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {
const int maxRequestSize = 16 * 1024;
} // namespace

Tracker::Tracker(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool Tracker::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

quint16 Tracker::port() const
{
    return m_server.serverPort();
}

QString Tracker::announceUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/announce").arg(port());
}

QList<Tracker::Announce> Tracker::announces() const
{
    return m_announces;
}

void Tracker::reset()
{
    m_announces.clear();
    m_peers.clear();
}

void Tracker::readRequest(QTcpSocket *socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    const int end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        if (request.size() > maxRequestSize)
            socket->abort();
        else
            socket->setProperty("request", request);
        return;
    }
    const QList<QByteArray> lines = request.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    QByteArray userAgent;
    for (const QByteArray &line : lines) {
        if (line.toLower().startsWith("user-agent:"))
            userAgent = line.mid(int(qstrlen("user-agent:"))).trimmed();
    }
    QByteArray body;
    QByteArray status = "404 Not Found";
    if (requestLine.size() == 3 && requestLine[0] == "GET" && requestLine[1].startsWith("/announce")) {
        body = answer(requestLine[1], userAgent, socket->peerAddress().toIPv4Address());
        status = "200 OK";
    }
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

QByteArray Tracker::answer(const QByteArray &target, const QByteArray &userAgent, quint32 address)
{
    Announce announce;
    announce.userAgent = userAgent;
    const int query = target.indexOf('?');
    // The info-hash is raw bytes, so the query is split before anything is decoded.
    for (const QByteArray &pair : target.mid(query < 0 ? target.size() : query + 1).split('&')) {
        const int equals = pair.indexOf('=');
        const QByteArray key = pair.left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1));
        if (key == "info_hash")
            announce.infoHash = value;
        else if (key == "port")
            announce.port = quint16(value.toUInt());
        else if (key == "event")
            announce.event = value;
    }
    if (announce.infoHash.size() != 20)
        return "d14:failure reason17:invalid info_hashe";
    m_announces << announce;

    QList<QPair<quint32, quint16>> &peers = m_peers[announce.infoHash];
    const QPair<quint32, quint16> self(address, announce.port);
    peers.removeAll(self);
    QByteArray compact;
    for (const auto &peer : peers) {
        const quint32 ip = peer.first;
        const char bytes[6] = { char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip),
            char(peer.second >> 8), char(peer.second) };
        compact.append(bytes, 6);
    }
    if (announce.event != "stopped")
        peers << self;
    emit announced(announce.event);
    return "d8:intervali30e12:min intervali5e5:peers" + QByteArray::number(compact.size()) + ':' + compact
        + "6:peers60:e";
}
