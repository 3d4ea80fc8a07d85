#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSharedMemory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ipc.h>
#include <sys/shm.h>

// Launchers started as real processes from an install folder of their own, all in this test's
// private IPC namespace: one runs, a second is refused, and a guard left behind by a launcher
// that was killed does not refuse the next.
class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondLauncherIsRefused();
    void newLauncherStartsAfterFirstEnded();
    void newLauncherStartsAfterFirstWasKilled();
    void cleanup();

private:
    struct Launcher
    {
        QProcess *process = nullptr;
        QByteArray output;
    };

    Launcher *start(const QString &program);
    bool waitForLine(Launcher *launcher, const QByteArray &line);
    bool quit(Launcher *launcher);
    int guardAttachments() const; // -1 without a guard segment

    QTemporaryDir m_tmp;
    QTemporaryDir m_install;
    QTcpServer m_updateServer;
    QList<QTcpSocket *> m_requests;
    QList<Launcher *> m_launchers;
};

void tst_SingleInstance::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(m_install.isValid());
    // The guard's key file lives in the temporary folder, shared with every other test and
    // launcher on this machine; Qt deletes and recreates it, which changes the key it stands for.
    // A folder of our own, for the launchers started here too, keeps theirs to this test.
    qputenv("TMPDIR", QFile::encodeName(m_tmp.path()));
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

tst_SingleInstance::Launcher *tst_SingleInstance::start(const QString &program)
{
    auto *launcher = new Launcher;
    launcher->process = new QProcess(this);
    launcher->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(launcher->process, &QProcess::readyReadStandardOutput, this,
        [launcher] { launcher->output += launcher->process->readAllStandardOutput(); });
    launcher->process->start(m_install.filePath(program), {});
    m_launchers.append(launcher);
    return launcher;
}

bool tst_SingleInstance::waitForLine(Launcher *launcher, const QByteArray &line)
{
    return QTest::qWaitFor([&] { return launcher->output.split('\n').contains(line); }, 30000);
}

bool tst_SingleInstance::quit(Launcher *launcher)
{
    launcher->process->write("quit\n");
    QSignalSpy finished(launcher->process, &QProcess::finished);
    return launcher->process->state() == QProcess::NotRunning || finished.wait(30000);
}

int tst_SingleInstance::guardAttachments() const
{
    QSharedMemory probe(QStringLiteral("QkgwsrjBojzqjzb"));
    const key_t key = ftok(QFile::encodeName(probe.nativeKey()).constData(), 'Q');
    const int id = key == -1 ? -1 : shmget(key, 0, 0);
    shmid_ds status {};
    if (id == -1 || shmctl(id, IPC_STAT, &status) == -1)
        return -1;
    return int(status.shm_nattch);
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

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
