#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A minimal HTTP BitTorrent tracker on 127.0.0.1 for the benchmark's swarm: answers GET
// /announce with the compact list of the other peers of the same info-hash and writes one line
// per announce to standard output, so the benchmark script can wait for a seeder's first
// announce before it starts a downloader.
class Tracker : public QObject
{
    Q_OBJECT

public:
    explicit Tracker(QObject *parent = nullptr);
    bool listen(quint16 port);

private:
    struct Peer
    {
        QByteArray address; // 4 bytes of IPv4 address and 2 of port, network order
        qint64 lastSeen = 0;
    };

    void accept();
    void read(QTcpSocket *socket);
    QByteArray announce(const QByteArray &query, QTcpSocket *socket);

    QTcpServer m_server;
    QElapsedTimer m_clock;
    QHash<QByteArray, QHash<QByteArray, Peer>> m_swarms; // info-hash -> "ip:port" -> peer
};
