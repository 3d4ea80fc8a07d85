/*
 * Runs the start-up driver as a separate process inside throwaway installations and checks what it
 * prints and what it leaves on disk. Installation builds an app folder holding a copy of the
 * driver, an optional game.cfg and an optional plugins folder, beside a home of its own.
 * environment points HOME and the XDG config and data folders into that home and selects the
 * offscreen platform. run starts the driver with --start-up-only, optionally altering the child
 * before it executes, and gathers the exit code and both output streams into a Run, whose value
 * looks up "key value" lines. httpsUpdateServer and runToTheCloseButton run the whole launcher
 * instead and wait with the event loop running, because their HttpServer lives on the test thread.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QLibraryInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "httpserver.h"
#include "testcertificates.h"

namespace {
// Default configuration for tests that give none: a name and an update channel on the local host.
const QString kGameConfig = QStringLiteral("[global]\nname=Zandor\nchannel=http://127.0.0.1:1/\n");

// A temporary installation of the start-up driver: the executable, its game_config folder and a
// home of its own, so each run meets a fresh settings store and data location.
class Installation
{
public:
    // A null gameConfig writes no game.cfg at all, while an empty but non-null string would still
    // write an empty file; executableName renames the copy, which the missing-name test relies on.
    explicit Installation(const QString &gameConfig = kGameConfig, bool withPlugins = false,
        const QString &executableName = QStringLiteral("launcher"))
        : m_executableName(executableName)
    {
        // The app folder is built from the canonical temporary path, so these strings can be
        // compared verbatim with the resolved paths the driver prints.
        const QString app = appDir();
        QDir().mkpath(app);
        QFile::copy(QStringLiteral(STARTUP_DRIVER), executable());
        if (!gameConfig.isNull())
            write(app + QStringLiteral("/game_config/game.cfg"), gameConfig.toUtf8());
        if (withPlugins)
            QDir().mkpath(app + QStringLiteral("/plugins"));
    }

    // Every path getter below starts from the canonical folder; only root() keeps the path as
    // QTemporaryDir gave it.
    QString appDir() const { return QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/app"); }
    QString executable() const { return appDir() + QLatin1Char('/') + m_executableName; }
    QString home() const { return QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/home"); }
    QString configHome() const { return home() + QStringLiteral("/.config"); }
    QString dataHome() const { return home() + QStringLiteral("/.local/share"); }
    // The organisation's folder: the data location's parent, where a legacy "Launcher" lives.
    QString dataRoot() const { return dataHome() + QStringLiteral("/Kelvane"); }
    // The INI file QSettings uses under XDG_CONFIG_HOME: the organisation folder, then the
    // application name with ".conf".
    QString settingsFile() const { return configHome() + QStringLiteral("/Kelvane/Zandor.conf"); }
    // Uncanonical, used as the stopping point and last step of the permission walk in
    // fatalStopWithoutReadableConfiguration.
    QString root() const { return m_dir.path(); }

    // Creates any missing parent folders first and opens with WriteOnly, so an existing file is
    // truncated; migrationRunsOnce depends on that to replace a legacy file between runs.
    static void write(const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }

private:
    // Removed with all its contents when the Installation goes out of scope, so each test function
    // gets a fresh tree.
    QTemporaryDir m_dir;
    QString m_executableName;
};

// exitCode stays -1, with out and err empty, when the driver did not finish within 30 seconds or
// did not exit normally.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;

    // The value of the driver's output line that starts with key.
    QString value(const QString &key) const
    {
        // The first line made of key and a space wins: with key "image close", the line "image
        // close 32x33" yields "32x33". A key never printed gives a null QString, which isEmpty
        // treats as absent.
        for (const QString &line : out.split(QLatin1Char('\n')))
            if (line.startsWith(key + QLatin1Char(' ')))
                return line.mid(key.size() + 1);
        return QString();
    }
};

// QStandardPaths and QSettings resolve their locations from these variables, so everything the
// driver stores lands inside the installation; the offscreen platform lets widget code run with no
// display.
QProcessEnvironment environment(const Installation &install)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), install.home());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), install.configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), install.dataHome());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// inChild runs in the child between fork and exec, so limit and user changes made there reach only
// the driver, never the test process.
Run run(const Installation &install, const std::function<void()> &inChild = {})
{
    QProcess process;
    process.setProcessEnvironment(environment(install));
    if (inChild)
        process.setChildProcessModifier(inChild);
    // With --start-up-only the tests expect the driver to finish on its own, with exit code 0 or
    // 1, and no quit command is sent.
    process.start(install.executable(), { QStringLiteral("--start-up-only") });
    Run result;
    // Both streams are read only after exit; until then QProcess keeps them buffered.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// An unopenable file reads as "<missing>", so a comparison fails with a readable value instead of
// matching an expected empty string.
QString contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fatalStopWithoutReadableConfiguration_data();
    void fatalStopWithoutReadableConfiguration();
    void pathsAndImages();
    void missingGameNameIsNoFailure_data();
    void missingGameNameIsNoFailure();
    void libraryPath_data();
    void libraryPath();
    void httpsUpdateServer_data();
    void httpsUpdateServer();
    void openFilesLimit_data();
    void openFilesLimit();
    void migration_data();
    void migration();
    void migrationRunsOnce();
    void runToTheCloseButton();

private:
    // Declared before m_certificates, so it is constructed first and removed only after the
    // certificates object is gone.
    QTemporaryDir m_certificateFolder;
    TestCertificates m_certificates;
};

void tst_Startup::initTestCase()
{
    // Runs once before every test; all httpsUpdateServer rows share these certificates.
    QVERIFY(m_certificateFolder.isValid());
    QVERIFY(m_certificates.make(m_certificateFolder.path()));
}

void tst_Startup::fatalStopWithoutReadableConfiguration_data()
{
    QTest::addColumn<bool>("present");
    QTest::newRow("no game.cfg") << false;
    QTest::newRow("game.cfg the user may not read") << true;
}

void tst_Startup::fatalStopWithoutReadableConfiguration()
{
    QFETCH(bool, present);
    // A missing file is modelled by the null QString, which makes Installation skip writing
    // game.cfg.
    Installation install(present ? kGameConfig : QString());
    std::function<void()> inChild;
    if (present) {
        const QString config = install.appDir() + QStringLiteral("/game_config/game.cfg");
        // Only write for the owner remains, so a non-root owner can no longer read the file.
        QVERIFY(QFile::setPermissions(config, QFileDevice::WriteOwner));
        if (geteuid() == 0) {
            // Root reads every file, so the launcher runs as nobody, who may enter the folders
            // but not read the file.
            for (QString dir = install.appDir() + QStringLiteral("/game_config");
                 dir.startsWith(install.root()); dir = QFileInfo(dir).path())
                QFile::setPermissions(dir,
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                        | QFileDevice::ReadOther | QFileDevice::ExeOther);
            // The walk above also reached root itself; this resets it without read for others, so
            // the other user can pass through it but not list it.
            QFile::setPermissions(install.root(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                    | QFileDevice::ExeOther);
            // setgid comes before setuid because after giving up root the process could no longer
            // change its group; exit code 99 then fails the comparison with 1.
            inChild = [] {
                if (setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(99);
            };
        }
    }

    const Run result = run(install, inChild);
    // Failure is seen three ways: exit code 1, a message on stderr naming the configuration's full
    // path, and a critical box line.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(
        result.err.contains(QStringLiteral("MainWindow::MainWindow() unable to open configuration \"%1\"")
                                .arg(install.appDir() + QStringLiteral("/game_config/game.cfg"))),
        qPrintable(result.err));
    QCOMPARE(result.value(QStringLiteral("BOX")),
        QStringLiteral("Unable to open game configuration|Unable to open game configuration.|critical|1"));
    QVERIFY(result.value(QStringLiteral("libraryPaths")).isEmpty()); // the sequence stopped there
    // Neither the organisation's data folder nor its settings folder is created when the
    // configuration cannot be read.
    QVERIFY(!QFileInfo::exists(install.dataRoot()));
    QVERIFY(!QFileInfo::exists(install.configHome() + QStringLiteral("/Kelvane")));
}

void tst_Startup::pathsAndImages()
{
    Installation install;
    // The data home is absent beforehand, so the check below proves the driver creates the whole
    // chain of parents.
    QVERIFY(!QFileInfo::exists(install.dataHome()));
    const Run result = run(install);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(!result.out.contains(QStringLiteral("BOX ")), qPrintable(result.out));

    // Every embedded picture opened on the first line of main, at its size.
    QCOMPARE(result.value(QStringLiteral("image attention")), QStringLiteral("40x40"));
    QCOMPARE(result.value(QStringLiteral("image close")), QStringLiteral("32x33"));
    QCOMPARE(result.value(QStringLiteral("image play")), QStringLiteral("32x33"));
    QCOMPARE(result.value(QStringLiteral("image settings")), QStringLiteral("32x33"));
    QCOMPARE(result.value(QStringLiteral("image zandor")), QStringLiteral("350x350"));

    // The data location is the organisation folder plus the application name; the torrent and
    // default game data live inside it.
    const QString dataLocation = install.dataRoot() + QStringLiteral("/Zandor");
    QCOMPARE(result.value(QStringLiteral("applicationName")), QStringLiteral("Zandor"));
    QCOMPARE(
        result.value(QStringLiteral("configFilePath")), install.appDir() + QStringLiteral("/game_config/"));
    QCOMPARE(result.value(QStringLiteral("torrentFilePath")), dataLocation + QStringLiteral("/game.torrent"));
    QCOMPARE(
        result.value(QStringLiteral("defaultGameDataPath")), dataLocation + QStringLiteral("/game_data"));
    QCOMPARE(result.value(QStringLiteral("settingsFile")), install.settingsFile());
    // The data location is made with its missing parents, and the store says it has started.
    QVERIFY(QFileInfo(dataLocation).isDir());
    // A store that did not exist before the run ends with version 2.
    QCOMPARE(
        QSettings(install.settingsFile(), QSettings::IniFormat).value(QStringLiteral("version")).toInt(), 2);
}

// Qt 6 gives an empty application name the executable's name, and offers no way to keep it empty:
// without global/name the settings and the data live under the executable's name, and move when
// it is renamed.
void tst_Startup::missingGameNameIsNoFailure_data()
{
    QTest::addColumn<QString>("executableName");
    QTest::newRow("the launcher as built") << "launcher";
    QTest::newRow("a renamed executable") << "play-zandor";
}

void tst_Startup::missingGameNameIsNoFailure()
{
    QFETCH(QString, executableName);
    // No global/name key: the application name must come from the executable instead.
    Installation install(QStringLiteral("[global]\nchannel=http://127.0.0.1:1/\n"), false, executableName);
    const Run result = run(install);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!result.out.contains(QStringLiteral("BOX ")));
    QVERIFY(!result.err.contains(QStringLiteral("global/name")));

    // The name is the executable's file name, so the "play-zandor" row reports "play-zandor" and
    // stores its settings under that name.
    QCOMPARE(result.value(QStringLiteral("applicationName")), executableName);
    const QString settingsFile
        = install.configHome() + QStringLiteral("/Kelvane/%1.conf").arg(executableName);
    QCOMPARE(result.value(QStringLiteral("settingsFile")), settingsFile);
    QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("version")).toInt(), 2);
    const QString dataLocation = install.dataRoot() + QLatin1Char('/') + executableName;
    QCOMPARE(
        result.value(QStringLiteral("defaultGameDataPath")), dataLocation + QStringLiteral("/game_data"));
    QVERIFY(QFileInfo(dataLocation).isDir());
}

void tst_Startup::libraryPath_data()
{
    QTest::addColumn<bool>("withPlugins");
    QTest::newRow("no plugins folder: the executable's folder") << false;
    QTest::newRow("plugins folder beside the executable") << true;
}

void tst_Startup::libraryPath()
{
    QFETCH(bool, withPlugins);
    // The expected value joins paths with ';': for example the app folder plus "/plugins" when
    // that folder exists, otherwise the app folder alone, then Qt's plugin path.
    Installation install(kGameConfig, withPlugins);
    const Run result = run(install);
    QCOMPARE(result.exitCode, 0);
    // Qt's own plugin folder follows, where its TLS back-ends are.
    QCOMPARE(result.value(QStringLiteral("libraryPaths")),
        install.appDir() + (withPlugins ? QStringLiteral("/plugins") : QString()) + QLatin1Char(';')
            + QLibraryInfo::path(QLibraryInfo::PluginsPath));
}

void tst_Startup::httpsUpdateServer_data()
{
    QTest::addColumn<TestCertificates::Server>("certificate");
    // The three rows come from TestCertificates: one trusted certificate and two kinds the
    // handshake should reject.
    QTest::addColumn<bool>("fresh"); // the check ends with FRESH; otherwise it fails
    QTest::newRow("certificate from the trusted authority") << TestCertificates::Server::Trusted << true;
    QTest::newRow("certificate for another name") << TestCertificates::Server::OtherName << false;
    QTest::newRow("certificate from an unknown authority")
        << TestCertificates::Server::UntrustedIssuer << false;
}

// The whole launcher, start-up sequence included, against an update server on https.
void tst_Startup::httpsUpdateServer()
{
    QFETCH(TestCertificates::Server, certificate);
    QFETCH(bool, fresh);
    // Every request gets status 200 with body "FRESH".
    HttpServer server([](const HttpServer::Request &) { return HttpServer::Response { 200, "FRESH", {} }; });
    server.setTlsConfiguration(m_certificates.serverConfiguration(certificate));
    QVERIFY(server.listen());
    // The channel is the server's own URL, which becomes https once the TLS configuration is set.
    Installation install(QStringLiteral("[global]\nname=Zandor\nchannel=%1\n").arg(server.url().toString()));

    QProcess launcher;
    launcher.setProcessEnvironment(environment(install));
    QString out;
    connect(&launcher, &QProcess::readyReadStandardOutput, this,
        [&] { out += QString::fromUtf8(launcher.readAllStandardOutput()); });
    // --trust hands over the authority file; without --start-up-only the whole launcher runs until
    // told to quit.
    launcher.start(install.executable(), { QStringLiteral("--trust"), m_certificates.authorityFile() });
    // The server lives on this thread: wait with the event loop running.
    QTRY_VERIFY2_WITH_TIMEOUT(out.contains(QStringLiteral("UPDATE ")), qPrintable(out), 30000);
    // Failing rows wait here until the box line appears; fresh rows pass at once because the
    // condition holds through fresh.
    QTRY_VERIFY_WITH_TIMEOUT(out.contains(QStringLiteral("BOX ")) || fresh, 10000);
    launcher.write("quit\n");
    QTRY_COMPARE_WITH_TIMEOUT(launcher.state(), QProcess::NotRunning, 30000);
    const QString err = QString::fromUtf8(launcher.readAllStandardError());

    if (fresh) {
        // A fresh answer prints "UPDATE success false" and shows no box.
        QVERIFY2(out.contains(QStringLiteral("UPDATE success false\n")), qPrintable(out + err));
        QVERIFY2(!out.contains(QStringLiteral("BOX ")), qPrintable(out));
        QCOMPARE(server.requests().size(), 1);
    } else {
        QVERIFY2(out.contains(QStringLiteral("UPDATE error\n")), qPrintable(out + err));
        QVERIFY2(out.contains(QStringLiteral("BOX Unable to check update server|Unable to check update "
                                             "server.\\n\\nCheck network and try again.|critical|")),
            qPrintable(out));
        // A rejected handshake ends before any request is read, so the server records none.
        QCOMPARE(server.requests().size(), 0); // refused at the handshake
    }
    // Both outcomes end with the launcher printing "EXIT 0" after the quit command.
    QVERIFY2(out.contains(QStringLiteral("EXIT 0\n")), qPrintable(out));
    QVERIFY2(!out.contains(QStringLiteral("TRUST failed")), qPrintable(out + err));
}

void tst_Startup::openFilesLimit_data()
{
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<int>("after");
    rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    // rlim_cur may be very large, even unlimited, so it is clamped to INT_MAX before it becomes a
    // test value.
    const int inherited = int(qMin<rlim_t>(limit.rlim_cur, INT_MAX));
    // The log line names 2048 whatever happens; only a lower limit is raised.
    QTest::newRow("inherited limit") << inherited << -1 << qMax(inherited, 2048);
    // A soft limit above the hard one cannot be set in the child, whose setrlimit would fail and
    // exit with 99, so these rows exist only when the hard limit allows them.
    if (limit.rlim_max >= 2048) {
        QTest::newRow("lower limit is raised to 2048") << 1024 << -1 << 2048;
        QTest::newRow("2048 stays") << 2048 << -1 << 2048;
    }
    if (limit.rlim_max >= 20000)
        QTest::newRow("higher limit is never lowered") << 20000 << -1 << 20000;
    // The hard limit of 1000 keeps the driver from reaching 2048; the limit stays 1000 and
    // start-up still ends with exit code 0.
    QTest::newRow("hard limit below 2048 refuses, start-up goes on") << 1000 << 1000 << 1000;
}

void tst_Startup::openFilesLimit()
{
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(int, after);
    Installation install;
    // Lowering the hard limit needs no privilege, so the last row works for any user; only the
    // soft limit is changed when hard is -1.
    const Run result = run(install, [soft, hard] {
        rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = rlim_t(soft);
        if (hard != -1)
            limit.rlim_max = rlim_t(hard);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(99);
    });
    QCOMPARE(result.exitCode, 0);
    // The log line names the soft limit the driver inherited, here the value set in the child.
    QVERIFY2(
        result.err.contains(
            QStringLiteral("Platform initialization: open files limit %1 rising to max 2048\n").arg(soft)),
        qPrintable(result.err));
    // openFiles is the soft limit the driver reports after its attempt to raise it.
    QCOMPARE(result.value(QStringLiteral("openFiles")).toInt(), after);
}

void tst_Startup::migration_data()
{
    // Paths are relative to the organisation's data folder: "Zandor" is the data location,
    // "Launcher" the legacy folder beside it. A file holds its own first path as its contents;
    // "a=b" in the expectations means a exists and holds b.
    QTest::addColumn<QString>("storeBefore");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<bool>("dataPathKept");

    // stored holds only bt/datapath; storedWithVersion adds version 7 under General, which makes
    // the driver treat the store as already migrated.
    const QString stored = QStringLiteral("[bt]\ndatapath=/old/place\n");
    const QString storedWithVersion = QStringLiteral("[General]\nversion=7\n") + stored;

    QTest::newRow("version present: nothing moves, datapath stays")
        << storedWithVersion << QStringList { "Launcher/Morvath/a.bin", "Launcher/Morvath.torrent" }
        << QStringList { "Launcher/Morvath/a.bin", "Launcher/Morvath.torrent", "Zandor/" }
        << QStringList { "Zandor/game_data", "Zandor/game.torrent" } << true;
    QTest::newRow("no version, no Launcher: datapath dropped")
        << stored << QStringList {} << QStringList { "Zandor/" } << QStringList { "Launcher" } << false;
    QTest::newRow("no version, no store at all")
        << QString() << QStringList {} << QStringList { "Zandor/" } << QStringList {} << false;
    // Trace: the legacy folder is renamed to the data location as a whole; inside it the game
    // folder becomes game_data and its torrent becomes game.torrent, while notes.txt keeps its
    // name.
    QTest::newRow("Launcher becomes the new data location")
        << stored
        << QStringList { "Launcher/Morvath/a.bin", "Launcher/Morvath.torrent", "Launcher/notes.txt" }
        << QStringList { "Zandor/game_data/a.bin=Launcher/Morvath/a.bin",
               "Zandor/game.torrent=Launcher/Morvath.torrent", "Zandor/notes.txt=Launcher/notes.txt" }
        << QStringList { "Launcher", "Zandor/Morvath", "Zandor/Morvath.torrent" } << false;
    // When the data location already exists the legacy folder is left alone, yet the renames of
    // the game folder and torrent still run inside the data location.
    QTest::newRow("existing data location: Launcher stays, renames inside still run")
        << stored
        << QStringList { "Zandor/keep.txt", "Zandor/Morvath/b.bin", "Zandor/Morvath.torrent",
               "Launcher/Morvath/a.bin", "Launcher/Morvath.torrent" }
        << QStringList { "Zandor/keep.txt", "Zandor/game_data/b.bin=Zandor/Morvath/b.bin",
               "Zandor/game.torrent=Zandor/Morvath.torrent", "Launcher/Morvath/a.bin",
               "Launcher/Morvath.torrent" }
        << QStringList { "Zandor/Morvath", "Zandor/Morvath.torrent" } << false;
    QTest::newRow("legacy data without Morvath")
        << stored << QStringList { "Launcher/Morvath.torrent" }
        << QStringList { "Zandor/game.torrent=Launcher/Morvath.torrent" }
        << QStringList { "Launcher", "Zandor/game_data" } << false;
    QTest::newRow("legacy data without Morvath.torrent")
        << stored << QStringList { "Launcher/Morvath/a.bin" }
        << QStringList { "Zandor/game_data/a.bin=Launcher/Morvath/a.bin" }
        << QStringList { "Launcher", "Zandor/game.torrent" } << false;
    // Neither rename runs over an existing target: game.torrent still holds its own path, and the
    // old folder's file does not appear in game_data.
    QTest::newRow("targets already present: no rename overwrites")
        << stored
        << QStringList { "Zandor/game_data/new.bin", "Zandor/game.torrent", "Zandor/Morvath/old.bin",
               "Zandor/Morvath.torrent", "Launcher/x.txt" }
        << QStringList { "Zandor/game_data/new.bin", "Zandor/game.torrent=Zandor/game.torrent",
               "Zandor/Morvath/old.bin", "Zandor/Morvath.torrent", "Launcher/x.txt" }
        << QStringList { "Zandor/game_data/old.bin" } << false;
}

void tst_Startup::migration()
{
    QFETCH(QString, storeBefore);
    QFETCH(QStringList, before);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(bool, dataPathKept);

    Installation install;
    // A null storeBefore means no settings file exists before the run.
    if (!storeBefore.isNull())
        Installation::write(install.settingsFile(), storeBefore.toUtf8());
    for (const QString &path : before) {
        // Entries ending in '/' become empty folders; any other entry becomes a file holding its
        // own path, so later checks can tell where a file came from.
        if (path.endsWith(QLatin1Char('/')))
            QDir().mkpath(install.dataRoot() + QLatin1Char('/') + path);
        else
            Installation::write(install.dataRoot() + QLatin1Char('/') + path, path.toUtf8());
    }

    const Run result = run(install);
    QCOMPARE(result.exitCode, 0);

    for (const QString &expected : present) {
        // An expectation "x=y" splits into the path x and the expected contents y; without '='
        // only existence is checked.
        const QString path = expected.section(QLatin1Char('='), 0, 0);
        const QString full = install.dataRoot() + QLatin1Char('/') + path;
        QVERIFY2(QFileInfo::exists(full), qPrintable(path));
        if (expected.contains(QLatin1Char('=')))
            QCOMPARE(contents(full), expected.section(QLatin1Char('='), 1));
    }
    for (const QString &path : absent)
        QVERIFY2(!QFileInfo::exists(install.dataRoot() + QLatin1Char('/') + path), qPrintable(path));

    QSettings store(install.settingsFile(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("version")).toInt(), 2);
    // The datapath key survives only in the row whose store already had a version.
    QCOMPARE(store.contains(QStringLiteral("bt/datapath")), dataPathKept);
}

void tst_Startup::migrationRunsOnce()
{
    Installation install;
    // The first run migrates this legacy torrent into the data location as game.torrent.
    Installation::write(install.dataRoot() + QStringLiteral("/Launcher/Morvath.torrent"), "first");
    QCOMPARE(run(install).exitCode, 0);
    QCOMPARE(contents(install.dataRoot() + QStringLiteral("/Zandor/game.torrent")), QStringLiteral("first"));

    // The second start finds version 2: a new legacy folder and a chosen data path stay alone.
    Installation::write(install.dataRoot() + QStringLiteral("/Launcher/Morvath.torrent"), "second");
    {
        // Scoped so the QSettings object writes its change to disk before the second run reads the
        // store.
        QSettings store(install.settingsFile(), QSettings::IniFormat);
        store.setValue(QStringLiteral("bt/datapath"), QStringLiteral("/chosen/by/player"));
    }
    QCOMPARE(run(install).exitCode, 0);
    QCOMPARE(
        contents(install.dataRoot() + QStringLiteral("/Launcher/Morvath.torrent")), QStringLiteral("second"));
    QSettings store(install.settingsFile(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("bt/datapath")).toString(), QStringLiteral("/chosen/by/player"));
    QCOMPARE(store.value(QStringLiteral("version")).toInt(), 2);
}

void tst_Startup::runToTheCloseButton()
{
    HttpServer server([](const HttpServer::Request &) {
        HttpServer::Response fresh;
        fresh.body = "FRESH";
        return fresh;
    });
    QVERIFY(server.listen());
    Installation install(QStringLiteral("[global]\nname=Zandor\nchannel=%1\n")
                             .arg(server.url(QStringLiteral("/channel/")).toString()));
    // The request path below ends in the MD5 hex of these bytes, read from the data location's
    // game.torrent.
    const QByteArray torrent = "d8:announce0:e";
    Installation::write(install.dataRoot() + QStringLiteral("/Zandor/game.torrent"), torrent);

    // The whole launcher, window and all, until its update check has been answered; then the
    // player presses the close button.
    QProcess launcher;
    launcher.setProcessEnvironment(environment(install));
    launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    launcher.start(install.executable(), {});
    QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, 30000);
    // The expected path is the channel's path, then "win/latest/", then the torrent's MD5 in hex.
    QCOMPARE(server.requests().first().path,
        "/channel/win/latest/" + QCryptographicHash::hash(torrent, QCryptographicHash::Md5).toHex());

    launcher.write("quit\n");
    QSignalSpy finished(&launcher, &QProcess::finished);
    // Checking the state first avoids waiting on a finished signal that was already emitted before
    // the spy existed.
    QVERIFY(launcher.state() == QProcess::NotRunning || finished.wait(30000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);
    // Still one request: quitting triggers no further update check.
    QCOMPARE(server.requests().size(), 1);
    // The close button leaves the window's position unstored.
    const QSettings store(install.settingsFile(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("version")).toInt(), 2);
    QVERIFY(!store.contains(QStringLiteral("MainWindowX")));
    QVERIFY(!store.contains(QStringLiteral("MainWindowY")));
}

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
