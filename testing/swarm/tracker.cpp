#include "tracker.h"

#include <QHostAddress>

namespace {
// Every peer of the test swarms is on 127.0.0.1.
const quint32 loopback = QHostAddress(QHostAddress::LocalHost).toIPv4Address();
} // namespace

Tracker::Tracker(QObject *parent)
    : QObject(parent), m_server([this](const HttpServer::Request &request) { return handle(request); })
{
}

bool Tracker::listen(quint16 port)
{
    return m_server.listen(port);
}

quint16 Tracker::port() const
{
    return m_server.port();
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
    m_heldAnswers.clear();
    m_server.clearRequests();
}

void Tracker::holdNextAnswer(quint16 port, const QByteArray &event, int delayMs)
{
    m_heldAnswers.insert(qMakePair(port, event), delayMs);
}

HttpServer::Response Tracker::handle(const HttpServer::Request &request)
{
    HttpServer::Response response;
    // Any other method or path gets a 404 with an empty body and is not recorded.
    if (request.method != "GET" || !request.path.startsWith("/announce")) {
        response.status = 404;
        return response;
    }
    // answer() appends an announce only when the info_hash is valid, so a rejected announce takes
    // no held delay. take() removes the entry, so a delay applies to one answer only, and it
    // yields 0 when nothing was held.
    const qsizetype before = m_announces.size();
    response.body = answer(request.target, request.headers.value("user-agent"), loopback);
    if (m_announces.size() > before)
        response.delayMs = m_heldAnswers.take(qMakePair(m_announces.last().port, m_announces.last().event));
    response.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
    return response;
}

QByteArray Tracker::answer(const QByteArray &target, const QByteArray &userAgent, quint32 address)
{
    Announce announce;
    announce.userAgent = userAgent;
    // Without a '?', mid() starts at the end and yields an empty query, which then fails the
    // 20-byte info_hash check.
    const int query = target.indexOf('?');
    // The info-hash is raw bytes, so the query is split before anything is decoded.
    for (const QByteArray &pair : target.mid(query < 0 ? target.size() : query + 1).split('&')) {
        // A pair without '=' gets equals -1; left(-1) then yields the whole pair as key and mid(0)
        // the whole pair as value.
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
    // Both strings carry their length: "failure reason" has 14 characters, "invalid info_hash" 17.
    // The announce is not recorded.
    if (announce.infoHash.size() != 20)
        return "d14:failure reason17:invalid info_hashe";
    m_announces << announce;

    // operator[] creates an empty peer list the first time an info-hash is seen.
    QList<QPair<quint32, quint16>> &peers = m_peers[announce.infoHash];
    const QPair<quint32, quint16> self(address, announce.port);
    // Removing the announcer first leaves it out of its own answer and keeps one entry per address
    // and port across repeated announces.
    peers.removeAll(self);
    QByteArray compact;
    for (const auto &peer : peers) {
        const quint32 ip = peer.first;
        const char bytes[6] = { char(ip >> 24), char(ip >> 16), char(ip >> 8), char(ip),
            char(peer.second >> 8), char(peer.second) };
        compact.append(bytes, 6);
    }
    // A "stopped" peer stays removed; any other event puts it back at the end of the list.
    if (announce.event != "stopped")
        peers << self;
    emit announced(announce.event);
    // The length prefix is 6 per peer. Two other peers give "5:peers12:" followed by 12 bytes;
    // peers6 is always empty.
    return "d8:intervali30e12:min intervali5e5:peers" + QByteArray::number(compact.size()) + ':' + compact
        + "6:peers60:e";
}
