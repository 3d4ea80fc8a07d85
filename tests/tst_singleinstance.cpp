#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A second player on the same machine.
constexpr uid_t kOtherUser = 65534;

// Whether this process may start others as that user: root of a namespace that maps the user.
bool mayBecome(uid_t uid)
{
    if (geteuid() != 0)
        return false;
    QFile map(QStringLiteral("/proc/self/uid_map"));
    if (!map.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : map.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 3 && fields.at(0).toULongLong() <= uid
            && uid < fields.at(0).toULongLong() + fields.at(2).toULongLong())
            return true;
    }
    return false;
}

// A folder that only its owner may enter, as a runtime folder must be.
bool makePrivateFolder(const QString &path, uid_t owner)
{
    const QByteArray name = QFile::encodeName(path);
    return QDir().mkpath(path) && chmod(name.constData(), S_IRWXU) == 0
        && chown(name.constData(), owner, owner) == 0;
}
} // namespace

// Launchers started as real processes from an install folder of their own, all in this test's
// private IPC namespace: one runs, a second is refused, a guard left behind by a launcher that
// was killed does not refuse the next, and another player's launcher is no second launcher.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondLauncherIsRefused();
    void newLauncherStartsAfterFirstEnded();
    void newLauncherStartsAfterFirstWasKilled();
    void oneLauncherPerPlayer();
    void cleanup();

private:
    struct Launcher
    {
        QProcess *process = nullptr;
        QByteArray output;
    };

    // Started as this process's user, or as kOtherUser with the home m_otherHome.
    Launcher *start(const QString &program, bool otherUser = false);
    bool waitForLine(Launcher *launcher, const QByteArray &line);
    bool quit(Launcher *launcher);
    // Processes attached to the guard that the user made, or -1 when that user has none.
    int guardAttachments(uid_t user = geteuid()) const;

    QTemporaryDir m_tmp;
    QTemporaryDir m_install;
    QString m_otherHome;
    QTcpServer m_updateServer;
    QList<QTcpSocket *> m_requests;
    QList<Launcher *> m_launchers;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(m_install.isValid());
    // Qt keeps the key files of its shared memory in the temporary folder, or in the user's
    // runtime folder when told so; Qt deletes and recreates them, which changes the key they stand
    // for. Folders of our own, for the launchers started here too, keep theirs to this test. The
    // temporary folder is open to every user, as the machine's is; the installation may be run by
    // everybody.
    QVERIFY(chmod(QFile::encodeName(m_tmp.path()).constData(), S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO) == 0);
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
    const QString runtime = m_tmp.filePath(QStringLiteral("runtime"));
    QVERIFY(makePrivateFolder(runtime, geteuid()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QVERIFY(chmod(QFile::encodeName(m_install.path()).constData(), 0755) == 0);
    // The update server accepts and never answers: each launcher shows as one connection and
    // then waits on its check, with no box in the way.
    QVERIFY(m_updateServer.listen(QHostAddress::LocalHost));
    connect(&m_updateServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_updateServer.nextPendingConnection())
            m_requests.append(socket);
    });

    // configFilePath is relative to the executable's folder: build an install folder around copies.
    QVERIFY(QDir(m_install.path()).mkpath(QStringLiteral("game_config")));
    QSettings config(m_install.filePath(QStringLiteral("game_config/game.cfg")), QSettings::IniFormat);
    config.setValue(QStringLiteral("global/name"), QStringLiteral("SingleInstance"));
    config.setValue(QStringLiteral("global/channel"),
        QStringLiteral("http://127.0.0.1:%1/").arg(m_updateServer.serverPort()));
    config.sync();
    QCOMPARE(config.status(), QSettings::NoError);
    QVERIFY(QFile::copy(QStringLiteral(LAUNCHER_PATH), m_install.filePath(QStringLiteral("launcher"))));
    QVERIFY(QFile::copy(QStringLiteral(DRIVER_PATH), m_install.filePath(QStringLiteral("launcherdriver"))));
}

tst_SingleInstance::Launcher *tst_SingleInstance::start(const QString &program, bool otherUser)
{
    auto *launcher = new Launcher;
    launcher->process = new QProcess(this);
    launcher->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (otherUser) {
        const QString &home = m_otherHome;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        launcher->process->setProcessEnvironment(env);
        launcher->process->setChildProcessModifier([] {
            if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
                _exit(99);
        });
    }
    connect(launcher->process, &QProcess::readyReadStandardOutput, this,
        [launcher] { launcher->output += launcher->process->readAllStandardOutput(); });
    launcher->process->start(m_install.filePath(program), {});
    m_launchers.append(launcher);
    return launcher;
}

bool tst_SingleInstance::waitForLine(Launcher *launcher, const QByteArray &line)
{
    const auto seen = [&] { return launcher->output.split('\n').contains(line); };
    // A launcher that has ended writes no more.
    return QTest::qWaitFor(
               [&] { return seen() || launcher->process->state() == QProcess::NotRunning; }, 30000)
        && seen();
}

bool tst_SingleInstance::quit(Launcher *launcher)
{
    launcher->process->write("quit\n");
    QSignalSpy finished(launcher->process, &QProcess::finished);
    return launcher->process->state() == QProcess::NotRunning || finished.wait(30000);
}

// Every 1-byte segment of this test's IPC namespace is a launcher's guard; one being removed
// (marked for destruction) no longer counts.
int tst_SingleInstance::guardAttachments(uid_t user) const
{
    shm_info info {};
    const int highest = shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds *>(&info));
    int attachments = -1;
    for (int index = 0; index <= highest; ++index) {
        shmid_ds status {};
        if (shmctl(index, SHM_STAT, &status) == -1 || status.shm_segsz != 1
            || (status.shm_perm.mode & SHM_DEST))
            continue;
        if (status.shm_perm.cuid == user) {
            if (attachments != -1)
                return -2; // two guards of one user
            attachments = int(status.shm_nattch);
        }
    }
    return attachments;
}

void tst_SingleInstance::cleanup()
{
    for (Launcher *launcher : std::as_const(m_launchers)) {
        if (launcher->process->state() != QProcess::NotRunning) {
            launcher->process->kill();
            launcher->process->waitForFinished(10000);
        }
        delete launcher;
    }
    m_launchers.clear();
    qDeleteAll(m_requests);
    m_requests.clear();
}

void tst_SingleInstance::secondLauncherIsRefused()
{
    Launcher *first = start(QStringLiteral("launcherdriver"));
    QVERIFY(waitForLine(first, "SHOWN MainWindow"));
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 1, 30000);
    QCOMPARE(guardAttachments(), 1);

    Launcher *second = start(QStringLiteral("launcherdriver"));
    QSignalSpy finished(second->process, &QProcess::finished);
    QVERIFY(finished.wait(30000));
    QCOMPARE(second->process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->process->exitCode(), 1);
    // Only its box: no window of its own, and no update request.
    QCOMPARE(second->output,
        QByteArray("SHOWN QMessageBox\n"
                   "BOX Launcher is already running|Launcher is already running.|critical|1\n"));
    QCOMPARE(m_requests.size(), 1);

    // The first one is undisturbed and still holds the guard.
    QCOMPARE(first->process->state(), QProcess::Running);
    QCOMPARE(guardAttachments(), 1);
    QVERIFY(quit(first));
    QCOMPARE(first->process->exitCode(), 0);
    QVERIFY(!first->output.contains("BOX"));
    QCOMPARE(guardAttachments(), -1);
}

void tst_SingleInstance::newLauncherStartsAfterFirstEnded()
{
    Launcher *first = start(QStringLiteral("launcherdriver"));
    QVERIFY(waitForLine(first, "SHOWN MainWindow"));
    QVERIFY(quit(first));
    QCOMPARE(first->process->exitCode(), 0);

    Launcher *next = start(QStringLiteral("launcherdriver"));
    QVERIFY(waitForLine(next, "SHOWN MainWindow"));
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 2, 30000);
    QVERIFY(quit(next));
    QCOMPARE(next->process->exitCode(), 0);
    QVERIFY(!next->output.contains("BOX"));
}

void tst_SingleInstance::newLauncherStartsAfterFirstWasKilled()
{
    // The real executable, killed while it waits on its update check.
    Launcher *crashed = start(QStringLiteral("launcher"));
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 1, 30000);
    QCOMPARE(guardAttachments(), 1);
    crashed->process->kill();
    QVERIFY(crashed->process->waitForFinished(10000));
    QCOMPARE(crashed->process->exitStatus(), QProcess::CrashExit);
    // The segment outlives it, with no one attached once the kernel has torn the process down
    // (which may finish a moment after it was reaped).
    QTRY_COMPARE_WITH_TIMEOUT(guardAttachments(), 0, 10000);

    Launcher *next = start(QStringLiteral("launcherdriver"));
    QVERIFY(waitForLine(next, "SHOWN MainWindow"));
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 2, 30000);
    QCOMPARE(guardAttachments(), 1);
    QVERIFY(!next->output.contains("BOX"));

    // And the guard it took refuses the next one as usual.
    Launcher *second = start(QStringLiteral("launcherdriver"));
    QSignalSpy finished(second->process, &QProcess::finished);
    QVERIFY(finished.wait(30000));
    QCOMPARE(second->process->exitCode(), 1);
    QVERIFY(second->output.contains("BOX Launcher is already running|"));

    QVERIFY(quit(next));
    QCOMPARE(next->process->exitCode(), 0);
}

// Every player of the machine has a launcher of their own, and each is still refused a second.
void tst_SingleInstance::oneLauncherPerPlayer()
{
    if (!mayBecome(kOtherUser))
        QSKIP("Starting a launcher as another user needs root.");
    m_otherHome = m_tmp.filePath(QStringLiteral("home-%1").arg(kOtherUser));
    QVERIFY(makePrivateFolder(m_otherHome, kOtherUser));
    QVERIFY(makePrivateFolder(m_otherHome + QStringLiteral("/runtime"), kOtherUser));
    Launcher *mine = start(QStringLiteral("launcherdriver"));
    QVERIFY(waitForLine(mine, "SHOWN MainWindow"));
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 1, 30000);

    Launcher *theirs = start(QStringLiteral("launcherdriver"), true);
    QVERIFY2(waitForLine(theirs, "SHOWN MainWindow"), theirs->output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_requests.size(), 2, 30000);
    QVERIFY(!theirs->output.contains("BOX"));
    QCOMPARE(guardAttachments(), 1);
    QCOMPARE(guardAttachments(kOtherUser), 1);

    for (bool otherUser : { false, true }) {
        Launcher *second = start(QStringLiteral("launcherdriver"), otherUser);
        QSignalSpy finished(second->process, &QProcess::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(second->process->exitCode(), 1);
        QCOMPARE(second->output,
            QByteArray("SHOWN QMessageBox\n"
                       "BOX Launcher is already running|Launcher is already running.|critical|1\n"));
    }
    QCOMPARE(m_requests.size(), 2);

    for (Launcher *launcher : { mine, theirs }) {
        QCOMPARE(launcher->process->state(), QProcess::Running);
        QVERIFY(quit(launcher));
        QCOMPARE(launcher->process->exitCode(), 0);
    }
    QCOMPARE(guardAttachments(), -1);
    QCOMPARE(guardAttachments(kOtherUser), -1);
}

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
