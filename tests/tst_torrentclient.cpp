#include <chrono>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <libtorrent/settings_pack.hpp>

#include "enginesettings.h"
#include "gameset.h"
#include "logcapture.h"
#include "pipewatch.h"
#include "privatemounts.h"
#include "seeder.h"
#include "torrentclient.h"

namespace {
// Whether main() gave this process a mount namespace of its own.
bool s_privateMounts = false;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The status ticks, counted from 1 on, on which the tries to go on came, up to tick last: the
// status poll writes a line on each tick, and a try's line after it. Empty until the poll has
// reached tick last.
QList<int> tryTicks(const QStringList &log, int last)
{
    static const QRegularExpression poll(QStringLiteral("^TorrentClient::timerSync\\(\\) (true|false) "));
    QList<int> tries;
    int tick = 0;
    for (const QString &line : log) {
        if (poll.match(line).hasMatch() && ++tick > last)
            return tries;
        if (line == QLatin1String("TorrentClient::timerSync() trying again"))
            tries << tick;
    }
    return tick == last ? tries : QList<int>();
}
} // namespace

// TorrentClient without peers, but where data must come again: the session's life, its settings,
// listening, the failures of openTorrent, files longer than the torrent says, links in the data,
// what is no file where the release has one, disk errors and the waits between tries, the alert
// log and the debug report.
class tst_TorrentClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sessionLifecycle();
    void listenFailsWhenRangeIsTaken();
    void listensOnTheLastFreePort();
    void strayTimerEvent();
    void launcherSettings_data();
    void launcherSettings();
    void openTorrentFailures_data();
    void openTorrentFailures();
    void secondOpenTorrentKeepsOneTimer();
    void oversizedFilesAreCut_data();
    void oversizedFilesAreCut();
    void linksAreNeverFollowed_data();
    void linksAreNeverFollowed();
    void linkOfTheReleaseKeepsItsTarget();
    void linkOfTheReleaseReplaced_data();
    void linkOfTheReleaseReplaced();
    void longFilesAreCutIn64Bits_data();
    void longFilesAreCutIn64Bits();
    void noFileWhereTheReleaseHasOne_data();
    void noFileWhereTheReleaseHasOne();
    void faultFoundAfterTheCheckMakesItCheckAgain();
    void diskErrorIsShownUntilMended_data();
    void diskErrorIsShownUntilMended();
    void tryThatMeetsAHalfDoneMendIsNotTheLast();
    void triesBackOffUpToTheLongestWait();
    void shippedFirstWaitAndOpenAgain();
    void debugReport();

private:
    // Complete data in folder name, but for level1.map: a symbolic link to a longer copy outside
    // the data folder, a fault that lasts. Returns the data folder.
    QString dataWithLinkedLongFile(const QString &name) const;
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    static int timers(QObject *object)
    {
        return int(QAbstractEventDispatcher::instance()->registeredTimers(object).size());
    }
    static QString hostBlock();

    QTemporaryDir m_dir;
    QString m_original; // a released game set: <dir>/release/win
    QString m_torrent;
    QString m_withEmpty; // the same game set and an empty file data/empty.cfg
    QString m_withEmptyTorrent;
};

static const QString rule = QStringLiteral("===========================\n");

void tst_TorrentClient::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_torrentclient"));
    QVERIFY(m_dir.isValid());
    m_original = path(QStringLiteral("release/win"));
    QVERIFY(GameSet::write(m_original));
    m_torrent = path(QStringLiteral("game.torrent"));
    QVERIFY(GameSet::makeTorrent(m_original, m_torrent));
    m_withEmpty = path(QStringLiteral("release-with-empty/win"));
    QVERIFY(GameSet::write(m_withEmpty));
    QVERIFY(QFile(m_withEmpty + QStringLiteral("/data/empty.cfg")).open(QIODevice::WriteOnly));
    m_withEmptyTorrent = path(QStringLiteral("with-empty.torrent"));
    QVERIFY(GameSet::makeTorrentOfFiles(m_withEmpty, GameSet::files(m_withEmpty), m_withEmptyTorrent));
}

void tst_TorrentClient::init()
{
    QSettings().clear();
}

QString tst_TorrentClient::hostBlock()
{
    QString block = QStringLiteral("Host:\n") + rule;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        block += QStringLiteral("Interface: ") + address.toString() + QLatin1Char('\n');
    return block + QLatin1Char('\n');
}

void tst_TorrentClient::sessionLifecycle()
{
    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    // A new object has no session: closing does nothing, no timer runs.
    QCOMPARE(timers(&client), 0);
    client.closeSession();
    client.closeSession();
    QCOMPARE(client.getDebug(),
        hostBlock() + QStringLiteral("Session:\n") + rule + QStringLiteral("\nPayloads:\n") + rule);

    QVERIFY(client.openSession());
    QVERIFY(messages.isEmpty());
    const auto logTimers = QAbstractEventDispatcher::instance()->registeredTimers(&client);
    QCOMPARE(logTimers.size(), 1);
    QCOMPARE(logTimers.first().interval, 500);
    QVERIFY(client.openTorrent(m_torrent, path(QStringLiteral("lifecycle/"))));
    // The alert log and the status poll, both every 500 ms.
    const auto bothTimers = QAbstractEventDispatcher::instance()->registeredTimers(&client);
    QCOMPARE(bothTimers.size(), 2);
    for (const QAbstractEventDispatcher::TimerInfo &timer : bothTimers)
        QCOMPARE(timer.interval, 500);

    // The session is open already: it stays, with its torrent.
    QTest::ignoreMessage(
        QtCriticalMsg, "TorrentClient::openSession(): programming error, session already open");
    QVERIFY(client.openSession());
    QCOMPARE(timers(&client), 2);
    QVERIFY(client.getDebug().contains(QLatin1String("\nwin\n---------------------------\n")));

    client.closeSession();
    QCOMPARE(timers(&client), 0);
    client.closeSession();

    // Open again: a new, empty session that listens on the range again.
    QVERIFY(client.openSession());
    QCOMPARE(timers(&client), 1);
    QVERIFY(client.getDebug().endsWith(QStringLiteral("Payloads:\n") + rule));
    QTcpServer probe;
    QVERIFY(!probe.listen(QHostAddress::LocalHost, 56881));
    QVERIFY(messages.size() == 1 && messages.first().first() == QStringLiteral("Syncing game files"));
}

void tst_TorrentClient::listenFailsWhenRangeIsTaken()
{
    QList<QTcpServer *> holders;
    for (quint16 port = 56881; port <= 56889; ++port) {
        holders << new QTcpServer(this);
        QVERIFY(holders.last()->listen(QHostAddress::Any, port));
    }
    {
        TorrentClient client(nullptr);
        QSignalSpy messages(&client, &TorrentClient::message);
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^TorrentClient\\(0x[0-9a-f]+\\) Address already in use$")));
        QVERIFY(!client.openSession());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().first().toString(), QStringLiteral("Unable to start listening"));
        // No alert log; the session still takes a torrent, as a relocation expects.
        QCOMPARE(timers(&client), 0);
        QVERIFY(client.openTorrent(m_torrent, path(QStringLiteral("notlistening/"))));
        QCOMPARE(timers(&client), 1);
        client.closeSession();
        QCOMPARE(timers(&client), 0);
        QVERIFY(client.getDebug().endsWith(
            QStringLiteral("\nSession:\n") + rule + QStringLiteral("\nPayloads:\n") + rule));

        // With the range free again, the next session listens.
        qDeleteAll(holders);
        QVERIFY(client.openSession());
        QCOMPARE(timers(&client), 1);
    }
}

void tst_TorrentClient::listensOnTheLastFreePort()
{
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (quint16 port = 56881; port <= 56888; ++port) {
        holders.push_back(std::make_unique<QTcpServer>());
        QVERIFY(holders.back()->listen(QHostAddress::Any, port));
    }
    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    QVERIFY(client.openSession());
    QVERIFY(messages.isEmpty());
    QCOMPARE(timers(&client), 1);
    QTcpServer probe;
    QVERIFY(!probe.listen(QHostAddress::LocalHost, 56889));
}

void tst_TorrentClient::strayTimerEvent()
{
    TorrentClient client(nullptr);
    QVERIFY(client.openSession());
    QTimerEvent event(987654);
    QTest::ignoreMessage(QtCriticalMsg, "TorrentClient::timerEvent(): programming error");
    QCoreApplication::sendEvent(&client, &event);
    QCOMPARE(timers(&client), 1);
}

void tst_TorrentClient::launcherSettings_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<bool>("utp");
    QTest::addColumn<int>("upload");
    QTest::addColumn<int>("download");
    QTest::addColumn<int>("connections");
    const QString up = QStringLiteral("bt/upload_limit_enabled"),
                  upValue = QStringLiteral("bt/upload_limit_value");
    const QString down = QStringLiteral("bt/download_limit_enabled"),
                  downValue = QStringLiteral("bt/download_limit_value");
    QTest::newRow("nothing stored") << QVariantMap() << true << 0 << 0 << 32;
    QTest::newRow("upload limit 128")
        << QVariantMap { { up, true }, { upValue, 128 } } << true << 131072 << 0 << 32;
    QTest::newRow("upload limit off: value unused")
        << QVariantMap { { up, false }, { upValue, 500 } } << true << 0 << 0 << 32;
    QTest::newRow("upload limit on, no value: 128")
        << QVariantMap { { up, true } } << true << 131072 << 0 << 32;
    QTest::newRow("download limit 1000000")
        << QVariantMap { { down, true }, { downValue, 1000000 } } << true << 0 << 1024000000 << 32;
    QTest::newRow("below the range: clamped to 32")
        << QVariantMap { { down, true }, { downValue, 5 }, { up, true }, { upValue, 31 } } << true << 32768
        << 32768 << 32;
    QTest::newRow("0 and below: no limit") << QVariantMap { { down, true }, { downValue, 0 }, { up, true },
        { upValue, -7 } } << true << 0 << 0 << 32;
    QTest::newRow("above the range: clamped, no overflow")
        << QVariantMap { { down, true }, { downValue, 5000000 }, { up, true }, { upValue, 2147483647 } }
        << true << 1024000000 << 1024000000 << 32;
    // The settings file keeps every value as text.
    QTest::newRow("numbers as text, one beyond the int range") << QVariantMap { { down, true },
        { downValue, QStringLiteral("256") }, { up, true }, { upValue, QStringLiteral("5000000000") } }
                                                               << true << 1024000000 << 262144 << 32;
    QTest::newRow("not a number: no limit") << QVariantMap { { up, true },
        { upValue, QStringLiteral("fast") }, { down, true }, { downValue, QString() } }
                                            << true << 0 << 0 << 32;
    QTest::newRow("uTP off") << QVariantMap { { QStringLiteral("bt/utp_enabled"), false } } << false << 0 << 0
                             << 32;
    QTest::newRow("connections 50") << QVariantMap { { QStringLiteral("bt/connections_limit_value"), 50 } }
                                    << true << 0 << 0 << 50;
}

void tst_TorrentClient::launcherSettings()
{
    QFETCH(QVariantMap, stored);
    QFETCH(bool, utp);
    QFETCH(int, upload);
    QFETCH(int, download);
    QFETCH(int, connections);
    {
        QSettings settings;
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    using sp = lt::settings_pack;
    // Earlier values are overwritten, the fixed ones included.
    sp pack;
    pack.set_int(sp::stop_tracker_timeout, 9);
    pack.set_str(sp::user_agent, "other");
    EngineSettings::applyLauncherSettings(pack);
    QCOMPARE(pack.get_str(sp::user_agent), std::string("ZandorLauncher/2"));
    QCOMPARE(pack.get_bool(sp::always_send_user_agent), true);
    QCOMPARE(pack.get_int(sp::stop_tracker_timeout), 1);
    QCOMPARE(pack.get_int(sp::file_pool_size), 32);
    QCOMPARE(pack.get_bool(sp::enable_incoming_utp), utp);
    QCOMPARE(pack.get_bool(sp::enable_outgoing_utp), utp);
    QCOMPARE(pack.get_int(sp::upload_rate_limit), upload);
    QCOMPARE(pack.get_int(sp::download_rate_limit), download);
    QCOMPARE(pack.get_int(sp::connections_limit), connections);
}

void tst_TorrentClient::openTorrentFailures_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("torrent");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("log");
    QTest::newRow("no session") << false << QStringLiteral("game.torrent")
                                << "Programming error, bt-session is not started"
                                << "Programming error, session not started";
    QTest::newRow("missing file") << true << QStringLiteral("missing.torrent")
                                  << "Game torrent is not readable" << QString();
    QTest::newRow("empty path") << true << QString() << "Game torrent is not readable" << QString();
    QTest::newRow("not a torrent")
        << true << QStringLiteral("garbage.torrent") << "Unable to get torrent info"
        << "Unable to get torrent info. TRR error: expected value (list, dict, int or "
           "string) in bencoded string";
    QTest::newRow("a folder") << true << QStringLiteral("release") << "Unable to get torrent info"
                              << "^Unable to get torrent info\\. TRR error: .+";
}

void tst_TorrentClient::openTorrentFailures()
{
    QFETCH(bool, open);
    QFETCH(QString, torrent);
    QFETCH(QString, status);
    QFETCH(QString, log);
    QFile garbage(path(QStringLiteral("garbage.torrent")));
    QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("this is no torrent") > 0);
    garbage.close();

    TorrentClient client(nullptr);
    if (open)
        QVERIFY(client.openSession());
    const int timersBefore = timers(&client);
    QSignalSpy messages(&client, &TorrentClient::message);
    LogCapture capture;
    if (log.startsWith(QLatin1Char('^')))
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(log));
    else if (!log.isEmpty())
        QTest::ignoreMessage(QtCriticalMsg, log.toUtf8().constData());
    QVERIFY(
        !client.openTorrent(torrent.isEmpty() ? torrent : path(torrent), path(QStringLiteral("failures/"))));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Syncing game files"));
    QCOMPARE(messages.at(1).at(0).toString(), status);
    QCOMPARE(capture.lines().size(), log.isEmpty() ? 0 : 1);
    // Nothing was added and the status timer is as it was.
    QCOMPARE(timers(&client), timersBefore);
    QVERIFY(client.getDebug().endsWith(QStringLiteral("Payloads:\n") + rule));
}

void tst_TorrentClient::secondOpenTorrentKeepsOneTimer()
{
    TorrentClient client(nullptr);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    const QString data = path(QStringLiteral("twice"));
    QVERIFY(GameSet::write(data + QStringLiteral("/win")));
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QCOMPARE(timers(&client), 2);
    // The engine holds the torrent once, and completion stops the only status timer.
    QVERIFY(success.wait(20000));
    QCOMPARE(timers(&client), 1);
    QCOMPARE(client.getDebug().count(QLatin1String("\nwin\n")), 1);
    QVERIFY(!success.wait(1000));
}

void tst_TorrentClient::oversizedFilesAreCut_data()
{
    QTest::addColumn<bool>("mapsReadOnly");
    QTest::addColumn<QStringList>("order"); // the release's files in the torrent's order
    const QStringList rest { QStringLiteral("game.exe"), QStringLiteral("readme.txt"),
        QStringLiteral("data/base.pak"), QStringLiteral("data/maps/level2.map") };
    const QStringList map { QStringLiteral("data/maps/level1.map") };
    QTest::newRow("every file can be cut") << false << rest + map;
    QTest::newRow("the file that cannot be cut first in the torrent") << true << map + rest;
    QTest::newRow("the file that cannot be cut last in the torrent") << true << rest + map;
}

// Complete data with two files longer than the release and files the release does not name, one
// of them empty. A file that cannot be cut is a disk error until the player mends it: the data is
// not the release's, so it is never reported complete.
void tst_TorrentClient::oversizedFilesAreCut()
{
    QFETCH(bool, mapsReadOnly);
    QFETCH(QStringList, order);
    const QString data = path(QStringLiteral("oversized-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString win = data + QStringLiteral("/win");
    const QString torrent = data + QStringLiteral(".torrent");
    QVERIFY(GameSet::makeTorrentOfFiles(m_original, order, torrent));
    QVERIFY(GameSet::write(win));
    for (const auto &[name, extra] : { qMakePair(QStringLiteral("game.exe"), 5000),
             qMakePair(QStringLiteral("data/maps/level1.map"), 100) }) {
        QFile file(win + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::Append) && file.write(QByteArray(extra, 'x')) == extra);
    }
    const QList<QPair<QString, QByteArray>> ownFiles { { QStringLiteral("saves/slot1.sav"), "level 7" },
        { QStringLiteral("data/maps/custom.map"), "custom" }, { QStringLiteral("saves/empty.sav"), {} } };
    for (const auto &[name, bytes] : ownFiles) {
        QVERIFY(QDir().mkpath(QFileInfo(win + QLatin1Char('/') + name).path()));
        QFile file(win + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    QCOMPARE(GameSet::differences(m_original, win),
        QStringList({ QStringLiteral("data/maps/level1.map"), QStringLiteral("game.exe") }));

    const QString maps = win + QStringLiteral("/data/maps");
    std::optional<PrivateMounts::ReadOnlyView> readOnly;
    if (mapsReadOnly) {
        if (!s_privateMounts)
            QSKIP("no mount namespace of our own for a read-only folder");
        readOnly.emplace(maps);
        QVERIFY2(readOnly->isMounted(), qPrintable(readOnly->error()));
    }

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
    if (mapsReadOnly) {
        const QString error
            = QStringLiteral("Syncing game: Read-only file system (win/data/maps/level1.map)");
        QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(), error, 10000);
        // The tries to go on find it as it was; the file the mount does not hold is cut whatever
        // the order.
        const qsizetype shown = messages.size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(
            capture.lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, 10000);
        for (qsizetype i = shown; i < messages.size(); ++i)
            QCOMPARE(messages.at(i).at(0).toString(), error);
        QVERIFY(success.isEmpty());
        QCOMPARE(
            GameSet::differences(m_original, win), QStringList { QStringLiteral("data/maps/level1.map") });
        const QString cutLine = QStringLiteral("TorrentClient::fitFiles() unable to cut \"%1/level1.map\" to "
                                               "716801 bytes: Read-only file system")
                                    .arg(maps);
        QVERIFY2(capture.lines().contains(cutLine), qPrintable(capture.lines().join(QLatin1Char('\n'))));

        // The player makes the folder writable: the next try cuts the file and the data is complete.
        readOnly->lift();
    }
    QVERIFY(success.wait(20000));
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));

    // The release's files are as released; the game's own files are untouched.
    QCOMPARE(GameSet::differences(m_original, win), QStringList());
    for (const auto &[name, bytes] : ownFiles) {
        QFile file(win + QLatin1Char('/') + name);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
        QCOMPARE(file.readAll(), bytes);
    }
}

void tst_TorrentClient::linksAreNeverFollowed_data()
{
    QTest::addColumn<QString>("link"); // "file", "folder" or "hard"
    QTest::addColumn<bool>("emptied"); // the file outside is empty, else longer than the release's
    QTest::addColumn<QString>("error");
    // The status line says what lies there, not the system's word for a link it does not follow.
    const QString longer = QStringLiteral("A link to a longer file, which the launcher will not cut");
    QTest::newRow("a symbolic link to a file outside") << "file" << false << longer;
    QTest::newRow("a symbolic link to a folder outside") << "folder" << false << longer;
    QTest::newRow("a hard link to a file outside") << "hard" << false << longer;
    // The engine's disk back-end cannot check a file of length 0, and the launcher removes no link.
    QTest::newRow("a symbolic link to an empty file outside")
        << "file" << true << QStringLiteral("A link to an empty file, which the launcher will not remove");
}

// Complete data in which one file, longer than the release's or empty, lies outside the data
// folder and is reached through a link: the launcher changes nothing outside the data folder, and
// does not report the data complete.
void tst_TorrentClient::linksAreNeverFollowed()
{
    QFETCH(QString, link);
    QFETCH(bool, emptied);
    QFETCH(QString, error);
    const QString data
        = path(QStringLiteral("links-") + link + (emptied ? QStringLiteral("-emptied") : QString()));
    const QString win = data + QStringLiteral("/win");
    const QString outside
        = path(QStringLiteral("outside-") + link + (emptied ? QStringLiteral("-emptied") : QString()))
        + QStringLiteral("/maps");
    const QString outsideFile = outside + QStringLiteral("/level1.map");
    const QString maps = win + QStringLiteral("/data/maps");
    const QString linked = maps + QStringLiteral("/level1.map");
    QVERIFY(GameSet::write(win));
    if (link == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(QFileInfo(outside).path()));
        QVERIFY(QDir().rename(maps, outside));
        QVERIFY(QFile::link(outside, maps));
    } else {
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QFile::rename(linked, outsideFile));
        if (link == QLatin1String("file"))
            QVERIFY(QFile::link(outsideFile, linked));
        else
            QCOMPARE(
                ::link(QFile::encodeName(outsideFile).constData(), QFile::encodeName(linked).constData()), 0);
    }
    if (emptied) {
        QVERIFY(QFile::resize(outsideFile, 0));
    } else {
        QFile file(outsideFile);
        QVERIFY(file.open(QIODevice::Append) && file.write(QByteArray(5000, 'x')) == 5000);
    }
    const QByteArray before = readFile(outsideFile);

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(),
        QStringLiteral("Syncing game: %1 (win/data/maps/level1.map)").arg(error), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, 10000);
    QVERIFY(success.isEmpty());
    QVERIFY(QFileInfo(outsideFile).isFile());
    QCOMPARE(readFile(outsideFile), before);
    // The link stays, and the game reads there what it read before.
    QCOMPARE(QFileInfo(link == QLatin1String("folder") ? maps : linked).isSymLink(),
        link != QLatin1String("hard"));
    QCOMPARE(readFile(linked), before);
}

// A release with a symbolic link (BEP 47) to one of its own files: the engine makes the link, and
// the next start neither cuts the target through it nor finds the data wanting.
void tst_TorrentClient::linkOfTheReleaseKeepsItsTarget()
{
    const QString release = path(QStringLiteral("linked/release/win"));
    QVERIFY(GameSet::write(release));
    QVERIFY(QFile::link(QStringLiteral("base.pak"), release + QStringLiteral("/data/base.lnk")));
    const QString torrent = path(QStringLiteral("linked/game.torrent"));
    QVERIFY(GameSet::makeTorrentOfFiles(release, GameSet::files(release), torrent));
    const QString data = path(QStringLiteral("linked/data"));
    const QString win = data + QStringLiteral("/win");
    QVERIFY(GameSet::write(win));

    for (int start = 1; start <= 2; ++start) {
        TorrentClient client(nullptr);
        QSignalSpy success(&client, &TorrentClient::success);
        QVERIFY(client.openSession());
        QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
        QVERIFY2(success.wait(20000), qPrintable(QStringLiteral("start %1").arg(start)));
        QVERIFY(QFileInfo(win + QStringLiteral("/data/base.lnk")).isSymLink());
        QCOMPARE(GameSet::differences(release, win), QStringList());
    }
}

void tst_TorrentClient::linkOfTheReleaseReplaced_data()
{
    QTest::addColumn<QString>("kind"); // what lies where the link should be: "file", "folder" or "pipe"
    QTest::addColumn<QString>("error");
    // Data restored from a copy that turned links into the files they led to.
    QTest::newRow("a copy of the file it leads to") << "file" << QStringLiteral("File exists");
    QTest::newRow("a folder") << "folder" << QStringLiteral("Is a directory");
    QTest::newRow("a pipe") << "pipe" << QStringLiteral("No such device or address");
}

// A release with a symbolic link (BEP 47) to one of its own files, and complete data in which
// something else lies where the link should be: the engine cannot make the link, and nothing
// completes while it is missing. Once the player removes what lies there, the link is made and the
// data complete, with no restart.
void tst_TorrentClient::linkOfTheReleaseReplaced()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    const QString root = path(QStringLiteral("replacedlink-") + kind);
    const QString release = root + QStringLiteral("/release/win");
    QVERIFY(GameSet::write(release));
    QVERIFY(QFile::link(QStringLiteral("base.pak"), release + QStringLiteral("/data/base.lnk")));
    const QString torrent = root + QStringLiteral("/game.torrent");
    QVERIFY(GameSet::makeTorrentOfFiles(release, GameSet::files(release), torrent));
    const QString data = root + QStringLiteral("/data");
    const QString win = data + QStringLiteral("/win");
    QVERIFY(GameSet::write(win));
    const QString link = win + QStringLiteral("/data/base.lnk");
    std::optional<PipeWatch> pipe;
    if (kind == QLatin1String("file")) {
        QVERIFY(QFile::copy(win + QStringLiteral("/data/base.pak"), link));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(link));
    } else {
        QCOMPARE(::mkfifo(QFile::encodeName(link).constData(), 0644), 0);
        pipe.emplace(link);
    }

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    // What lies there when completion is reported; the differences only once it is the link, so
    // that nothing opens a pipe.
    QString linkAtCompletion;
    QStringList differencesAtCompletion;
    connect(&client, &TorrentClient::success, &client, [&] {
        linkAtCompletion
            = QFileInfo(link).isSymLink() ? QFile::symLinkTarget(link) : QStringLiteral("no link");
        if (QFileInfo(link).isSymLink())
            differencesAtCompletion = GameSet::differences(release, win);
    });
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
    const QString shown = QStringLiteral("Syncing game: %1 (win/data/base.lnk)").arg(error);
    QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(), shown, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 3, 15000);
    QVERIFY2(linkAtCompletion.isEmpty(), qPrintable(linkAtCompletion));

    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().rmdir(link));
    else
        QVERIFY(QFile::remove(link));
    QTRY_VERIFY_WITH_TIMEOUT(!linkAtCompletion.isEmpty(), 20000);
    QCOMPARE(linkAtCompletion, win + QStringLiteral("/data/base.pak"));
    QCOMPARE(differencesAtCompletion, QStringList());
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    if (pipe)
        QCOMPARE(pipe->readers(), 0);
}

void tst_TorrentClient::diskErrorIsShownUntilMended_data()
{
    QTest::addColumn<bool>("fileForFolder"); // else a folder where the file should be
    QTest::addColumn<int>("size"); // of the file in the torrent
    QTest::addColumn<QString>("error");
    QTest::newRow("a file where a folder should be") << true << 70000 << QStringLiteral("Not a directory");
    QTest::newRow("a folder where a file should be") << false << 70000 << QStringLiteral("Is a directory");
    // The engine maps a file of this size, and calls a folder it cannot map "No such device".
    QTest::newRow("a folder where a large file should be")
        << false << 2 * 1024 * 1024 << QStringLiteral("Is a directory");
}

// A file of the torrent that cannot be where it should: the status line shows the engine's error
// and the file instead of the progress, nothing completes, and once the player mends it the
// synchronisation goes on by itself.
void tst_TorrentClient::diskErrorIsShownUntilMended()
{
    QFETCH(bool, fileForFolder);
    QFETCH(int, size);
    QFETCH(QString, error);
    // A torrent with a non-ASCII folder.
    const QString errors = path(QStringLiteral("errors-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    const QString release = errors + QStringLiteral("/release/win");
    QVERIFY(QDir().mkpath(release + QStringLiteral("/d\u00e4t\u00e4")));
    QFile file(release + QStringLiteral("/d\u00e4t\u00e4/x.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'x')) == size);
    file.close();
    const QString torrent = errors + QStringLiteral("/game.torrent");
    QVERIFY(GameSet::makeTorrent(release, torrent));
    const QString data = errors + QStringLiteral("/data");
    const QString folder = data + QStringLiteral("/win/d\u00e4t\u00e4");
    if (fileForFolder) {
        QVERIFY(QDir().mkpath(data + QStringLiteral("/win")));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/x.bin")));
    }

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::seconds(1));
    QVERIFY(client.openSession());
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy progress(&client, &TorrentClient::progress);
    QSignalSpy success(&client, &TorrentClient::success);
    LogCapture capture;
    const QString errorText = error + QStringLiteral(" (win/d\u00e4t\u00e4/x.bin)");
    QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().count(QStringLiteral("TorrentClient::timerSync() error ") + errorText) >= 2, 10000);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Syncing game: ") + errorText);
    QCOMPARE(progress.last().at(0).toInt(), 0);
    QVERIFY(success.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(
        !capture.linesStartingWith(QStringLiteral("TorrentClient::timerLog(): ")).isEmpty(), 5000);
    bool fileError = false;
    for (const QString &line : capture.linesStartingWith(QStringLiteral("TorrentClient::timerLog(): "))) {
        QVERIFY2(!line.contains(QLatin1String("added torrent")), qPrintable(line));
        fileError = fileError || line.contains(QStringLiteral("win/d\u00e4t\u00e4/x.bin"));
    }
    QVERIFY(fileError);
    QVERIFY(client.getDebug().endsWith(QStringLiteral("Error:") + errorText + QLatin1Char('\n')));
    // While the fault stays, the tries to go on never bring the progress text back.
    const qsizetype shown = messages.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, 15000);
    for (qsizetype i = shown; i < messages.size(); ++i)
        QCOMPARE(messages.at(i).at(0).toString(), QStringLiteral("Syncing game: ") + errorText);

    // The player puts the folder right, with the data in it.
    if (fileForFolder) {
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
    } else {
        QVERIFY(QDir().rmdir(folder + QStringLiteral("/x.bin")));
    }
    QVERIFY(
        QFile::copy(release + QStringLiteral("/d\u00e4t\u00e4/x.bin"), folder + QStringLiteral("/x.bin")));
    QVERIFY(success.wait(15000));
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    QCOMPARE(progress.last().at(0).toInt(), 10000);
    QCOMPARE(GameSet::differences(release, data + QStringLiteral("/win")), QStringList());
    QVERIFY(client.getDebug().endsWith(QStringLiteral("Error:\n")));
}

// A fault the engine meets, a folder where the torrent's one file should be, mended in two steps:
// the player removes the folder, a try meets the file missing and the engine settles down to wait
// for peers, and only then the player puts the file there, as a check may meet a file the player
// is still copying. With no peer anywhere, the data is still found, checked and complete.
void tst_TorrentClient::tryThatMeetsAHalfDoneMendIsNotTheLast()
{
    const QString root = path(QStringLiteral("halfmended"));
    const QString release = root + QStringLiteral("/release/win");
    QVERIFY(QDir().mkpath(release));
    {
        QFile file(release + QStringLiteral("/x.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(70000, 'x')) == 70000);
    }
    const QString torrent = root + QStringLiteral("/game.torrent");
    QVERIFY(GameSet::makeTorrent(release, torrent));
    const QString data = root + QStringLiteral("/data");
    const QString at = data + QStringLiteral("/win/x.bin");
    QVERIFY(QDir().mkpath(at));

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::seconds(1));
    QSignalSpy success(&client, &TorrentClient::success);
    QStringList differencesAtCompletion;
    connect(&client, &TorrentClient::success, &client, [&] {
        differencesAtCompletion = GameSet::differences(release, data + QStringLiteral("/win"))
            << QStringLiteral("reported");
    });
    QVERIFY(client.openSession());
    LogCapture capture;
    const QString tryLine = QStringLiteral("TorrentClient::timerSync() trying again");
    QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
    QTRY_VERIFY_WITH_TIMEOUT(capture.lines().contains(tryLine), 10000);

    // The first half of the mend, and a try that finds the file missing: nothing to check there,
    // the engine waits for a peer to send it.
    QVERIFY(QDir().rmdir(at));
    QTRY_VERIFY_WITH_TIMEOUT(client.getDebug().contains(QLatin1String("\nState:3\nDL rate:")), 10000);
    QVERIFY(success.isEmpty());

    // The second half.
    QVERIFY(QFile::copy(release + QStringLiteral("/x.bin"), at));
    QVERIFY(success.wait(20000));
    QCOMPARE(differencesAtCompletion, QStringList { QStringLiteral("reported") });
}

void tst_TorrentClient::longFilesAreCutIn64Bits_data()
{
    QTest::addColumn<qint64>("extra"); // bytes beyond the torrent's size
    QTest::newRow("exactly the torrent's size: untouched") << qint64(0);
    QTest::newRow("a few bytes too long: cut to the torrent's size") << qint64(3);
}

// A file above 4 GiB, and 3 bytes past a multiple of it: a size held in 32 bits anywhere in the cut
// comes out wrong. Sparse, it takes no room on the disk.
void tst_TorrentClient::longFilesAreCutIn64Bits()
{
    QFETCH(qint64, extra);
    const qint64 size = (qint64(5) << 30) + 3;
    const QString data = path(QStringLiteral("large-%1").arg(extra));
    const QString torrent = data + QStringLiteral(".torrent");
    QVERIFY(GameSet::makeUnhashedTorrent(torrent, QStringLiteral("win"),
        { { QStringLiteral("data/large.pak"), size }, { QStringLiteral("readme.txt"), 10 } }));
    const QString large = data + QStringLiteral("/win/data/large.pak");
    QVERIFY(QDir().mkpath(QFileInfo(large).path()));
    QVERIFY(QFile(large).open(QIODevice::WriteOnly));
    QVERIFY(QFile::resize(large, size + extra));
    const QDateTime modified = QFileInfo(large).lastModified();

    TorrentClient client(nullptr);
    QVERIFY(client.openSession());
    // The files are brought to their sizes before the engine sees the torrent.
    QVERIFY(client.openTorrent(torrent, data + QLatin1Char('/')));
    QCOMPARE(QFileInfo(large).size(), size);
    if (extra == 0)
        QCOMPARE(QFileInfo(large).lastModified(), modified);
    // Before the engine has read much of the 5 GiB.
    client.closeSession();
}

void tst_TorrentClient::noFileWhereTheReleaseHasOne_data()
{
    QTest::addColumn<QString>("file"); // in the game's folder
    QTest::addColumn<QString>("kind"); // what lies there: "folder", "pipe", "socket" or "device"
    QTest::addColumn<bool>("linked"); // it lies outside the data folder, and a symbolic link there
    QTest::addColumn<QString>("error");
    const QString pak = QStringLiteral("data/base.pak");
    const QString empty = QStringLiteral("data/empty.cfg");
    const QString folder = QStringLiteral("Is a directory");
    const QString other = QStringLiteral("No such device or address");
    QTest::newRow("a pipe") << pak << "pipe" << false << other;
    QTest::newRow("a link to a pipe outside") << pak << "pipe" << true << other;
    QTest::newRow("an empty file that is a folder") << empty << "folder" << false << folder;
    QTest::newRow("an empty file that is a pipe") << empty << "pipe" << false << other;
    QTest::newRow("an empty file that is a socket") << empty << "socket" << false << other;
    QTest::newRow("an empty file that is a device") << empty << "device" << false << other;
    QTest::newRow("an empty file that is a link to a folder outside") << empty << "folder" << true << folder;
}

// Something other than a file where the release has one, in data that is complete otherwise: the
// engine waits for good on a pipe it opens, and never opens a file of length 0 at all. The status
// line shows the fault, nothing completes, the session closes at once, and once the player puts
// the right file there the synchronisation goes on by itself.
void tst_TorrentClient::noFileWhereTheReleaseHasOne()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(bool, linked);
    QFETCH(QString, error);
    if (kind == QLatin1String("device") && !s_privateMounts)
        QSKIP("no mount namespace of our own to put a device in the data folder");
    const QString name = QStringLiteral("nofile-%1").arg(QTest::currentDataTag()).replace(' ', '-');
    const QString data = path(name);
    const QString win = data + QStringLiteral("/win");
    const QString at = win + QLatin1Char('/') + file;
    QVERIFY(GameSet::write(win));
    QFile::remove(at);
    const QString object = linked ? path(name + QStringLiteral("-outside")) : at;
    int socket = -1;
    const auto closeSocket = qScopeGuard([&socket] {
        if (socket >= 0)
            ::close(socket);
    });
    const QByteArray objectPath = QFile::encodeName(object);
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(object));
    } else if (kind == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(objectPath.constData(), 0644), 0);
    } else if (kind == QLatin1String("socket")) {
        socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        QVERIFY(size_t(objectPath.size()) < sizeof(address.sun_path));
        qstrcpy(address.sun_path, objectPath.constData());
        QCOMPARE(::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
    } else {
        QVERIFY(QFile(object).open(QIODevice::WriteOnly));
        QVERIFY2(::mount("/dev/null", objectPath.constData(), nullptr, MS_BIND, nullptr) == 0,
            qPrintable(PrivateMounts::lastError()));
    }
    if (linked)
        QVERIFY(QFile::link(object, at));
    std::optional<PipeWatch> pipe;
    if (kind == QLatin1String("pipe"))
        pipe.emplace(object);

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    LogCapture capture;
    const QString shown = QStringLiteral("Syncing game: %1 (win/%2)").arg(error, file);
    QVERIFY(client.openTorrent(m_withEmptyTorrent, data + QLatin1Char('/')));
    QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(), shown, 5000);
    const qsizetype since = messages.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, 10000);
    for (qsizetype i = since; i < messages.size(); ++i)
        QCOMPARE(messages.at(i).at(0).toString(), shown);
    QVERIFY(success.isEmpty());

    // Closing waits for nothing the fault holds up, and the next session finds the fault again.
    QElapsedTimer closing;
    closing.start();
    client.closeSession();
    const qint64 closed = closing.elapsed();
    qInfo("closed in %lld ms", closed);
    QVERIFY2(closed < 3000, qPrintable(QString::number(closed)));
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_withEmptyTorrent, data + QLatin1Char('/')));
    QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(), shown, 5000);
    QVERIFY(success.isEmpty());

    // The player puts the right file there.
    if (kind == QLatin1String("device")) {
        PrivateMounts::unmount(at);
        QVERIFY(QFile::remove(at));
    } else if (kind == QLatin1String("folder") && !linked) {
        QVERIFY(QDir().rmdir(at));
    } else {
        QVERIFY(QFile::remove(at));
    }
    if (file == QLatin1String("data/base.pak"))
        QVERIFY(QFile::copy(m_withEmpty + QLatin1Char('/') + file, at));
    QVERIFY(success.wait(20000));
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    QCOMPARE(GameSet::differences(m_withEmpty, win), QStringList());
    if (linked)
        QVERIFY(QFileInfo::exists(object));
    if (pipe)
        QCOMPARE(pipe->readers(), 0);
}

// The engine has checked most of the data, up to a folder where the torrent's last file should be,
// when a file it found good becomes a link to a longer copy outside. The player then puts the
// last file right and deletes the link: the data counts as complete only with that file fetched
// again, as released.
void tst_TorrentClient::faultFoundAfterTheCheckMakesItCheckAgain()
{
    const QString torrent = path(QStringLiteral("recheck.torrent"));
    QVERIFY(GameSet::makeTorrentOfFiles(m_original,
        { QStringLiteral("game.exe"), QStringLiteral("readme.txt"), QStringLiteral("data/maps/level1.map"),
            QStringLiteral("data/maps/level2.map"), QStringLiteral("data/base.pak") },
        torrent));
    const QString win = path(QStringLiteral("recheck/win"));
    QVERIFY(GameSet::write(win));
    const QString last = win + QStringLiteral("/data/base.pak");
    QVERIFY(QFile::remove(last));
    QVERIFY(QDir().mkpath(last));

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy progress(&client, &TorrentClient::progress);
    QStringList differencesAtCompletion;
    connect(&client, &TorrentClient::success, &client, [&] {
        differencesAtCompletion = GameSet::differences(m_original, win) << QStringLiteral("reported");
    });
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(torrent, QFileInfo(win).path() + QLatin1Char('/')));
    QTRY_VERIFY_WITH_TIMEOUT(
        messages.last().at(0).toString().endsWith(QLatin1String(" (win/data/base.pak)")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(progress.last().at(0).toInt() > 4000, 10000);

    const QString linked = win + QStringLiteral("/data/maps/level1.map");
    const QString outside = path(QStringLiteral("recheck-level1.map"));
    QVERIFY(QFile::rename(linked, outside));
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::Append) && file.write(QByteArray(5000, 'x')) == 5000);
    }
    QVERIFY(QFile::link(outside, linked));
    QTRY_VERIFY_WITH_TIMEOUT(
        capture.lines().contains(
            QStringLiteral("TorrentClient::fitFiles() unable to cut \"%1\" to 716801 bytes: Too many levels "
                           "of symbolic links")
                .arg(linked)),
        10000);

    QVERIFY(QDir().rmdir(last));
    QVERIFY(QFile::copy(m_original + QStringLiteral("/data/base.pak"), last));
    QVERIFY(QFile::remove(linked));
    // Checked again: everything but the deleted file is there, and a peer brings that.
    QTRY_VERIFY_WITH_TIMEOUT(!differencesAtCompletion.isEmpty()
            || messages.last().at(0).toString().startsWith(QLatin1String("Syncing game: downloading\n")),
        10000);
    Seeder seeder;
    QVERIFY(seeder.addTorrent(torrent, QFileInfo(m_original).path()));
    for (int tries = 0; differencesAtCompletion.isEmpty() && tries < 100; ++tries) {
        seeder.connectTo(56881);
        QTest::qWait(300);
    }
    QCOMPARE(differencesAtCompletion, QStringList { QStringLiteral("reported") });
}

QString tst_TorrentClient::dataWithLinkedLongFile(const QString &name) const
{
    const QString data = path(name);
    const QString linked = data + QStringLiteral("/win/data/maps/level1.map");
    const QString outside = path(name + QStringLiteral("-outside.map"));
    if (!GameSet::write(data + QStringLiteral("/win")) || !QFile::rename(linked, outside)
        || !QFile::link(outside, linked))
        return QString();
    QFile file(outside);
    return file.open(QIODevice::Append) && file.write(QByteArray(5000, 'x')) == 5000 ? data : QString();
}

// A fault that lasts: each wait between two tries is twice the one before, until the longest.
void tst_TorrentClient::triesBackOffUpToTheLongestWait()
{
    const QString data = dataWithLinkedLongFile(QStringLiteral("longest-wait"));
    QVERIFY(!data.isEmpty());
    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    client.setMaxRetryWait(std::chrono::seconds(2));
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    // Waits of 1, 2 and 4 ticks, then 4 from then on.
    QTRY_COMPARE_WITH_TIMEOUT(tryTicks(capture.lines(), 20), QList<int>({ 1, 3, 7, 11, 15, 19 }), 20000);
}

// The shipped waits: the first try comes ten ticks, 5 s, after the fault was found as the torrent
// was opened. Opening it again starts from the first wait, however long the waits have grown.
void tst_TorrentClient::shippedFirstWaitAndOpenAgain()
{
    const QString data = dataWithLinkedLongFile(QStringLiteral("shipped-wait"));
    QVERIFY(!data.isEmpty());
    TorrentClient client(nullptr);
    QVERIFY(client.openSession());
    LogCapture capture;
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QTRY_COMPARE_WITH_TIMEOUT(tryTicks(capture.lines(), 10), QList<int> { 10 }, 15000);

    // The next wait would be 10 s.
    capture.clear();
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QTRY_COMPARE_WITH_TIMEOUT(tryTicks(capture.lines(), 10), QList<int> { 10 }, 15000);
}

void tst_TorrentClient::debugReport()
{
    TorrentClient client(nullptr);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    const QString session
        = QStringLiteral("Session:\n") + rule + QStringLiteral("uTP Connections: 0\nDWQ: 0\nRWQ: 0\n\n");
    const QString payloads = QStringLiteral("Payloads:\n") + rule;
    QCOMPARE(client.getDebug(), hostBlock() + session + payloads);

    // One complete torrent.
    const QString data = path(QStringLiteral("report"));
    QVERIFY(GameSet::write(data + QStringLiteral("/win")));
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QVERIFY(success.wait(20000));
    const QString complete
        = QStringLiteral("win\n---------------------------\nSize:4175419\nState:[45]\nDL rate:\\d+\n"
                         "UL rate:\\d+\nSeeds:0\nPeers:0\nProgress:1\nError:\n");
    QString report = client.getDebug();
    QVERIFY2(report.startsWith(hostBlock() + session + payloads), qPrintable(report));
    QVERIFY2(QRegularExpression(QStringLiteral("^") + complete + QStringLiteral("$"))
                 .match(report.mid(hostBlock().size() + session.size() + payloads.size()))
                 .hasMatch(),
        qPrintable(report));

    // A torrent above 4 GiB with a name beyond ASCII, of which no data exists, takes the first
    // one's place: the session holds one torrent at a time.
    const QString large = path(QStringLiteral("large.torrent"));
    const qint64 size = (qint64(5) << 30) + 3;
    QVERIFY(GameSet::makeUnhashedTorrent(large, QStringLiteral("Spiel-\u00e4"),
        { { QStringLiteral("a.bin"), size - 10 }, { QStringLiteral("b.txt"), 10 } }));
    QVERIFY(client.openTorrent(large, path(QStringLiteral("largedata/"))));
    const QString block
        = QStringLiteral("Spiel-\u00e4\n---------------------------\nSize:5368709123\nState:[137]\n"
                         "DL rate:0\nUL rate:0\nSeeds:0\nPeers:0\nProgress:0\nError:\n");
    report = client.getDebug();
    QVERIFY2(report.startsWith(hostBlock() + session + payloads), qPrintable(report));
    QVERIFY2(QRegularExpression(QStringLiteral("^") + block + QStringLiteral("$"))
                 .match(report.mid(hostBlock().size() + session.size() + payloads.size()))
                 .hasMatch(),
        qPrintable(report));
}

int main(int argc, char **argv)
{
    // Before any thread starts, so that the engine's threads see the test's mounts.
    s_privateMounts = PrivateMounts::enter();
    QCoreApplication app(argc, argv);
    tst_TorrentClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_torrentclient.moc"
