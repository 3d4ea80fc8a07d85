#pragma once

#include <memory>

#include <libtorrent/fwd.hpp>

#include <QString>

// A second engine session on 127.0.0.1 for tests, benchmarks and the demo: it seeds a torrent
// whose data it has, or downloads it from the swarm when its data is missing. DHT, local service
// discovery, UPnP and NAT-PMP are off; peers come from the torrent's tracker or from connectTo().
class Seeder
{
public:
    // Listens on 127.0.0.1:port; port 0 takes the first free port from 57001 on, outside the
    // launcher's range 56881-56889.
    explicit Seeder(int port = 0);
    ~Seeder();
    Seeder(const Seeder &) = delete;
    Seeder &operator=(const Seeder &) = delete;

    // The listen port, 0 when listening failed.
    int port() const;

    // Adds torrentFile with savePath as its save folder (the folder that holds the torrent's root
    // folder). seedMode skips the check of the data, which then must be complete.
    bool addTorrent(
        const QString &torrentFile, const QString &savePath, bool seedMode = false, QString *error = nullptr);
    // Connects the torrent to a peer on 127.0.0.1:port (the launcher's listen port).
    void connectTo(int port);

    // Whether the torrent has all its data (checked or downloaded).
    bool isSeeding() const;
    // Share of the torrent's data present, 0.0 to 1.0.
    float progress() const;
    // Number of peers connected to the torrent.
    int peerCount() const;
    // Payload bytes the torrent has sent to peers.
    qint64 uploadedBytes() const;
    // Limits the upload of the whole session, peers on 127.0.0.1 included; 0 lifts the limit.
    void setUploadLimit(int bytesPerSecond);
    // Hex info-hash of the torrent, empty before addTorrent.
    QString infoHash() const;
    // Name of the torrent, empty before addTorrent.
    QString name() const;

    lt::session &session();

private:
    std::unique_ptr<lt::session> m_session;
    std::unique_ptr<lt::torrent_handle> m_torrent;
};
