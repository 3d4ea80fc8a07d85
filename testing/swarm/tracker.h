#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>

#include "httpserver.h"

// A minimal HTTP BitTorrent tracker on 127.0.0.1 for tests and the demo. It answers GET requests
// whose path starts with /announce (the engine ignores other tracker paths on 127.0.0.1) with the
// other peers of the same torrent in compact form, and 404 to anything else.
class Tracker : public QObject
{
    Q_OBJECT

public:
    struct Announce
    {
        QByteArray infoHash; // 20 raw bytes
        quint16 port = 0;
        QByteArray event; // "started", "completed", "stopped" or empty
        QByteArray userAgent;
    };

    explicit Tracker(QObject *parent = nullptr);

    // Listens on 127.0.0.1:port; 0 picks a free port.
    bool listen(quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>/announce"
    QString announceUrl() const;
    // Forgets every peer and announce, as if it had just started.
    void reset();
    // Every announce so far, in arrival order.
    QList<Announce> announces() const;
    // Answers the next announce from port with event only delayMs after it came, as a tracker
    // under load does.
    void holdNextAnswer(quint16 port, const QByteArray &event, int delayMs);

signals:
    // After each announce, with its event ("started", "completed", "stopped" or empty).
    void announced(QByteArray event);

private:
    HttpServer::Response handle(const HttpServer::Request &request);
    QByteArray answer(const QByteArray &target, const QByteArray &userAgent, quint32 address);

    HttpServer m_server;
    QList<Announce> m_announces;
    // Peers (IPv4 address, port) per info-hash.
    QHash<QByteArray, QList<QPair<quint32, quint16>>> m_peers;
    // Delay of the next answer, per peer port and event.
    QHash<QPair<quint16, QByteArray>, int> m_heldAnswers;
};
