#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantMap>

#include "boxwatcher.h"
#include "httpserver.h"

class MainWindow;
class QSettings;
class Seeder;
class Tracker;

// One launcher installation and the world around it, all on 127.0.0.1: a release of a small game
// (root folder "win" holding the test game "win/game" and a few MiB of data), its torrent
// announced to a local tracker, a seeder that has the whole release, and an update server whose
// reply each test chooses. Each case gets a game configuration, data location and launcher
// settings of its own.
class LaunchFixture
{
public:
    LaunchFixture();
    ~LaunchFixture();

    // Builds the release, its torrent, the tracker, the seeder and the update server.
    bool setUp();
    // Builds a second release of the same game, with other bytes and data/base.pak 5000 bytes
    // shorter, its torrent and a seeder of its own.
    bool setUpNewRelease();
    // A fresh case: empty data location, no launcher settings, a game configuration of the given
    // keys ("global/..." and "gui/..."; channel, name and executable preset), update server
    // answering "FRESH". Put the torrent in place only when asked.
    bool newCase(const QVariantMap &config = {}, bool torrentInPlace = true);

    void replyFresh();
    void replyUpdate(bool newRelease = false); // "UPDATE:" with the (new) release's torrent
    void replyStatus(int status);
    void replySilent(); // takes the request and never answers
    void replyTrickling(); // "FRESH" and more, a byte every 200 ms
    // Runs action when the next update request arrives, before it is answered.
    void beforeReply(std::function<void()> action) { m_beforeReply = std::move(action); }

    QString gameDataFolder() const; // the default game data folder of the case
    QString configFolder() const; // the case's game_config folder
    QString dataLocation() const;
    QString releaseFolder() const; // holds "win"
    QString newReleaseFolder() const; // holds "win"
    QByteArray torrentBytes() const { return m_torrentBytes; }
    QByteArray newTorrentBytes() const { return m_newTorrentBytes; }
    HttpServer &updateServer() { return m_http; }
    Tracker &tracker() { return *m_tracker; }
    // Copies the release's torrent file to the case's data location.
    bool placeTorrent() const;
    // Copies the release's data to folder (by default the case's game data folder), so that the
    // data there is complete.
    bool placeData(const QString &folder = QString()) const;
    // Payload bytes the seeder has sent so far, and the size of the release's data.
    qint64 seededBytes() const;
    qint64 releaseBytes() const;

    // Launcher settings of the case's store, as the launcher reads them.
    static QVariant setting(const QString &key);

private:
    QTemporaryDir m_root;
    std::unique_ptr<QTemporaryDir> m_case;
    QByteArray m_torrentBytes;
    QByteArray m_newTorrentBytes;
    HttpServer::Response m_reply;
    std::function<void()> m_beforeReply;
    HttpServer m_http;
    std::unique_ptr<QSettings> m_gameConfig;
    std::unique_ptr<Tracker> m_tracker;
    std::unique_ptr<Seeder> m_seeder;
    std::unique_ptr<Seeder> m_newSeeder;
};

// The status text of the ready state.
inline const char *const ReadyText = "Ready, Press Play button to begin!";
// Generous bound for a download of a few MiB on loopback (the engine tries µTP before TCP).
constexpr int SyncTimeout = 60000;
