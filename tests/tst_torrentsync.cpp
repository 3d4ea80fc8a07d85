#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "gameset.h"
#include "logcapture.h"
#include "seeder.h"
#include "torrentclient.h"
#include "tracker.h"

// Synchronisation of real game data with real peers on 127.0.0.1: downloads, checks, repairs, a
// disk error that lasts, the seeding switch, a close in the middle of a download and another
// BitTorrent client.
class tst_TorrentSync : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadToCompletion();
    void completeDataIsOnlyChecked();
    void missingAndDamagedDataIsRepaired();
    void mendedLinkIsFetched_data();
    void mendedLinkIsFetched();
    void fileGoneWhileItDownloads_data();
    void fileGoneWhileItDownloads();
    void lastingDiskErrorBacksOff();
    void waitsStartAgainOnceTheDataMovesOn();
    void seedingSwitch();
    void seedingOffWaitsForTheTracker_data();
    void seedingOffWaitsForTheTracker();
    void closeMidDownloadReleasesFolder();
    void downloadFromAria2();

private:
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // A seeder of the original set that has announced itself to the tracker.
    std::unique_ptr<Seeder> startSeeder(const QString &win = QString());
    // Waits until the tracker has an announce from port with event (any event when null), among
    // its announces from index since on; returns its index, or -1.
    int waitForAnnounce(quint16 port, const QByteArray &event, int timeout, int since = 0);
    // The tracker's announces from index since on, as "port event" lines, for failure messages.
    QByteArray announcesSince(int since) const;

    QTemporaryDir m_dir;
    QString m_original; // the released game set: <dir>/release/win
    QString m_torrent;
    std::unique_ptr<Tracker> m_tracker;
    std::unique_ptr<LogCapture> m_log;
};

void tst_TorrentSync::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_torrentsync"));
    QVERIFY(m_dir.isValid());
    m_tracker = std::make_unique<Tracker>();
    QVERIFY(m_tracker->listen());
    m_original = path(QStringLiteral("release/win"));
    QVERIFY(GameSet::write(m_original));
    m_torrent = path(QStringLiteral("game.torrent"));
    QString error;
    QVERIFY2(
        GameSet::makeTorrent(m_original, m_torrent, m_tracker->announceUrl(), QString(), 32 * 1024, &error),
        qPrintable(error));
}

void tst_TorrentSync::init()
{
    QSettings().clear();
    // Peers of earlier cases are gone without telling the tracker.
    m_tracker->reset();
    m_log = std::make_unique<LogCapture>();
}

void tst_TorrentSync::cleanup()
{
    // Only error alerts reach the log; the additions and statistics the engine sends anyway do not.
    const QStringList alerts = m_log->linesStartingWith(QStringLiteral("TorrentClient::timerLog():"));
    for (const QString &line : alerts)
        QVERIFY2(!line.contains(QLatin1String("added torrent")), qPrintable(line));
    m_log.reset();
}

std::unique_ptr<Seeder> tst_TorrentSync::startSeeder(const QString &win)
{
    auto seeder = std::make_unique<Seeder>();
    if (seeder->port() == 0
        || !seeder->addTorrent(m_torrent, QFileInfo(win.isEmpty() ? m_original : win).path()))
        return nullptr;
    if (waitForAnnounce(quint16(seeder->port()), QByteArray(), 10000) < 0)
        return nullptr;
    return seeder;
}

int tst_TorrentSync::waitForAnnounce(quint16 port, const QByteArray &event, int timeout, int since)
{
    QElapsedTimer timer;
    timer.start();
    QSignalSpy spy(m_tracker.get(), &Tracker::announced);
    do {
        const QList<Tracker::Announce> announces = m_tracker->announces();
        for (int i = since; i < announces.size(); ++i) {
            if (announces[i].port == port && (event.isNull() || announces[i].event == event))
                return i;
        }
    } while (timer.elapsed() < timeout && spy.wait(int(timeout - timer.elapsed())));
    return -1;
}

QByteArray tst_TorrentSync::announcesSince(int since) const
{
    QByteArray lines;
    const QList<Tracker::Announce> announces = m_tracker->announces();
    for (int i = since; i < announces.size(); ++i)
        lines += QByteArray::number(announces[i].port) + ' ' + announces[i].event + '\n';
    return lines;
}

void tst_TorrentSync::downloadToCompletion()
{
    auto seeder = startSeeder();
    QVERIFY(seeder);
    // Slow enough for several ticks to see the download under way, and for the engine's rate (an
    // average over the last seconds) to come near the limit.
    const int limit = 512 * 1024;
    seeder->setUploadLimit(limit);
    const QString data = path(QStringLiteral("download"));

    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy progress(&client, &TorrentClient::progress);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    QVERIFY(messages.isEmpty());
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("Syncing game files"));
    QVERIFY(success.wait(30000));
    QCOMPARE(success.size(), 1);
    QCOMPARE(success.at(0).at(0).toBool(), true);
    QVERIFY(GameSet::differences(m_original, data + QStringLiteral("/win")).isEmpty());

    // One status text per tick, then the completion text; the progress rises to 10000.
    QVERIFY(messages.size() >= 3);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    QCOMPARE(messages.at(messages.size() - 2).at(0).toString().section(QLatin1Char('\n'), 1),
        QStringLiteral("3MiB of 3MiB speed: ")
            + messages.at(messages.size() - 2).at(0).toString().section(QLatin1String("speed: "), 1));
    const QRegularExpression statusText(
        QStringLiteral("^Syncing game: (checking resume|checking local files|downloading|finished|seeding)\\n"
                       "\\d+(B|KiB|MiB) of 3MiB speed: \\d+(B|KiB|MiB)/s$"));
    bool sawDownloading = false;
    for (int i = 1; i < messages.size() - 1; ++i) {
        const QString text = messages.at(i).at(0).toString();
        QVERIFY2(statusText.match(text).hasMatch(), qPrintable(text));
        sawDownloading = sawDownloading || text.contains(QLatin1String("downloading"));
    }
    QVERIFY(sawDownloading);
    // The speed is the rate at which the data arrives: about the seeder's limit at its height.
    const QRegularExpression speedText(QStringLiteral("speed: (\\d+)(B|KiB|MiB)/s$"));
    qint64 fastest = 0;
    for (int i = 1; i < messages.size() - 1; ++i) {
        const QRegularExpressionMatch speed = speedText.match(messages.at(i).at(0).toString());
        const int shift = int(QStringList({ "B", "KiB", "MiB" }).indexOf(speed.captured(2))) * 10;
        fastest = qMax(fastest, speed.captured(1).toLongLong() << shift);
    }
    QVERIFY2(fastest > limit * 6 / 10 && fastest < limit * 5 / 4, qPrintable(QString::number(fastest)));
    QCOMPARE(progress.size(), messages.size() - 2);
    int previous = 0;
    for (const QList<QVariant> &value : progress) {
        QVERIFY(value.at(0).toInt() >= previous);
        previous = value.at(0).toInt();
    }
    QCOMPARE(previous, 10000);
    QVERIFY(progress.first().at(0).toInt() < 10000);

    // The poll has stopped: no tick follows the completion.
    QVERIFY(!messages.wait(1500));
    // One poll line per tick: paused, session rate, progress.
    const QStringList polls = m_log->linesStartingWith(QStringLiteral("TorrentClient::timerSync() "));
    QCOMPARE(polls.size(), progress.size());
    const QRegularExpression pollLine(
        QStringLiteral("^TorrentClient::timerSync\\(\\) (true|false) \\d+ [0-9.e-]+$"));
    for (const QString &line : polls)
        QVERIFY2(pollLine.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(polls.last().endsWith(QLatin1String(" 1")), qPrintable(polls.last()));

    // With nothing stored, seeding goes on: the engine tells the tracker it completed and never
    // that it stopped, and a new peer gets the whole game from the launcher alone.
    const int completed = waitForAnnounce(56881, "completed", 10000);
    QVERIFY(completed >= 0);
    seeder.reset();
    const QString copy = path(QStringLiteral("fromseeding"));
    Seeder peer(57050);
    QVERIFY(peer.addTorrent(m_torrent, copy));
    peer.connectTo(56881);
    QTRY_VERIFY_WITH_TIMEOUT(peer.isSeeding(), 30000);
    QVERIFY(GameSet::differences(m_original, copy + QStringLiteral("/win")).isEmpty());
    QCOMPARE(waitForAnnounce(56881, "stopped", 1000, completed), -1);
}

void tst_TorrentSync::completeDataIsOnlyChecked()
{
    // No peer anywhere: only the check can make it complete.
    const QString data = path(QStringLiteral("complete"));
    QVERIFY(GameSet::write(data + QStringLiteral("/win")));

    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QVERIFY(success.wait(30000));
    QCOMPARE(success.size(), 1);
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    for (const QList<QVariant> &message : messages)
        QVERIFY(!message.at(0).toString().contains(QLatin1String("downloading")));
    QCOMPARE(messages.at(messages.size() - 2).at(0).toString().section(QLatin1Char('\n'), 1).left(12),
        QStringLiteral("3MiB of 3MiB"));
    QVERIFY(GameSet::differences(m_original, data + QStringLiteral("/win")).isEmpty());
    QVERIFY(!messages.wait(1000));
}

void tst_TorrentSync::missingAndDamagedDataIsRepaired()
{
    const QString data = path(QStringLiteral("damaged"));
    const QString win = data + QStringLiteral("/win");
    QVERIFY(GameSet::write(win));
    QVERIFY(QFile::remove(win + QStringLiteral("/data/maps/level2.map")));
    QVERIFY(QFile::resize(win + QStringLiteral("/game.exe"), 512 * 1024));
    // Emptied, as other clients, crashed copies and installers leave files: the engine's default
    // disk back-end cannot check a file of length 0.
    QVERIFY(QFile::resize(win + QStringLiteral("/data/maps/level1.map"), 0));
    {
        QFile pak(win + QStringLiteral("/data/base.pak"));
        QVERIFY(pak.open(QIODevice::ReadWrite));
        QVERIFY(pak.seek(1024 * 1024));
        QVERIFY(pak.write(QByteArray(100, 'x')) == 100);
    }
    QCOMPARE(GameSet::differences(m_original, win).size(), 4);

    const auto seeder = startSeeder();
    QVERIFY(seeder);
    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QVERIFY(success.wait(30000));
    QVERIFY(GameSet::differences(m_original, win).isEmpty());
    // The emptied file is gone before the engine looks at it: no error on the way, not even for a
    // moment.
    for (const QList<QVariant> &message : std::as_const(messages)) {
        const QString text = message.at(0).toString();
        QVERIFY2(!text.startsWith(QLatin1String("Syncing game: ")) || text.contains(QLatin1Char('\n')),
            qPrintable(text));
    }
    QCOMPARE(m_log->criticalLines(), QStringList());
    // About 1550 KiB were missing or bad out of 4 MiB; only their pieces came over the wire.
    QVERIFY2(seeder->uploadedBytes() > 0, qPrintable(QString::number(seeder->uploadedBytes())));
    QVERIFY2(seeder->uploadedBytes() < 2000 * 1024, qPrintable(QString::number(seeder->uploadedBytes())));
}

void tst_TorrentSync::mendedLinkIsFetched_data()
{
    QTest::addColumn<bool>("hard"); // else a symbolic link
    QTest::addColumn<QString>("error");
    const QString longer = QStringLiteral("A link to a longer file, which the launcher will not cut");
    QTest::newRow("a symbolic link") << false << longer;
    QTest::newRow("a hard link") << true << longer;
}

// Complete data but one file, which is a link to a longer copy outside the data folder: the
// launcher cuts nothing through it and shows the fault. The player deletes the link so that the
// file is fetched again: the data counts as complete only once the file is there, as released.
void tst_TorrentSync::mendedLinkIsFetched()
{
    QFETCH(bool, hard);
    QFETCH(QString, error);
    const QString name = hard ? QStringLiteral("hardlinked") : QStringLiteral("symlinked");
    const QString win = path(name + QStringLiteral("/win"));
    QVERIFY(GameSet::write(win));
    const QString linked = win + QStringLiteral("/data/maps/level1.map");
    const QString outside = path(name + QStringLiteral("-level1.map"));
    QVERIFY(QFile::rename(linked, outside));
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::Append) && file.write(QByteArray(5000, 'x')) == 5000);
    }
    if (hard)
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(linked).constData()), 0);
    else
        QVERIFY(QFile::link(outside, linked));
    const QByteArray before = [&outside] {
        QFile file(outside);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    const auto seeder = startSeeder();
    QVERIFY(seeder);

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QStringList differencesAtCompletion;
    connect(&client, &TorrentClient::success, &client, [&] {
        differencesAtCompletion = GameSet::differences(m_original, win) << QStringLiteral("reported");
    });
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, QFileInfo(win).path() + QLatin1Char('/')));
    const QString shown = QStringLiteral("Syncing game: %1 (win/data/maps/level1.map)").arg(error);
    QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(), shown, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, 10000);
    QVERIFY(differencesAtCompletion.isEmpty());

    QVERIFY(QFile::remove(linked));
    QTRY_VERIFY_WITH_TIMEOUT(!differencesAtCompletion.isEmpty(), 30000);
    QCOMPARE(differencesAtCompletion, QStringList { QStringLiteral("reported") });
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    QFile file(outside);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
}

void tst_TorrentSync::fileGoneWhileItDownloads_data()
{
    // What is put in the file's place: "nothing", "folder" or "copy". When the file goes: once its
    // first bytes are on disk ("written"), a second after that ("seen"), or as soon as the engine
    // has made it, before the launcher has looked at the data again ("made").
    QTest::addColumn<QString>("put");
    QTest::addColumn<QString>("when");
    QTest::newRow("deleted") << "nothing"
                             << "written";
    QTest::newRow("a folder in its place") << "folder"
                                           << "written";
    // The same size, other bytes: as the file looks once the engine, which keeps only so many files
    // open, has closed the one deleted and made it anew.
    QTest::newRow("a wrong copy of the right size in its place") << "copy"
                                                                 << "seen";
    QTest::newRow("a wrong copy of the right size as soon as the engine made the file") << "copy"
                                                                                        << "made";
}

// A cleaner, an antivirus or the player removes a file while the engine writes it. The engine
// goes on writing into the file it holds open; the data counts as complete only once the file lies
// at its path again, as released. A folder put in its place is shown until the player removes it.
void tst_TorrentSync::fileGoneWhileItDownloads()
{
    QFETCH(QString, put);
    QFETCH(QString, when);
    const bool folder = put == QLatin1String("folder");
    auto seeder = startSeeder();
    QVERIFY(seeder);
    // Slow enough for the file to go long before the last piece comes.
    seeder->setUploadLimit(512 * 1024);
    const QString win = path(QStringLiteral("gone-%1-%2/win").arg(put, when));
    const QString pak = win + QStringLiteral("/data/base.pak");

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::seconds(1));
    QSignalSpy messages(&client, &TorrentClient::message);
    QStringList differencesAtCompletion;
    connect(&client, &TorrentClient::success, &client, [&] {
        differencesAtCompletion = GameSet::differences(m_original, win) << QStringLiteral("reported");
    });
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, QFileInfo(win).path() + QLatin1Char('/')));
    // Its first bytes are on disk: the file takes room.
    const auto written = [&pak] {
        struct stat status
        {
        };
        return ::stat(QFile::encodeName(pak).constData(), &status) == 0 && status.st_blocks > 0;
    };
    if (when == QLatin1String("made")) {
        // Nothing comes until the download is under way; then the launcher's status poll, which
        // runs on this thread, waits without an event loop while the engine makes the file.
        seeder->setUploadLimit(1);
        QTRY_VERIFY_WITH_TIMEOUT(
            !messages.isEmpty() && messages.last().at(0).toString().contains(QLatin1String("downloading")),
            20000);
        QVERIFY(!QFileInfo::exists(pak));
        seeder->setUploadLimit(512 * 1024);
        // The tracker answers on this thread too: the seeder reaches the launcher by itself.
        seeder->connectTo(56881);
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(pak) && waited.elapsed() < 20000)
            QThread::usleep(200);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
        if (when == QLatin1String("seen"))
            QTest::qWait(1000);
    }
    QVERIFY(QFile::remove(pak));
    if (put == QLatin1String("copy")) {
        const qint64 size = QFileInfo(m_original + QStringLiteral("/data/base.pak")).size();
        QFile copy(pak);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(QByteArray(size, 'w')) == size);
    }
    if (folder) {
        QVERIFY(QDir().mkpath(pak));
        QTRY_COMPARE_WITH_TIMEOUT(messages.last().at(0).toString(),
            QStringLiteral("Syncing game: Is a directory (win/data/base.pak)"), 30000);
        QVERIFY(differencesAtCompletion.isEmpty());
        QVERIFY(QDir().rmdir(pak));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!differencesAtCompletion.isEmpty(), 30000);
    QCOMPARE(differencesAtCompletion, QStringList { QStringLiteral("reported") });
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
}

// A folder where a file of the release should be, in a new install: the engine stops the torrent
// when it meets it. The wait before a try to go on doubles with every try, each try has the engine
// meet the fault afresh, and tells the tracker "started" once at most: a try checks the data before
// the torrent starts, so while the fault lasts the tracker hears nothing.
void tst_TorrentSync::lastingDiskErrorBacksOff()
{
    const QString data = path(QStringLiteral("lasting"));
    QVERIFY(QDir().mkpath(data + QStringLiteral("/win/data/base.pak")));
    const auto seeder = startSeeder();
    QVERIFY(seeder);

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::seconds(1));
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    // When the error was first shown and each try to go on was seen (at the status tick after
    // it), in ms.
    const QString tryLine = QStringLiteral("TorrentClient::timerSync() trying again");
    qint64 shown = -1;
    QList<qint64> tries;
    QElapsedTimer clock;
    clock.start();
    connect(&client, &TorrentClient::message, &client, [&](const QString &text) {
        if (shown < 0 && text.endsWith(QLatin1String("(win/data/base.pak)")))
            shown = clock.elapsed();
        while (tries.size() < m_log->lines().count(tryLine))
            tries << clock.elapsed();
    });
    const int since = m_tracker->announces().size();
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    QTRY_VERIFY_WITH_TIMEOUT(tries.size() >= 2, 20000);
    // Long enough for the last try's announces to arrive.
    QTest::qWait(1000);

    QVERIFY(shown >= 0);
    const qint64 firstWait = tries.at(0) - shown;
    const qint64 secondWait = tries.at(1) - tries.at(0);
    QVERIFY2(secondWait >= firstWait * 3 / 2,
        qPrintable(QStringLiteral("tries %1 ms after the error, then %2 ms after that")
                       .arg(firstWait)
                       .arg(secondWait)));
    int started = 0;
    const QList<Tracker::Announce> announces = m_tracker->announces();
    for (int i = since; i < announces.size(); ++i)
        started += announces[i].port == 56881 && announces[i].event == "started" ? 1 : 0;
    QVERIFY2(started <= tries.size(),
        qPrintable(QStringLiteral("%1 tries, announces:\n").arg(tries.size()) + announcesSince(since)));
    // The engine's own report of the fault comes again after every try.
    int unmet = 0;
    bool waiting = false;
    for (const QString &line : m_log->lines()) {
        if (line == tryLine) {
            unmet += waiting ? 1 : 0;
            waiting = true;
        } else if (line.startsWith(QLatin1String("TorrentClient::timerLog(): win "))
            && line.contains(QLatin1String("/win/data/base.pak) error: "))) {
            waiting = false;
        }
    }
    QVERIFY2(unmet == 0 && !waiting, qPrintable(m_log->lines().join(QLatin1Char('\n'))));
    QVERIFY(success.isEmpty());
}

// A fault that lasts long enough for the waits to grow, its mend, and progress: the next fault is
// tried again after the first wait, not after the wait the first fault had grown to.
void tst_TorrentSync::waitsStartAgainOnceTheDataMovesOn()
{
    // The first fault: a file that is a link to a longer copy outside. The second: a folder put
    // where a missing file will be written, found only once a peer sends its data.
    const QString win = path(QStringLiteral("twofaults/win"));
    QVERIFY(GameSet::write(win));
    const QString readme = win + QStringLiteral("/readme.txt");
    const QString outside = path(QStringLiteral("twofaults-readme.txt"));
    QVERIFY(QFile::rename(readme, outside));
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
    }
    QVERIFY(QFile::link(outside, readme));
    const QString missing = win + QStringLiteral("/data/maps/level2.map");
    QVERIFY(QFile::remove(missing));

    TorrentClient client(nullptr);
    client.setFirstRetryWait(std::chrono::milliseconds(500));
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, QFileInfo(win).path() + QLatin1Char('/')));
    // Tries on the 1st, 3rd and 7th tick; the next wait is 8 ticks.
    const QString tryLine = QStringLiteral("TorrentClient::timerSync() trying again");
    QTRY_VERIFY_WITH_TIMEOUT(m_log->lines().count(tryLine) >= 3, 10000);
    QVERIFY(QFile::remove(readme));
    QVERIFY(QFile::copy(m_original + QStringLiteral("/readme.txt"), readme));
    // Mended at the next try, and checked: everything but the missing file is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        messages.last().at(0).toString().startsWith(QLatin1String("Syncing game: downloading\n")), 10000);
    QVERIFY(!messages.last().at(0).toString().startsWith(QLatin1String("Syncing game: downloading\n0B ")));

    QVERIFY(QDir().mkpath(missing));
    const qsizetype from = m_log->lines().size();
    const auto seeder = startSeeder();
    QVERIFY(seeder);
    seeder->connectTo(56881);
    // Status ticks from the one that first met the second fault to the try after it; -1 until then.
    const QString errorLine
        = QStringLiteral("TorrentClient::timerSync() error Is a directory (win/data/maps/level2.map)");
    const QRegularExpression pollLine(QStringLiteral("^TorrentClient::timerSync\\(\\) (true|false) "));
    const auto ticksToTry = [&] {
        const QStringList lines = m_log->lines().mid(from);
        int ticks = 0;
        for (qsizetype i = lines.indexOf(errorLine); i >= 0 && i < lines.size(); ++i) {
            if (lines[i] == tryLine)
                return ticks;
            ticks += pollLine.match(lines[i]).hasMatch() ? 1 : 0;
        }
        return -1;
    };
    // The first wait, one tick: the try comes on the very tick that meets the fault.
    QTRY_VERIFY_WITH_TIMEOUT(ticksToTry() >= 0, 30000);
    QCOMPARE(ticksToTry(), 0);

    // The player mends it; a new peer brings the rest.
    QVERIFY(QDir().rmdir(missing));
    const auto another = startSeeder();
    QVERIFY(another);
    for (int tries = 0; success.isEmpty() && tries < 100; ++tries) {
        another->connectTo(56881);
        success.wait(300);
    }
    QVERIFY(!success.isEmpty());
    QVERIFY(GameSet::differences(m_original, win).isEmpty());
}

void tst_TorrentSync::seedingSwitch()
{
    QSettings().setValue(QStringLiteral("bt/seed_enabled"), false);
    const QString data = path(QStringLiteral("seeding"));
    const int start = m_tracker->announces().size();
    TorrentClient client(nullptr);
    QSignalSpy messages(&client, &TorrentClient::message);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    {
        const auto seeder = startSeeder();
        QVERIFY(seeder);
        QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
        QVERIFY(success.wait(30000));
    }
    QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Game Syncronized"));
    // Paused at completion: the engine tells the tracker it stopped, and since the torrent is no
    // longer under the engine's queue, nothing starts it again.
    // The tracker runs on this thread, so the previous case's stop may only arrive now.
    const int completed = waitForAnnounce(56881, "completed", 10000, start);
    QVERIFY2(completed >= 0, announcesSince(start).constData());
    QVERIFY2(waitForAnnounce(56881, "stopped", 10000, completed) >= 0, announcesSince(start).constData());
    const int since = m_tracker->announces().size();
    QVERIFY(waitForAnnounce(56881, QByteArray(), 4000, since) < 0);

    // A peer that wants the data gets nothing while seeding is off...
    const QString copy = path(QStringLiteral("fromlauncher"));
    // On a port of its own: the launcher remembers the first seeder's address as a seed.
    Seeder peer(57050);
    QVERIFY(peer.addTorrent(m_torrent, copy));
    peer.connectTo(56881);
    QVERIFY(waitForAnnounce(56881, QByteArray(), 1500, since) < 0);
    QCOMPARE(peer.progress(), 0.0f);

    // ...and all of it once the player switches seeding on again.
    QSettings().setValue(QStringLiteral("bt/seed_enabled"), true);
    client.applySettings();
    QVERIFY(waitForAnnounce(56881, "started", 10000, since) >= 0);
    peer.connectTo(56881);
    QTRY_VERIFY_WITH_TIMEOUT(peer.isSeeding(), 30000);
    QVERIFY(GameSet::differences(m_original, copy + QStringLiteral("/win")).isEmpty());
    QCOMPARE(success.size(), 1);
}

void tst_TorrentSync::seedingOffWaitsForTheTracker_data()
{
    QTest::addColumn<QByteArray>("held");
    // What the tracker may hear from the launcher, in order.
    QTest::addColumn<QByteArrayList>("heard");
    // The download ends before the tracker has answered the first announce; the engine tells it
    // of the completion once the answer is in, or at its next regular announce.
    QTest::newRow("first answer late")
        << QByteArray("started") << QByteArrayList { "started stopped", "started completed stopped" };
    QTest::newRow("completion answered late")
        << QByteArray("completed") << QByteArrayList { "started completed stopped" };
}

// A tracker under load answers late. A pause while it has yet to answer leaves it believing the
// launcher still takes part: the last it hears must be "stopped".
void tst_TorrentSync::seedingOffWaitsForTheTracker()
{
    QFETCH(QByteArray, held);
    QFETCH(QByteArrayList, heard);
    QSettings().setValue(QStringLiteral("bt/seed_enabled"), false);
    const QString data = path(QStringLiteral("late-") + QString::fromLatin1(held));
    TorrentClient client(nullptr);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    const auto seeder = startSeeder();
    QVERIFY(seeder);
    const int start = m_tracker->announces().size();
    m_tracker->holdNextAnswer(56881, held, 2500);
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    // Until the tracker's answer names the seeder, the seeder calls the launcher.
    for (int tries = 0; success.isEmpty() && tries < 100; ++tries) {
        seeder->connectTo(56881);
        success.wait(100);
    }
    QVERIFY(!success.isEmpty() || success.wait(30000));
    const int stopped = waitForAnnounce(56881, "stopped", 10000, start);
    QVERIFY2(stopped >= 0, announcesSince(start).constData());
    QVERIFY2(waitForAnnounce(56881, QByteArray(), 3000, stopped + 1) < 0, announcesSince(start).constData());
    // From the launcher's first announce on: the previous case's stop may arrive late.
    QByteArrayList events;
    for (const Tracker::Announce &announce : m_tracker->announces().mid(start)) {
        if (announce.port == 56881 && (!events.isEmpty() || announce.event == "started"))
            events << announce.event;
    }
    QVERIFY2(heard.contains(events.join(' ')), events.join(' ').constData());
    QVERIFY(GameSet::differences(m_original, data + QStringLiteral("/win")).isEmpty());
}

void tst_TorrentSync::closeMidDownloadReleasesFolder()
{
    // A peer that lacks the game's executable: the download stops part-way with files open.
    const QString partial = path(QStringLiteral("partial/win"));
    QVERIFY(GameSet::write(partial));
    QVERIFY(QFile::remove(partial + QStringLiteral("/game.exe")));
    auto seeder = startSeeder(partial);
    QVERIFY(seeder);
    const QString data = path(QStringLiteral("moving"));

    TorrentClient client(nullptr);
    QSignalSpy progress(&client, &TorrentClient::progress);
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    // Right after a session that seeded, the engine may hold back the first announce of the next
    // one for a minute; the seeder does not wait for it.
    seeder->connectTo(56881);
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() > 5000, 20000);
    QVERIFY(progress.last().at(0).toInt() < 10000);

    client.closeSession();
    const QString moved = path(QStringLiteral("moved"));
    QVERIFY(QDir().rename(data, moved));
    QVERIFY(!QFileInfo::exists(data));

    // A new session starts empty and finishes the download in the new place.
    QVERIFY(client.openSession());
    QVERIFY(client.getDebug().endsWith(QLatin1String("Payloads:\n===========================\n")));
    seeder.reset();
    m_tracker->reset();
    seeder = startSeeder();
    QVERIFY(seeder);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openTorrent(m_torrent, moved + QLatin1Char('/')));
    seeder->connectTo(56881);
    QVERIFY(success.wait(30000));
    QVERIFY(GameSet::differences(m_original, moved + QStringLiteral("/win")).isEmpty());
    QVERIFY(!QFileInfo::exists(data));
}

void tst_TorrentSync::downloadFromAria2()
{
    // aria2 speaks TCP only; the engine falls back to it after trying uTP.
    const quint16 ariaPort = 57190;
    QProcess aria;
    aria.setProcessChannelMode(QProcess::MergedChannels);
    aria.start(QStringLiteral("aria2c"),
        { QStringLiteral("--dir=") + QFileInfo(m_original).path(), QStringLiteral("--seed-ratio=0.0"),
            QStringLiteral("--check-integrity=true"), QStringLiteral("--listen-port=%1").arg(ariaPort),
            QStringLiteral("--enable-dht=false"), QStringLiteral("--enable-dht6=false"),
            QStringLiteral("--bt-enable-lpd=false"), QStringLiteral("--enable-peer-exchange=false"),
            QStringLiteral("--file-allocation=none"), QStringLiteral("--auto-save-interval=0"),
            QStringLiteral("--summary-interval=0"), QStringLiteral("--console-log-level=warn"), m_torrent });
    QVERIFY2(aria.waitForStarted(), qPrintable(aria.errorString()));
    const bool announced = waitForAnnounce(ariaPort, QByteArray(), 20000) >= 0;
    if (!announced)
        aria.kill();
    QVERIFY2(announced, aria.readAll().constData());

    const QString data = path(QStringLiteral("fromaria"));
    TorrentClient client(nullptr);
    QSignalSpy success(&client, &TorrentClient::success);
    QVERIFY(client.openSession());
    QVERIFY(client.openTorrent(m_torrent, data + QLatin1Char('/')));
    const bool done = success.wait(40000);
    aria.kill();
    aria.waitForFinished();
    QVERIFY2(done, aria.readAll().constData());
    QVERIFY(GameSet::differences(m_original, data + QStringLiteral("/win")).isEmpty());
}

QTEST_GUILESS_MAIN(tst_TorrentSync)
#include "tst_torrentsync.moc"
