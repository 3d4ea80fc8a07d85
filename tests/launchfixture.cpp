/*
 * Builds the fixture's world inside one temporary root folder. setUp() writes the release under
 * release/win, makes its torrent against a local tracker, starts a seed-mode seeder and the update
 * server. setUpNewRelease() does the same under newrelease and reuses that tracker, so it needs
 * setUp() first. Each newCase() makes a case-XXXXXX folder under the root, writes its game.cfg,
 * points Paths at it, clears the launcher settings and resets the update server. The update server
 * answers each request with m_reply, after running the one-shot action queued by beforeReply().
 */
#include "launchfixture.h"

#include <utility>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include "gameset.h"
#include "paths.h"
#include "seeder.h"
#include "tracker.h"

LaunchFixture::LaunchFixture()
    : m_http([this](const HttpServer::Request &) {
        // exchange() empties m_beforeReply before the action runs, so each action runs for one
        // request only, and an action that queues a new one is not wiped. m_reply is read
        // afterwards, so the action may still change the reply.
        if (const auto action = std::exchange(m_beforeReply, {}))
            action();
        return m_reply;
    })
{
    // The server answers "FRESH" even before the first case.
    replyFresh();
}

LaunchFixture::~LaunchFixture() = default;

bool LaunchFixture::setUp()
{
    if (!m_root.isValid())
        return false;
    const QString win = releaseFolder() + QStringLiteral("/win");
    if (!GameSet::write(win))
        return false;
    // The test game lands at win/game, the path that newCase() presets as global/executable.
    if (!QFile::copy(QStringLiteral(TESTGAME_PATH), win + QStringLiteral("/game")))
        return false;

    // listen() with no port picks a free one; it must succeed before announceUrl() is written into
    // the torrent.
    m_tracker = std::make_unique<Tracker>();
    if (!m_tracker->listen())
        return false;
    const QString torrentFile = m_root.filePath(QStringLiteral("game.torrent"));
    if (!GameSet::makeTorrent(win, torrentFile, m_tracker->announceUrl()))
        return false;
    QFile torrent(torrentFile);
    if (!torrent.open(QIODevice::ReadOnly))
        return false;
    // These bytes are what replyUpdate() sends.
    m_torrentBytes = torrent.readAll();

    m_seeder = std::make_unique<Seeder>();
    // Port 0 lets the seeder pick a free port from 57001 on. Seed mode skips the check because the
    // release was just written complete. releaseFolder() is the folder that holds "win".
    if (!m_seeder->port() || !m_seeder->addTorrent(torrentFile, releaseFolder(), true))
        return false;
    return m_http.listen();
}

bool LaunchFixture::setUpNewRelease()
{
    const QString win = newReleaseFolder() + QStringLiteral("/win");
    if (!GameSet::write(win, 2) || !QFile::copy(QStringLiteral(TESTGAME_PATH), win + QStringLiteral("/game")))
        return false;
    const QString pak = win + QStringLiteral("/data/base.pak");
    // Cutting 5000 bytes off base.pak gives the new release's files other sizes as well as other
    // bytes.
    if (!QFile::resize(pak, QFileInfo(pak).size() - 5000))
        return false;
    const QString torrentFile = m_root.filePath(QStringLiteral("new.torrent"));
    QFile torrent(torrentFile);
    // Thanks to ||, the file is opened only after makeTorrent has written it. m_tracker comes from
    // setUp().
    if (!GameSet::makeTorrent(win, torrentFile, m_tracker->announceUrl())
        || !torrent.open(QIODevice::ReadOnly))
        return false;
    m_newTorrentBytes = torrent.readAll();
    m_newSeeder = std::make_unique<Seeder>();
    return m_newSeeder->port() && m_newSeeder->addTorrent(torrentFile, newReleaseFolder(), true);
}

bool LaunchFixture::newCase(const QVariantMap &config, bool torrentInPlace)
{
    // Replacing m_case destroys the previous QTemporaryDir, which deletes the previous case's
    // folder.
    m_case = std::make_unique<QTemporaryDir>(m_root.filePath(QStringLiteral("case-XXXXXX")));
    if (!m_case->isValid() || !QDir(m_case->path()).mkpath(QStringLiteral("game_config"))
        || !QDir(m_case->path()).mkpath(QStringLiteral("data")))
        return false;

    // configFolder() ends in "/", so this names .../game_config/game.cfg.
    QSettings game(configFolder() + QStringLiteral("game.cfg"), QSettings::IniFormat);
    game.setValue(QStringLiteral("global/name"), QCoreApplication::applicationName());
    game.setValue(QStringLiteral("global/channel"), m_http.url(QStringLiteral("/channel/")).toString());
    game.setValue(QStringLiteral("global/executable"), QStringLiteral("win/game"));
    // The caller's keys are written after the presets, so they may override name, channel or
    // executable.
    for (auto it = config.cbegin(); it != config.cend(); ++it)
        game.setValue(it.key(), it.value());
    game.sync();
    if (game.status() != QSettings::NoError)
        return false;

    Paths::configFolder() = configFolder();
    Paths::gameConfigFile() = configFolder() + QStringLiteral("game.cfg");
    Paths::platformString() = QStringLiteral("win");
    Paths::dataLocation() = dataLocation();
    // The previous case's window is gone by now, and with it every holder of the old pointer.
    auto gameConfig = std::make_unique<QSettings>(Paths::gameConfigFile(), QSettings::IniFormat);
    // Paths gets the new object before m_gameConfig takes ownership of it, which destroys the old
    // one only after Paths already points away from it.
    Paths::setGameConfig(gameConfig.get());
    m_gameConfig = std::move(gameConfig);

    QSettings launcher;
    // This uses the application's default store, the same one that setting() reads.
    launcher.clear();
    launcher.setValue(QStringLiteral("version"), 2);
    launcher.sync();

    // Besides the reply, the queued action and the recorded requests are reset, so nothing from
    // the previous case leaks into this one.
    replyFresh();
    m_beforeReply = {};
    m_http.clearRequests();
    return !torrentInPlace || placeTorrent();
}

bool LaunchFixture::placeTorrent() const
{
    // QFile::copy does not overwrite, so this fails when a torrent is already in place.
    return QFile::copy(m_root.filePath(QStringLiteral("game.torrent")), torrentFilePath());
}

bool LaunchFixture::placeData(const QString &folder) const
{
    const QString from = releaseFolder() + QStringLiteral("/win/");
    const QString to = (folder.isEmpty() ? gameDataFolder() : folder) + QStringLiteral("/win/");
    for (const QString &name : GameSet::files(from)) {
        // Each file's subfolder is made first, because copy() does not create folders.
        if (!QDir().mkpath(QFileInfo(to + name).path()) || !QFile::copy(from + name, to + name))
            return false;
    }
    return true;
}

qint64 LaunchFixture::seededBytes() const
{
    // Valid only after setUp() has made the seeder.
    return m_seeder->uploadedBytes();
}

qint64 LaunchFixture::releaseBytes() const
{
    qint64 total = 0;
    const QString win = releaseFolder() + QStringLiteral("/win/");
    for (const QString &name : GameSet::files(win))
        total += QFileInfo(win + name).size();
    return total;
}

void LaunchFixture::replyFresh()
{
    m_reply = {};
    m_reply.body = "FRESH";
}

void LaunchFixture::replyUpdate(bool newRelease)
{
    m_reply = {};
    // The body is "UPDATE:" followed directly by the raw torrent bytes.
    m_reply.body = "UPDATE:" + (newRelease ? m_newTorrentBytes : m_torrentBytes);
}

void LaunchFixture::replyStatus(int status)
{
    m_reply = {};
    m_reply.status = status;
    // The body stays the same whatever the status.
    m_reply.body = "Internal Server Error";
}

void LaunchFixture::replySilent()
{
    m_reply = {};
    m_reply.delivery = HttpServer::Delivery::Silent;
}

void LaunchFixture::replyTrickling()
{
    m_reply = {};
    // 5 + 1000 = 1005 bytes; at a byte every 200 ms the whole reply takes about 201 s.
    m_reply.body = "FRESH" + QByteArray(1000, ' ');
    m_reply.delivery = HttpServer::Delivery::Trickle;
    m_reply.delayMs = 200;
}

QString LaunchFixture::gameDataFolder() const
{
    return dataLocation() + QStringLiteral("/game_data");
}

QString LaunchFixture::configFolder() const
{
    // The trailing slash lets callers append file names directly.
    return m_case->path() + QStringLiteral("/game_config/");
}

QString LaunchFixture::dataLocation() const
{
    return m_case->path() + QStringLiteral("/data");
}

QString LaunchFixture::releaseFolder() const
{
    return m_root.filePath(QStringLiteral("release"));
}

QString LaunchFixture::newReleaseFolder() const
{
    return m_root.filePath(QStringLiteral("newrelease"));
}

QVariant LaunchFixture::setting(const QString &key)
{
    // A default QSettings reads the application's default store, the one that newCase() cleared.
    return QSettings().value(key);
}
