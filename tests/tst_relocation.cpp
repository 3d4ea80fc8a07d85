#include <functional>
#include <memory>

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "gameset.h"
#include "launchfixture.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "paths.h"
#include "privatemounts.h"
#include "settingsdialog.h"
#include "torrentclient.h"

namespace {
// Whether main() gave this process a mount namespace of its own, where it may mount a tmpfs.
bool s_ownMountNamespace = false;

const char *const NotPreparedTitle = "Destination directory is not empty or writeable";
const char *const NotPreparedText
    = "Destination directory is not empty or writeable. Can not prepare it for data relocation.";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inode(const QString &path)
{
    struct stat status
    {
    };
    return stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}
} // namespace

// Relocation of the game data folder through the settings dialog, on a launcher synchronised
// from a local seeder: a move by rename with no new download, destinations that are no longer
// usable at OK, a missing old folder, a destination on another file system, and a move while the
// update check is still under way.
class tst_Relocation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void moveToEmptyFolder();
    void destinationNotUsable_data();
    void destinationNotUsable();
    void oldFolderMissing();
    void destinationOnAnotherFileSystem();
    void newReleaseWhileMoving();

private:
    // Opens the window, which starts the launch.
    void openWindow();
    // Opens the window and waits for the launch to reach the ready state.
    bool launchToReady();
    // Chooses newFolder in the settings dialog and presses OK; between the two runs meddle.
    void relocate(const QString &newFolder, const std::function<void()> &meddle = {});
    // Waits for the restarted synchronisation to complete.
    bool resyncedToReady();
    // The case writes this critical line; any other fails it.
    void expectCritical(const QString &line);

    LaunchFixture m_fixture;
    QTemporaryDir m_scratch;
    std::unique_ptr<BoxWatcher> m_boxes;
    std::unique_ptr<LogCapture> m_log;
    QStringList m_expectedCriticals;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QSignalSpy> m_synced;
    int m_relocations = 0;
    bool m_progressShownAfterSlot = false;
};

void tst_Relocation::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("RelocationTest"));
    QVERIFY(m_scratch.isValid());
    QVERIFY(m_fixture.setUp());
}

void tst_Relocation::init()
{
    m_boxes = std::make_unique<BoxWatcher>();
    m_log = std::make_unique<LogCapture>();
    m_expectedCriticals.clear();
    m_relocations = 0;
    m_progressShownAfterSlot = false;
}

void tst_Relocation::cleanup()
{
    m_synced.reset();
    m_window.reset();
    const QStringList criticals = m_log->criticalLines();
    m_log.reset();
    m_boxes.reset();
    // A fault may leave the outcome looking right: a relocation that kept the engine session open
    // renames the folder under the engine's open files, and only the log says so.
    QCOMPARE(criticals, m_expectedCriticals);
}

void tst_Relocation::expectCritical(const QString &line)
{
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(line));
    m_expectedCriticals << line;
}

void tst_Relocation::openWindow()
{
    m_window = std::make_unique<MainWindow>(qApp, nullptr);
    m_window->show();
    auto *dialog = m_window->findChild<SettingsDialog *>();
    // Connected after the window's own slot, so it runs the moment that slot has returned.
    connect(dialog, &SettingsDialog::moveGameDataRequested, m_window.get(), [this] {
        ++m_relocations;
        const auto progressDialogs = m_window->findChildren<QProgressDialog *>();
        for (QProgressDialog *progress : progressDialogs)
            m_progressShownAfterSlot |= progress->isVisible();
    });
    m_synced = std::make_unique<QSignalSpy>(m_window->findChild<TorrentClient *>(), &TorrentClient::success);
}

bool tst_Relocation::launchToReady()
{
    openWindow();
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("reportLabel"));
    return QTest::qWaitFor([label] { return label->text() == QLatin1String(ReadyText); }, SyncTimeout);
}

void tst_Relocation::relocate(const QString &newFolder, const std::function<void()> &meddle)
{
    auto *dialog = m_window->findChild<SettingsDialog *>();
    m_window->findChild<QPushButton *>(QStringLiteral("settingsButton"))->click();
    QVERIFY(dialog->isVisible());
    dialog->findChild<QLineEdit *>(QStringLiteral("dataPathEdit"))
        ->setText(QDir::toNativeSeparators(newFolder));
    if (meddle)
        meddle();
    m_synced->clear();
    dialog->accept();
    QCOMPARE(m_relocations, 1);
    QVERIFY(!m_progressShownAfterSlot);
    QVERIFY(!dialog->isVisible());
}

bool tst_Relocation::resyncedToReady()
{
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("reportLabel"));
    return QTest::qWaitFor(
        [this, label] { return !m_synced->isEmpty() && label->text() == QLatin1String(ReadyText); },
        SyncTimeout);
}

void tst_Relocation::moveToEmptyFolder()
{
    QVERIFY(m_fixture.newCase());
    QVERIFY(launchToReady());
    const QString oldFolder = m_fixture.gameDataFolder();
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.seededBytes() >= m_fixture.releaseBytes(), 10000);
    const qint64 seeded = m_fixture.seededBytes();
    const ino_t dataInode = inode(oldFolder + QStringLiteral("/win/data/base.pak"));
    QVERIFY(dataInode);
    auto *play = m_window->findChild<QPushButton *>(QStringLiteral("playButton"));
    QVERIFY(play->isEnabled());

    const QString newFolder = m_scratch.filePath(QStringLiteral("moved"));
    QVERIFY(QDir().mkpath(newFolder));
    relocate(newFolder);
    QVERIFY(play->isEnabled()); // Play keeps its state
    QVERIFY(!QFileInfo::exists(oldFolder));
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), newFolder);
    // Moved, not copied: the same file under its new path.
    QCOMPARE(inode(newFolder + QStringLiteral("/win/data/base.pak")), dataInode);

    QVERIFY(resyncedToReady());
    QCOMPARE(GameSet::differences(
                 m_fixture.releaseFolder() + QStringLiteral("/win"), newFolder + QStringLiteral("/win")),
        QStringList());
    QCOMPARE(m_fixture.seededBytes(), seeded); // nothing downloaded again
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_Relocation::destinationNotUsable_data()
{
    QTest::addColumn<bool>("deleted"); // else filled with a file
    QTest::newRow("filled with a file after it was chosen") << false;
    QTest::newRow("deleted after it was chosen") << true;
}

void tst_Relocation::destinationNotUsable()
{
    QFETCH(bool, deleted);
    QVERIFY(m_fixture.newCase());
    QVERIFY(launchToReady());
    const QString oldFolder = m_fixture.gameDataFolder();
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.seededBytes() >= m_fixture.releaseBytes(), 10000);
    const qint64 seeded = m_fixture.seededBytes();

    const QString newFolder
        = m_scratch.filePath(deleted ? QStringLiteral("deleted") : QStringLiteral("filled"));
    QVERIFY(QDir().mkpath(newFolder));
    expectCritical(QStringLiteral("MainWindow::moveGameData() failed to remove destination \"%1\" \"%2\"")
                       .arg(oldFolder, newFolder));
    relocate(newFolder, [&] {
        if (deleted)
            QVERIFY(QDir().rmdir(newFolder));
        else
            QVERIFY(QFile(newFolder + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly));
    });

    QCOMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(m_boxes->boxes.first().title, QString::fromLatin1(NotPreparedTitle));
    QCOMPARE(m_boxes->boxes.first().text, QString::fromLatin1(NotPreparedText));
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), oldFolder);
    QCOMPARE(QFileInfo::exists(newFolder), !deleted);
    if (!deleted)
        QCOMPARE(
            QDir(newFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { "keep.txt" });

    QVERIFY(resyncedToReady());
    QCOMPARE(GameSet::differences(
                 m_fixture.releaseFolder() + QStringLiteral("/win"), oldFolder + QStringLiteral("/win")),
        QStringList());
    QCOMPARE(m_fixture.seededBytes(), seeded);
}

void tst_Relocation::oldFolderMissing()
{
    // No torrent at the start: the first synchronisation fails and no game data folder is made.
    QVERIFY(m_fixture.newCase({}, false));
    m_window = std::make_unique<MainWindow>(qApp, nullptr);
    auto *dialog = m_window->findChild<SettingsDialog *>();
    connect(dialog, &SettingsDialog::moveGameDataRequested, m_window.get(), [this] { ++m_relocations; });
    m_synced = std::make_unique<QSignalSpy>(m_window->findChild<TorrentClient *>(), &TorrentClient::success);
    m_window->show();
    QTRY_COMPARE(m_fixture.updateServer().requests().size(), 1);
    QTRY_VERIFY(m_window->findChild<QLabel *>(QStringLiteral("reportLabel"))->text()
        != QLatin1String("Connecting to update server"));
    const QString oldFolder = m_fixture.gameDataFolder();
    QVERIFY(!QFileInfo::exists(oldFolder));
    QVERIFY(m_fixture.placeTorrent());

    const QString newFolder = m_scratch.filePath(QStringLiteral("fresh"));
    QVERIFY(QDir().mkpath(newFolder));
    relocate(newFolder);
    QVERIFY(m_boxes->boxes.isEmpty());
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), newFolder);
    QVERIFY(resyncedToReady());
    QCOMPARE(GameSet::differences(
                 m_fixture.releaseFolder() + QStringLiteral("/win"), newFolder + QStringLiteral("/win")),
        QStringList());
    QVERIFY(!QFileInfo::exists(oldFolder));
}

void tst_Relocation::destinationOnAnotherFileSystem()
{
    if (!s_ownMountNamespace)
        QSKIP("no mount namespace of our own to mount a tmpfs in");
    const QString mountPoint = m_scratch.filePath(QStringLiteral("tmpfs"));
    const PrivateMounts::Tmpfs tmpfs(mountPoint, "size=64m");
    if (tmpfs.refused())
        QSKIP("this machine does not let a mount namespace mount a tmpfs");
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.error()));

    QVERIFY(m_fixture.newCase());
    QVERIFY(launchToReady());
    const QString oldFolder = m_fixture.gameDataFolder();
    QTRY_VERIFY_WITH_TIMEOUT(m_fixture.seededBytes() >= m_fixture.releaseBytes(), 10000);
    const qint64 seeded = m_fixture.seededBytes();

    const QString newFolder = mountPoint + QStringLiteral("/game");
    QVERIFY(QDir().mkpath(newFolder));
    expectCritical(QStringLiteral("MainWindow::moveGameData() failed to move game data \"%1\" \"%2\"")
                       .arg(oldFolder, newFolder));
    relocate(newFolder);

    // The data and the setting stay on the old folder; the chosen one is back, empty.
    QCOMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes.first().icon, QMessageBox::Critical);
    QCOMPARE(m_boxes->boxes.first().title, QString::fromLatin1(NotPreparedTitle));
    QCOMPARE(m_boxes->boxes.first().text, QString::fromLatin1(NotPreparedText));
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), oldFolder);
    QVERIFY(QFileInfo(newFolder).isDir());
    QCOMPARE(QDir(newFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    QVERIFY(resyncedToReady());
    QCOMPARE(GameSet::differences(
                 m_fixture.releaseFolder() + QStringLiteral("/win"), oldFolder + QStringLiteral("/win")),
        QStringList());
    QCOMPARE(m_fixture.seededBytes(), seeded); // nothing downloaded again
}

// The player moves the data while the update check is still under way, and the server then
// sends a new release that makes a file shorter: the launcher ends on the new release alone.
void tst_Relocation::newReleaseWhileMoving()
{
    QVERIFY(m_fixture.setUpNewRelease());
    QVERIFY(m_fixture.newCase());
    // The previous release, complete, in the default folder.
    const QString oldFolder = m_fixture.gameDataFolder();
    QVERIFY(m_fixture.placeData());
    const QString newRelease = m_fixture.newReleaseFolder() + QStringLiteral("/win");
    const QString newFolder = m_scratch.filePath(QStringLiteral("early"));
    const QString moved = newFolder + QStringLiteral("/win");
    QVERIFY(QDir().mkpath(newFolder));
    m_fixture.replyUpdate(true);
    m_fixture.beforeReply([&] { relocate(newFolder); });

    openWindow();
    auto *client = m_window->findChild<TorrentClient *>();
    // Completion is reported only once the new release is on disk.
    int early = 0;
    QObject scope; // ends the connection with this function
    connect(client, &TorrentClient::success, &scope, [&] {
        if (readFile(torrentFilePath()) == m_fixture.newTorrentBytes()
            && !GameSet::differences(newRelease, moved).isEmpty())
            ++early;
    });
    auto *label = m_window->findChild<QLabel *>(QStringLiteral("reportLabel"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return early > 0
                || (label->text() == QLatin1String(ReadyText)
                    && readFile(torrentFilePath()) == m_fixture.newTorrentBytes()
                    && GameSet::differences(newRelease, moved).isEmpty());
        },
        SyncTimeout));
    QCOMPARE(m_relocations, 1);
    QCOMPARE(early, 0);
    QVERIFY(m_window->findChild<QPushButton *>(QStringLiteral("playButton"))->isEnabled());
    QVERIFY(!QFileInfo::exists(oldFolder));
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), newFolder);

    // The session holds the new release alone, and the status poll has stopped.
    qint64 newSize = 0;
    for (const QString &name : GameSet::files(newRelease))
        newSize += QFileInfo(newRelease + QLatin1Char('/') + name).size();
    const QString report = client->getDebug();
    QCOMPARE(report.count(QStringLiteral("\n---------------------------\n")), 1);
    QVERIFY2(report.contains(QStringLiteral("\nSize:%1\n").arg(newSize)), qPrintable(report));
    QSignalSpy messages(client, &TorrentClient::message);
    QVERIFY(!messages.wait(1500));
    QVERIFY(m_boxes->boxes.isEmpty());
}

int main(int argc, char **argv)
{
    // A mount namespace of our own, taken while this process has a single thread so that every
    // thread started later (the engine's disk threads among them) sees the tmpfs mounted here.
    s_ownMountNamespace = PrivateMounts::enter();

    // The single-instance guard's key file goes to the user's runtime folder, and without one to
    // the temporary folder; folders of our own keep the windows made here away from launchers and
    // tests elsewhere on this machine.
    QTemporaryDir tmp;
    if (!tmp.isValid()
        || !QDir(tmp.path())
                .mkdir(QStringLiteral("runtime"),
                    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return 2;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(QStringLiteral("runtime"))));
    QApplication app(argc, argv);
    tst_Relocation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_relocation.moc"
