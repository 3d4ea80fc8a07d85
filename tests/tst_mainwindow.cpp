#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStorageInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "gameset.h"
#include "launchfixture.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "paths.h"
#include "peakmemory.h"
#include "pipewatch.h"
#include "privatemounts.h"
#include "progresswidget.h"
#include "settingsdialog.h"
#include "torrentclient.h"
#include "tracker.h"
#include "updateserver.h"
#include "widgetpixels.h"

namespace {
// Whether main() gave this process a mount namespace of its own, where it may mount a tmpfs.
bool s_ownMountNamespace = false;

const char *const GameStartedText = "Game started. I'll wait while you finish, ok?";
const char *const ExitWarning
    = "MainWindow::gameProcessExited(): Game exit code doesn't looks good. You can report "
      "bug, if you'd like to.";
const char *const Slogan = "Thanks for playing! The world will be waiting for you.";

QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Every file and folder in and below the given folders.
QStringList listing(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
    }
    entries.sort();
    return entries;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pixels of image that differ from the expected colours, as "x,y #aarrggbb" each.
QString wrongPixels(const QImage &image, const QList<QPair<QPoint, QColor>> &expected)
{
    QStringList wrong;
    for (const auto &[at, colour] : expected) {
        if (image.pixelColor(at) != colour)
            wrong += QStringLiteral("%1,%2 %3")
                         .arg(at.x())
                         .arg(at.y())
                         .arg(image.pixelColor(at).name(QColor::HexArgb));
    }
    return wrong.join(QStringLiteral(", "));
}
} // namespace

// The launcher window on the real subsystems: a whole launch against a local update server and
// seeder, Play and the game process, the stored game data folder, the seeding switch, a full
// disk, failed update checks, an engine session that cannot listen, and the skin.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void launchAndPlay_data();
    void launchAndPlay();
    void storedDataFolder_data();
    void storedDataFolder();
    void seedingSwitchedOffInTheDialog();
    void fullDisk_data();
    void fullDisk();
    void fileThatCannotBeCut();
    void pipeAtADataPath_data();
    void pipeAtADataPath();
    void failedUpdateCheck_data();
    void failedUpdateCheck();
    void sessionDoesNotOpen();
    void skin_data();
    void skin();
    void gameOutputIsNotKept();
    void gameRunsInWinWithNothingOfTheLauncher();
    void windowGoesWhileTheGameRuns();
    void dragCloseAndDebugReport();
    void closeEndsTheRun_data();
    void closeEndsTheRun();
    void unreachablePosition_data();
    void unreachablePosition();

private:
    MainWindow *openWindow();
    // A case whose game lies at the given path below the game data folder, and no torrent: the
    // launch stops quietly at its sync, and the game is started directly.
    bool placeGame(const QString &executable);
    // Presses the window's surface at local, moves it there to target and releases it.
    void drag(QPoint local, QPoint target);
    // Sends the window a close request, as the system does, without ending the test's run.
    void requestClose();
    QPoint storedPosition() const;
    template<typename T> T *widget(const char *name) const
    {
        return m_window ? m_window->findChild<T *>(QLatin1String(name)) : nullptr;
    }

    LaunchFixture m_fixture;
    QTemporaryDir m_scratch;
    std::unique_ptr<BoxWatcher> m_boxes;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<MainWindow> m_window;
};

void tst_MainWindow::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setApplicationName(QStringLiteral("WindowTest"));
    QVERIFY(m_scratch.isValid());
    QVERIFY(m_fixture.setUp());
}

void tst_MainWindow::init()
{
    m_boxes = std::make_unique<BoxWatcher>();
    m_log = std::make_unique<LogCapture>();
    for (const char *name : { "TESTGAME_RECORD", "TESTGAME_HOLD", "TESTGAME_OUTPUT", "TESTGAME_EXIT" })
        qunsetenv(name);
}

void tst_MainWindow::cleanup()
{
    m_window.reset(); // closes its engine session, so the next case can listen again
    m_log.reset();
    m_boxes.reset();
}

MainWindow *tst_MainWindow::openWindow()
{
    m_window = std::make_unique<MainWindow>(qApp, nullptr);
    m_window->show();
    return m_window.get();
}

bool tst_MainWindow::placeGame(const QString &executable)
{
    if (!m_fixture.newCase({ { QStringLiteral("global/executable"), executable } }, false))
        return false;
    const QString path = m_fixture.gameDataFolder() + QLatin1Char('/') + executable;
    return QDir().mkpath(QFileInfo(path).path())
        && QDir().mkpath(m_fixture.gameDataFolder() + QStringLiteral("/win"))
        && QFile::copy(QStringLiteral(TESTGAME_PATH), path);
}

void tst_MainWindow::drag(QPoint local, QPoint target)
{
    const auto send = [this](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, m_window->pos() + at, Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &event);
    };
    send(QEvent::MouseButtonPress, local);
    send(QEvent::MouseMove, target - m_window->pos());
    send(QEvent::MouseButtonRelease, local);
}

void tst_MainWindow::requestClose()
{
    QApplication::setQuitOnLastWindowClosed(false); // no event loop here to end
    QVERIFY(m_window->close());
    QApplication::setQuitOnLastWindowClosed(true);
}

QPoint tst_MainWindow::storedPosition() const
{
    const QVariant x = LaunchFixture::setting(QStringLiteral("MainWindowX"));
    const QVariant y = LaunchFixture::setting(QStringLiteral("MainWindowY"));
    return x.isValid() && y.isValid() ? QPoint(x.toInt(), y.toInt()) : QPoint(-1, -1);
}

void tst_MainWindow::launchAndPlay_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("FRESH, torrent in place, good exit") << false << 0;
    QTest::newRow("UPDATE: new torrent, bad exit") << true << 3;
}

void tst_MainWindow::launchAndPlay()
{
    QFETCH(bool, update);
    QFETCH(int, exitCode);
    const QStringList args { QStringLiteral("-windowed"), QStringLiteral("two words") };
    QVERIFY(m_fixture.newCase({ { QStringLiteral("global/args"), args } }, !update));
    if (update)
        m_fixture.replyUpdate();

    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    auto *play = widget<QPushButton>("playButton");
    QVERIFY(label && play);
    QCOMPARE(label->text(), QStringLiteral("Loading Game Information"));
    QVERIFY(!play->isEnabled());

    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    QVERIFY(play->isEnabled());
    QCOMPARE(m_fixture.updateServer().requests().size(), 1);
    QCOMPARE(readFile(torrentFilePath()), m_fixture.torrentBytes());
    const QString win = m_fixture.gameDataFolder() + QStringLiteral("/win");
    QCOMPARE(GameSet::differences(m_fixture.releaseFolder() + QStringLiteral("/win"), win), QStringList());
    QVERIFY(m_boxes->boxes.isEmpty());

    // Play: the window hides while the game runs and comes back when it ends.
    const QString record = m_scratch.filePath(QStringLiteral("record"));
    const QString hold = m_scratch.filePath(QStringLiteral("hold"));
    QFile::remove(record);
    QFile::remove(hold);
    qputenv("TESTGAME_RECORD", QFile::encodeName(record));
    qputenv("TESTGAME_HOLD", QFile::encodeName(hold));
    qputenv("TESTGAME_EXIT", QByteArray::number(exitCode));
    // Not runnable as it lies on disk: the launcher makes it so before it starts it.
    const QString game = win + QStringLiteral("/game");
    QVERIFY(QFile::setPermissions(game, QFile::ReadOwner | QFile::WriteOwner));
    if (exitCode != 0)
        QTest::ignoreMessage(QtWarningMsg, ExitWarning);
    play->click();
    QVERIFY(!play->isEnabled());
    QTRY_VERIFY(QFile::exists(record));
    QTRY_VERIFY(!m_window->isVisible());
    QCOMPARE(label->text(), QString::fromLatin1(GameStartedText));
    QVERIFY(!play->isEnabled());

    QFile(hold).open(QIODevice::WriteOnly);
    QTRY_VERIFY(m_window->isVisible());
    QCOMPARE(label->text(), QString::fromLatin1(Slogan));
    QVERIFY(play->isEnabled());
    QCOMPARE(readLines(record), QStringList({ win }) + args);
    QCOMPARE(QFile::permissions(game) & 0x0fff,
        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
    if (exitCode == 0)
        QCOMPARE(m_log->linesStartingWith(QStringLiteral("MainWindow::gameProcessExited()")), QStringList());

    // Without its executable the game cannot start: the window never hides, and the box says why.
    QVERIFY(QFile::remove(game));
    play->click();
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    const BoxWatcher::Box box = m_boxes->boxes.first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, QStringLiteral("Error starting process"));
    const QString expected
        = QStringLiteral("Unable to start game process.\n\nCommand:%1/win/game\nArgs:-windowed two "
                         "words\n\nBecause: ")
              .arg(m_fixture.gameDataFolder());
    QVERIFY2(box.text.startsWith(expected) && box.text.size() > expected.size(), qPrintable(box.text));
    QVERIFY(box.parentVisible);
    QVERIFY(m_window->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Failed to start game,\nPlease, report this problem to support"));
    QVERIFY(play->isEnabled());
}

void tst_MainWindow::storedDataFolder_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("chosen"); // the stored folder is used; else the default one
    QTest::newRow("a folder of the player's") << m_scratch.filePath(QStringLiteral("chosen")) << true;
    QTest::newRow("empty: the default folder") << QString() << false;
    QTest::newRow("relative: the default folder") << QStringLiteral("relative/games") << false;
}

// The folder stored before the window opens holds complete data, with one file longer than the
// release and a file of the game's own: the start-up check finds it complete, downloads nothing,
// cuts the long file and leaves the game's own file alone.
void tst_MainWindow::storedDataFolder()
{
    QFETCH(QString, stored);
    QFETCH(bool, chosen);
    QVERIFY(m_fixture.newCase());
    QSettings().setValue(QStringLiteral("bt/datapath"), stored);
    const QString folder = chosen ? stored : m_fixture.gameDataFolder();
    const QString win = folder + QStringLiteral("/win");
    QVERIFY(m_fixture.placeData(folder));
    // A stored value read wrong would put the data in the working folder (an empty or relative
    // path) or beside the chosen one: the working folder is one of this case's own, and nothing
    // new may appear in it or in the other folders of this test.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });
    const QStringList folders { work.path(), m_scratch.path(), m_fixture.dataLocation() };
    {
        QFile pak(win + QStringLiteral("/data/base.pak"));
        QVERIFY(pak.open(QIODevice::Append) && pak.write(QByteArray(5000, 'x')) == 5000);
        QVERIFY(QDir().mkpath(win + QStringLiteral("/saves")));
        QFile own(win + QStringLiteral("/saves/slot1.sav"));
        QVERIFY(own.open(QIODevice::WriteOnly) && own.write("level 7") == 7);
    }
    const QString release = m_fixture.releaseFolder() + QStringLiteral("/win");
    QCOMPARE(GameSet::differences(release, win), QStringList { QStringLiteral("data/base.pak") });
    const qint64 seeded = m_fixture.seededBytes();
    const QStringList before = listing(folders);

    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(
        widget<QLabel>("reportLabel")->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    QVERIFY(widget<QPushButton>("playButton")->isEnabled());
    QCOMPARE(GameSet::differences(release, win), QStringList());
    QCOMPARE(readFile(win + QStringLiteral("/saves/slot1.sav")), QByteArray("level 7"));
    QCOMPARE(m_fixture.seededBytes(), seeded);
    QCOMPARE(listing(folders), before);
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), stored);
    QVERIFY(m_boxes->boxes.isEmpty());
}

// The dialog's OK reaches the running session: switching seeding off there tells the tracker
// that the launcher stopped, and every announce carries the launcher's own user agent.
void tst_MainWindow::seedingSwitchedOffInTheDialog()
{
    QVERIFY(m_fixture.newCase());
    const int since = m_fixture.tracker().announces().size();
    openWindow();
    QTRY_COMPARE_WITH_TIMEOUT(
        widget<QLabel>("reportLabel")->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    // The launcher's announces from index from on, of the given event (any when null).
    const auto launcherAnnounces = [&](int from, const QByteArray &event) {
        const QList<Tracker::Announce> announces = m_fixture.tracker().announces();
        QList<int> found;
        for (int i = from; i < announces.size(); ++i) {
            if (announces[i].port == 56881 && (event.isNull() || announces[i].event == event))
                found << i;
        }
        return found;
    };
    QTRY_COMPARE_WITH_TIMEOUT(launcherAnnounces(since, "completed").size(), 1, 10000);
    // Seeding goes on: nothing tells the tracker that this session stopped.
    const int completed = launcherAnnounces(since, "completed").first();
    QTest::qWait(1000);
    QVERIFY(launcherAnnounces(completed, "stopped").isEmpty());

    auto *dialog = m_window->findChild<SettingsDialog *>();
    widget<QPushButton>("settingsButton")->click();
    dialog->findChild<QCheckBox *>(QStringLiteral("seedCheckBox"))->setChecked(false);
    dialog->accept();
    QTRY_COMPARE_WITH_TIMEOUT(launcherAnnounces(completed, "stopped").size(), 1, 10000);
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/seed_enabled")).toBool(), false);
    const QList<Tracker::Announce> announces = m_fixture.tracker().announces();
    for (int i : launcherAnnounces(since, QByteArray()))
        QCOMPARE(announces[i].userAgent, QByteArray("ZandorLauncher/2"));
    QVERIFY(widget<QPushButton>("playButton")->isEnabled());
}

void tst_MainWindow::fullDisk_data()
{
    // How the player makes room: "elsewhere" frees it outside the game data, "partial" deletes
    // the largest file the engine has partly written, "folder" the whole game data folder, and
    // "copy" puts a wrong copy of the right size in the partly written file's place. The disk has
    // room again in each.
    QTest::addColumn<QString>("mend");
    QTest::newRow("room freed elsewhere, with the shipped waits") << "elsewhere";
    QTest::newRow("the partly written file deleted") << "partial";
    QTest::newRow("the whole game data folder deleted") << "folder";
    QTest::newRow("a wrong copy of the right size in the partly written file's place") << "copy";
}

// The game data folder on a disk with too little space: the status line says so in place of the
// progress, Play stays off, and once the player frees space the synchronisation goes on by itself.
// Whatever the player did to the game data meanwhile, Ready comes only on the release.
void tst_MainWindow::fullDisk()
{
    QFETCH(QString, mend);
    if (!s_ownMountNamespace)
        QSKIP("no mount namespace of our own to mount a tmpfs in");
    const QString disk = m_scratch.filePath(QStringLiteral("disk"));
    const PrivateMounts::Tmpfs tmpfs(disk, "size=8m");
    if (tmpfs.refused())
        QSKIP("this machine does not let a mount namespace mount a tmpfs");
    QVERIFY2(tmpfs.isMounted(), qPrintable(tmpfs.error()));
    // 2 MiB left for about 4.5 MB of game data.
    const QString filler = disk + QStringLiteral("/filler");
    {
        QFile file(filler);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'f');
        while (QStorageInfo(disk).bytesAvailable() > 2 * 1024 * 1024)
            QVERIFY(file.write(block) == block.size() && file.flush());
    }

    QVERIFY(m_fixture.newCase());
    const QString folder = disk + QStringLiteral("/game");
    QSettings().setValue(QStringLiteral("bt/datapath"), folder);
    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    auto *play = widget<QPushButton>("playButton");
    if (mend != QLatin1String("elsewhere"))
        m_window->findChild<TorrentClient *>()->setFirstRetryWait(std::chrono::seconds(1));
    // The memory-mapped disk back-end may first fail to read back a page that the full disk could
    // not hold, which it reports as a bad address without a file.
    const QRegularExpression fullText(
        QStringLiteral("^Syncing game: (No space left on device \\(win/[^)]+\\)|Bad address)$"));
    QSignalSpy messages(m_window->findChild<TorrentClient *>(), &TorrentClient::message);
    QTRY_VERIFY2_WITH_TIMEOUT(
        fullText.match(label->text()).hasMatch(), qPrintable(label->text()), SyncTimeout);
    QVERIFY(!play->isEnabled());
    // While the disk stays full, the tries to go on never bring the progress text back.
    const qsizetype shown = messages.size();
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, SyncTimeout);
    for (qsizetype i = shown; i < messages.size(); ++i) {
        const QString text = messages.at(i).at(0).toString();
        QVERIFY2(fullText.match(text).hasMatch(), qPrintable(text));
    }
    QVERIFY(!play->isEnabled());
    // The player comes while the engine has met the full disk again after its last try.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->lines()
                .mid(m_log->lines().lastIndexOf(QStringLiteral("TorrentClient::timerSync() trying again")))
                .filter(QRegularExpression(QStringLiteral("^TorrentClient::timerSync\\(\\) error ")))
                .size()
            > 0,
        SyncTimeout);

    const QString win = folder + QStringLiteral("/win");
    // The largest file of the release that the engine has partly written.
    QString partial;
    qint64 partialSize = 0;
    for (const QString &name : GameSet::files(win)) {
        struct stat status
        {
        };
        const QString file = win + QLatin1Char('/') + name;
        if (::stat(QFile::encodeName(file).constData(), &status) == 0 && status.st_blocks > 0
            && status.st_blocks * 512 < status.st_size && status.st_size > partialSize) {
            partial = file;
            partialSize = status.st_size;
        }
    }
    QVERIFY(QFile::remove(filler));
    if (mend == QLatin1String("partial")) {
        QVERIFY2(QFile::remove(partial), qPrintable(partial));
    } else if (mend == QLatin1String("folder")) {
        QVERIFY(QDir(folder).removeRecursively());
    } else if (mend == QLatin1String("copy")) {
        QVERIFY2(QFile::remove(partial), qPrintable(partial));
        QFile copy(partial);
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(QByteArray(partialSize, 'w')) == partialSize);
    }
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    QVERIFY(play->isEnabled());
    QCOMPARE(GameSet::differences(m_fixture.releaseFolder() + QStringLiteral("/win"), win), QStringList());
    QVERIFY(m_boxes->boxes.isEmpty());
}

// Complete data but one file longer than the release, in a folder the player cannot write: the
// data is not the release's, so the launch never becomes ready until the player mends it.
void tst_MainWindow::fileThatCannotBeCut()
{
    if (!s_ownMountNamespace)
        QSKIP("no mount namespace of our own for a read-only folder");
    QVERIFY(m_fixture.newCase());
    QVERIFY(m_fixture.placeData());
    const QString win = m_fixture.gameDataFolder() + QStringLiteral("/win");
    const QString data = win + QStringLiteral("/data");
    {
        QFile pak(data + QStringLiteral("/base.pak"));
        QVERIFY(pak.open(QIODevice::Append) && pak.write(QByteArray(5000, 'x')) == 5000);
    }
    PrivateMounts::ReadOnlyView readOnly(data);
    QVERIFY2(readOnly.isMounted(), qPrintable(readOnly.error()));

    openWindow();
    auto *client = m_window->findChild<TorrentClient *>();
    client->setFirstRetryWait(std::chrono::seconds(1));
    QSignalSpy messages(client, &TorrentClient::message);
    auto *label = widget<QLabel>("reportLabel");
    auto *play = widget<QPushButton>("playButton");
    const QString error = QStringLiteral("Syncing game: Read-only file system (win/data/base.pak)");
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), error, SyncTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->lines().count(QStringLiteral("TorrentClient::timerSync() trying again")) >= 2, SyncTimeout);
    QCOMPARE(label->text(), error);
    QVERIFY(!play->isEnabled());
    for (const QList<QVariant> &message : std::as_const(messages))
        QVERIFY(message.at(0).toString() != QLatin1String("Game Syncronized"));

    // The player makes the folder writable: the next try cuts the file.
    readOnly.lift();
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    QVERIFY(play->isEnabled());
    QCOMPARE(GameSet::differences(m_fixture.releaseFolder() + QStringLiteral("/win"), win), QStringList());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_MainWindow::pipeAtADataPath_data()
{
    QTest::addColumn<bool>("linked"); // the pipe lies outside the data folder, a link to it inside
    QTest::newRow("a pipe") << false;
    QTest::newRow("a link to a pipe outside the data folder") << true;
}

// A named pipe where a file of the release should be. The engine would wait for good for someone
// to write to it, in its check and then in its shutdown: the launcher shows the fault at once,
// closes and moves the game data within moments, and goes on by itself once the player removes it.
void tst_MainWindow::pipeAtADataPath()
{
    QFETCH(bool, linked);
    QVERIFY(m_fixture.newCase());
    QVERIFY(m_fixture.placeData());
    const QString pak = QStringLiteral("/win/data/base.pak");
    const QString at = m_fixture.gameDataFolder() + pak;
    QVERIFY(QFile::remove(at));
    const QString pipe = linked
        ? m_scratch.filePath(QStringLiteral("pipe-%1").arg(QTest::currentDataTag()).replace(' ', '-'))
        : at;
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0644), 0);
    if (linked)
        QVERIFY(QFile::link(pipe, at));
    std::optional<PipeWatch> watch(pipe);
    // Whatever the outcome, the window and its engine go while the pipe is watched.
    const auto closeWindow = qScopeGuard([this] { m_window.reset(); });
    const QString error = QStringLiteral("Syncing game: No such device or address (win/data/base.pak)");

    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    auto *play = widget<QPushButton>("playButton");
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), error, 5000);
    QVERIFY(!play->isEnabled());

    // Closing the window closes the engine session.
    QElapsedTimer clock;
    clock.start();
    m_window.reset();
    const qint64 closed = clock.elapsed();
    qInfo("window closed in %lld ms", closed);
    QVERIFY2(closed < 3000, qPrintable(QString::number(closed)));

    // Moving the game data closes the session too, and the fault moves along.
    openWindow();
    label = widget<QLabel>("reportLabel");
    play = widget<QPushButton>("playButton");
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), error, 5000);
    auto *client = m_window->findChild<TorrentClient *>();
    client->setFirstRetryWait(std::chrono::seconds(1));
    const QString moved = m_scratch.filePath(QStringLiteral("moved-%1").arg(linked));
    QVERIFY(QDir().mkpath(moved));
    auto *dialog = m_window->findChild<SettingsDialog *>();
    widget<QPushButton>("settingsButton")->click();
    dialog->findChild<QLineEdit *>(QStringLiteral("dataPathEdit"))->setText(QDir::toNativeSeparators(moved));
    clock.restart();
    dialog->accept();
    const qint64 relocated = clock.elapsed();
    qInfo("game data moved in %lld ms", relocated);
    QVERIFY2(relocated < 3000, qPrintable(QString::number(relocated)));
    if (!linked) {
        QCOMPARE(watch->readers(), 0);
        watch.emplace(moved + pak);
    }
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), error, 5000);
    QVERIFY(!play->isEnabled());

    // The player removes the pipe; the file comes from the seeder.
    QVERIFY(QFile::remove(moved + pak));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(ReadyText), SyncTimeout);
    QVERIFY(play->isEnabled());
    QCOMPARE(GameSet::differences(
                 m_fixture.releaseFolder() + QStringLiteral("/win"), moved + QStringLiteral("/win")),
        QStringList());
    if (linked) {
        struct stat status
        {
        };
        QVERIFY(::stat(QFile::encodeName(pipe).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
    }
    QCOMPARE(watch->readers(), 0);
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_MainWindow::failedUpdateCheck_data()
{
    QTest::addColumn<QVariant>("playOnError"); // invalid: key missing
    QTest::addColumn<QByteArray>("torrent"); // "none", "empty" or "full"
    QTest::addColumn<bool>("dataInPlace"); // the game data complete before the start
    QTest::addColumn<QByteArray>("server"); // "500", "silent" (never answers) or "trickle"
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("no play_on_error")
        << QVariant() << QByteArray("full") << false << QByteArray("500") << false;
    QTest::newRow("play_on_error false")
        << QVariant(false) << QByteArray("full") << false << QByteArray("500") << false;
    QTest::newRow("play_on_error, no torrent file")
        << QVariant(true) << QByteArray("none") << false << QByteArray("500") << false;
    QTest::newRow("play_on_error, empty torrent file")
        << QVariant(true) << QByteArray("empty") << false << QByteArray("500") << false;
    QTest::newRow("play_on_error, torrent file")
        << QVariant(true) << QByteArray("full") << false << QByteArray("500") << true;
    QTest::newRow("play_on_error, complete data, silent server")
        << QVariant(true) << QByteArray("full") << true << QByteArray("silent") << true;
    QTest::newRow("play_on_error, complete data, trickling server")
        << QVariant(true) << QByteArray("full") << true << QByteArray("trickle") << true;
}

void tst_MainWindow::failedUpdateCheck()
{
    QFETCH(QVariant, playOnError);
    QFETCH(QByteArray, torrent);
    QFETCH(bool, dataInPlace);
    QFETCH(QByteArray, server);
    QFETCH(bool, goesOn);
    QVariantMap config;
    if (playOnError.isValid())
        config.insert(QStringLiteral("global/play_on_error"), playOnError);
    QVERIFY(m_fixture.newCase(config, torrent == "full"));
    if (torrent == "empty")
        QVERIFY(QFile(torrentFilePath()).open(QIODevice::WriteOnly));
    if (dataInPlace)
        QVERIFY(m_fixture.placeData());
    if (server == "silent")
        m_fixture.replySilent();
    else if (server == "trickle")
        m_fixture.replyTrickling();
    else
        m_fixture.replyStatus(500);

    openWindow();
    // The check starts from the event loop, after this.
    auto *updateServer = m_window->findChild<UpdateServer *>();
    updateServer->setTransferTimeout(std::chrono::seconds(1));
    updateServer->setDeadline(std::chrono::seconds(3));
    auto *label = widget<QLabel>("reportLabel");
    auto *play = widget<QPushButton>("playButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->boxes.size(), 1, 30000);
    const BoxWatcher::Box box = m_boxes->boxes.first();
    QCOMPARE(box.title, QStringLiteral("Unable to check update server"));
    if (goesOn) {
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text,
            QStringLiteral("Unable to check update server.\n\nLet's imagine that our current "
                           "version is known as latest one."));
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(ReadyText), SyncTimeout);
        QVERIFY(play->isEnabled());
    } else {
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, QStringLiteral("Unable to check update server.\n\nCheck network and try again."));
        // The launch stops: no synchronisation starts, however long one waits.
        const QString stopped = label->text();
        QTest::qWait(1500);
        QCOMPARE(label->text(), stopped);
        QVERIFY(!play->isEnabled());
        QVERIFY(!QFileInfo::exists(m_fixture.gameDataFolder() + QStringLiteral("/win")));
    }
    QCOMPARE(m_fixture.updateServer().requests().size(), 1); // no retry
    QCOMPARE(m_boxes->boxes.size(), 1);
}

void tst_MainWindow::sessionDoesNotOpen()
{
    QVERIFY(m_fixture.newCase());
    // Every port of the launcher's range taken, on every address. A connection that an earlier
    // case left to close may hold one for a moment.
    std::vector<std::unique_ptr<QTcpServer>> holders;
    for (quint16 port = 56881; port <= 56889; ++port) {
        QTcpServer *holder = holders.emplace_back(std::make_unique<QTcpServer>()).get();
        QTRY_VERIFY2_WITH_TIMEOUT(holder->isListening() || holder->listen(QHostAddress::Any, port),
            qPrintable(holder->errorString()), 5000);
    }

    QTest::ignoreMessage(QtCriticalMsg, "MainWindow::MainWindow() tc->openSession failed");
    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    QCOMPARE(label->text(), QStringLiteral("BT session not started. Report bug to develeper."));
    QVERIFY(!widget<QPushButton>("playButton")->isEnabled());

    // Nothing more starts: no update request, however long one waits.
    QTest::qWait(1000);
    QCOMPARE(m_fixture.updateServer().requests().size(), 0);
    QCOMPARE(label->text(), QStringLiteral("BT session not started. Report bug to develeper."));

    // The settings dialog still opens.
    auto *dialog = m_window->findChild<SettingsDialog *>();
    QVERIFY(dialog);
    QVERIFY(!dialog->isVisible());
    widget<QPushButton>("settingsButton")->click();
    QVERIFY(dialog->isVisible());
    // Its OK stores a new folder, but nothing is moved: the request goes nowhere.
    const QString newFolder = m_scratch.filePath(QStringLiteral("unmoved"));
    QVERIFY(QDir().mkpath(newFolder));
    dialog->findChild<QLineEdit *>(QStringLiteral("dataPathEdit"))->setText(newFolder);
    dialog->accept();
    QCOMPARE(LaunchFixture::setting(QStringLiteral("bt/datapath")).toString(), newFolder);
    QVERIFY(m_window->findChildren<QProgressDialog *>().isEmpty());
    QVERIFY(QFileInfo(newFolder).isDir());
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_MainWindow::skin_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVariant>("storedPosition");
    QTest::addColumn<QPoint>("position"); // expected; ignored without a skin
    QTest::newRow("gui, centred on the 1920x1080 screen") << "gui" << QVariant() << QPoint(785, 365);
    QTest::newRow("gui, stored position") << "gui" << QVariant(QPoint(-40, 0)) << QPoint(-40, 0);
    QTest::newRow("no gui group") << "" << QVariant(QPoint(7, 9)) << QPoint();
    QTest::newRow("GUI in capitals") << "GUI" << QVariant(QPoint(7, 9)) << QPoint();
}

void tst_MainWindow::skin()
{
    QFETCH(QString, group);
    QFETCH(QVariant, storedPosition);
    QFETCH(QPoint, position);

    QVariantMap config;
    if (!group.isEmpty()) {
        const auto key
            = [&group](const char *name) { return group + QStringLiteral("/main_window_") + name; };
        const QList<QPair<const char *, QVariant>> keys {
            { "w", 351 },
            { "h", 351 },
            { "frame", "skin/frame.png" },
            { "ads", QStringList { "skin/ads/first.png" } },
            { "ads_fx", 5 },
            { "ads_fy", 6 },
            { "close_x", 310 },
            { "close_y", 8 },
            { "close_w", 24 },
            { "close_h", 20 },
            { "close_on", "skin/buttons/close.png" },
            { "settings_x", 280 },
            { "settings_y", 8 },
            { "settings_w", 26 },
            { "settings_h", 22 },
            { "settings_on", "skin/buttons/settings.png" },
            { "play_x", 140 },
            { "play_y", 300 },
            { "play_w", 60 },
            { "play_h", 30 },
            { "play_on", "skin/buttons/play.png" },
            { "progress_x", 10 },
            { "progress_y", 270 },
            { "progress_w", 331 },
            { "progress_h", 22 },
            { "progress_dx", 3 },
            { "progress_dy", 2 },
            { "progress_dw", 325 },
            { "progress_dh", 18 },
            { "progress_back", "skin/bar/back.png" },
            { "progress_front", "skin/bar/front.png" },
            { "progress_frame", "skin/bar/frame.png" },
            { "progress_text_x", 12 },
            { "progress_text_y", 230 },
            { "progress_text_w", 320 },
            { "progress_text_h", 36 },
            { "progress_text_style", "color: rgb(250, 200, 10); font: bold 13px;" },
        };
        for (const auto &[name, value] : keys)
            config.insert(key(name), value);
    }
    QVERIFY(m_fixture.newCase(config, false)); // no torrent: the launch stops quietly at its sync
    if (storedPosition.isValid()) {
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindowX"), storedPosition.toPoint().x());
        settings.setValue(QStringLiteral("MainWindowY"), storedPosition.toPoint().y());
    }
    // The images, in subfolders of game_config, each in a colour (and the frames in a size) of its own.
    struct Picture
    {
        QString name;
        QColor colour;
        QSize size;
    };
    const QList<Picture> images { { "skin/buttons/close.png", Qt::red, { 40, 40 } },
        { "skin/buttons/settings.png", Qt::green, { 40, 40 } },
        { "skin/buttons/play.png", Qt::blue, { 40, 40 } }, { "skin/frame.png", Qt::magenta, { 20, 20 } },
        { "skin/ads/first.png", Qt::darkCyan, { 40, 40 } }, { "skin/bar/back.png", Qt::darkGray, { 40, 40 } },
        { "skin/bar/front.png", Qt::yellow, { 40, 40 } },
        { "skin/bar/frame.png", Qt::darkMagenta, { 2, 2 } } };
    for (const auto &[name, colour, size] : images) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(colour);
        const QString path = m_fixture.configFolder() + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(image.save(path));
    }

    openWindow();
    auto *close = widget<QPushButton>("closeButton");
    auto *settingsButton = widget<QPushButton>("settingsButton");
    auto *play = widget<QPushButton>("playButton");
    auto *progress = widget<ProgressWidget>("reportProgress");
    auto *label = widget<QLabel>("reportLabel");
    QVERIFY(close && settingsButton && play && progress && label);
    const auto centre = [](const QIcon &icon, const QSize &size) {
        const QImage image = icon.pixmap(size).toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };

    if (group == QLatin1String("gui")) {
        QCOMPARE(m_window->size(), QSize(351, 351));
        QCOMPARE(m_window->minimumSize(), QSize(351, 351));
        QCOMPARE(m_window->maximumSize(), QSize(351, 351));
        QCOMPARE(m_window->pos(), position);
        QCOMPARE(close->geometry(), QRect(310, 8, 24, 20));
        QCOMPARE(close->iconSize(), QSize(24, 20));
        QCOMPARE(centre(close->icon(), close->iconSize()), QColor(Qt::red));
        QCOMPARE(settingsButton->geometry(), QRect(280, 8, 26, 22));
        QCOMPARE(settingsButton->iconSize(), QSize(26, 22));
        QCOMPARE(centre(settingsButton->icon(), settingsButton->iconSize()), QColor(Qt::green));
        QCOMPARE(play->geometry(), QRect(140, 300, 60, 30));
        QCOMPARE(play->iconSize(), QSize(60, 30));
        QCOMPARE(centre(play->icon(), play->iconSize()), QColor(Qt::blue));
        QCOMPARE(progress->geometry(), QRect(10, 270, 331, 22));
        QCOMPARE(label->geometry(), QRect(12, 230, 320, 36));
        QCOMPARE(label->styleSheet(), QStringLiteral("color: rgb(250, 200, 10); font: bold 13px;"));

        // The panel: its frame (20x20) over the advertisement, whose corner is at 5,6.
        QCOMPARE(
            wrongPixels(WidgetPixels::grabbed(widget<QWidget>("centralWidget")),
                { { { 0, 0 }, Qt::magenta }, { { 19, 19 }, Qt::magenta }, { { 20, 20 }, Qt::darkCyan },
                    { { 5, 30 }, Qt::darkCyan }, { { 4, 30 }, Qt::transparent }, { { 30, 6 }, Qt::darkCyan },
                    { { 30, 5 }, Qt::transparent }, { { 44, 45 }, Qt::darkCyan },
                    { { 45, 45 }, Qt::transparent }, { { 44, 46 }, Qt::transparent } }),
            QString());
        // The bar at 10%: the fill 32 of the bar's 325 pixels wide and 18 high from its corner at
        // 3,2, the background beyond it, the frame (2x2) at the widget's corner.
        progress->setValue(1000);
        QCOMPARE(
            wrongPixels(WidgetPixels::grabbed(progress),
                { { { 0, 0 }, Qt::darkMagenta }, { { 1, 1 }, Qt::darkMagenta }, { { 2, 2 }, Qt::transparent },
                    { { 3, 2 }, Qt::yellow }, { { 3, 1 }, Qt::transparent }, { { 34, 19 }, Qt::yellow },
                    { { 35, 10 }, Qt::darkGray }, { { 10, 20 }, Qt::darkGray }, { { 42, 21 }, Qt::darkGray },
                    { { 43, 10 }, Qt::transparent } }),
            QString());
    } else {
        // The form's own layout and embedded icons; the stored position is not applied.
        QCOMPARE(m_window->size(), QSize(350, 350));
        QVERIFY(m_window->pos() != storedPosition.toPoint());
        QCOMPARE(close->geometry(), QRect(320, 0, 32, 32));
        QCOMPARE(settingsButton->geometry(), QRect(280, 0, 32, 32));
        QCOMPARE(play->geometry(), QRect(150, 310, 32, 32));
        QCOMPARE(progress->geometry(), QRect(20, 280, 311, 21));
        QCOMPARE(label->geometry(), QRect(20, 220, 301, 41));
        QCOMPARE(close->iconSize(), QSize(32, 32));
        QVERIFY(!close->icon().pixmap(32, 32).isNull());
        QCOMPARE(label->styleSheet(), QString());
    }
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_MainWindow::gameOutputIsNotKept()
{
    // No torrent: the launch stops at its sync, and the game is started directly from its folder.
    QVERIFY(m_fixture.newCase({}, false));
    const QString win = m_fixture.gameDataFolder() + QStringLiteral("/win");
    QVERIFY(QDir().mkpath(win));
    QVERIFY(QFile::copy(QStringLiteral(TESTGAME_PATH), win + QStringLiteral("/game")));
    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    QTRY_COMPARE(m_fixture.updateServer().requests().size(), 1);

    const QString record = m_scratch.filePath(QStringLiteral("record-output"));
    qputenv("TESTGAME_RECORD", QFile::encodeName(record));
    qputenv("TESTGAME_OUTPUT", QByteArray::number(Q_INT64_C(1) << 30));
    const PeakMemory memory;
    QVERIFY(memory.isValid());

    m_window->gameProcessStart();
    QTRY_VERIFY(QFile::exists(record));
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString::fromLatin1(Slogan), 120000);
    // The game wrote all of it: a broken pipe would have ended it with another code.
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("MainWindow::gameProcessExited()")), QStringList());
    QVERIFY2(memory.growthKiB() < 16 * 1024,
        qPrintable(
            QStringLiteral("RSS before %1 KiB, peak %2 KiB").arg(memory.beforeKiB()).arg(memory.peakKiB())));
}

void tst_MainWindow::gameRunsInWinWithNothingOfTheLauncher()
{
    // The executable lies outside "win"; the game still runs there.
    QVERIFY(placeGame(QStringLiteral("bin/game")));
    openWindow();
    auto *label = widget<QLabel>("reportLabel");
    QTRY_COMPARE(m_fixture.updateServer().requests().size(), 1);

    const QString record = m_scratch.filePath(QStringLiteral("record-place"));
    const QString descriptors = m_scratch.filePath(QStringLiteral("descriptors"));
    qputenv("TESTGAME_RECORD", QFile::encodeName(record));
    qputenv("TESTGAME_DESCRIPTORS", QFile::encodeName(descriptors));
    m_window->gameProcessStart();
    QTRY_COMPARE(label->text(), QString::fromLatin1(Slogan));
    QCOMPARE(readLines(record), QStringList { m_fixture.gameDataFolder() + QStringLiteral("/win") });

    // Its standard input, output and error, and nothing of the launcher's: not the engine's
    // sockets, which would keep the launcher's ports taken after it ended, nor its pipes.
    const QStringList open = readLines(descriptors);
    QStringList numbers;
    for (const QString &line : open)
        numbers += line.section(QLatin1Char(' '), 0, 0);
    numbers.sort();
    QVERIFY2(numbers == QStringList({ "0", "1", "2" }), qPrintable(open.join(QStringLiteral(", "))));
    QVERIFY(open.contains(QStringLiteral("1 /dev/null")));
    QVERIFY(open.contains(QStringLiteral("2 /dev/null")));
    QVERIFY(m_boxes->boxes.isEmpty());

    // A start that fails is still told apart from one that worked.
    QVERIFY(QFile::remove(m_fixture.gameDataFolder() + QStringLiteral("/bin/game")));
    m_window->gameProcessStart();
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes.first().title, QStringLiteral("Error starting process"));
    QVERIFY2(m_boxes->boxes.first().text.contains(QStringLiteral("Because: ")),
        qPrintable(m_boxes->boxes.first().text));
    QCOMPARE(label->text(), QStringLiteral("Failed to start game,\nPlease, report this problem to support"));
}

void tst_MainWindow::windowGoesWhileTheGameRuns()
{
    // As when a session logout ends the event loop while the player plays: the window is
    // destroyed with the game still running.
    QVERIFY(placeGame(QStringLiteral("win/game")));
    openWindow();
    QTRY_COMPARE(m_fixture.updateServer().requests().size(), 1);
    const QString record = m_scratch.filePath(QStringLiteral("record-running"));
    qputenv("TESTGAME_RECORD", QFile::encodeName(record));
    qputenv("TESTGAME_HOLD", QFile::encodeName(m_scratch.filePath(QStringLiteral("never"))));
    m_window->gameProcessStart();
    QTRY_VERIFY(QFile::exists(record));
    const auto *game = m_window->findChild<QProcess *>();
    QVERIFY(game);
    const qint64 pid = game->processId();
    QVERIFY(pid > 0);
    QVERIFY(!m_window->isVisible());

    m_window.reset();
    // The game went with the launcher, and nothing spoke to the player on the way out.
    QCOMPARE(::kill(pid_t(pid), 0), -1);
    QCOMPARE(errno, ESRCH);
    QVERIFY(m_boxes->boxes.isEmpty());
    QCOMPARE(m_log->linesStartingWith(QStringLiteral("MainWindow::gameProcessExited()")), QStringList());
}

void tst_MainWindow::dragCloseAndDebugReport()
{
    QVERIFY(m_fixture.newCase(
        { { QStringLiteral("gui/main_window_w"), 351 }, { QStringLiteral("gui/main_window_h"), 351 } },
        false));
    openWindow();
    QCOMPARE(m_window->pos(), QPoint(785, 365));

    // Dragged by its surface, with any mouse button, until the release.
    const auto send = [this](QEvent::Type type, QPoint local, Qt::MouseButton button) {
        const QPoint global = m_window->pos() + local;
        QMouseEvent event(type, local, global, button,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &event);
    };
    send(QEvent::MouseButtonPress, QPoint(100, 50), Qt::RightButton);
    send(QEvent::MouseMove, QPoint(130, 10), Qt::RightButton);
    QCOMPARE(m_window->pos(), QPoint(815, 325));
    send(QEvent::MouseButtonRelease, QPoint(0, 0), Qt::RightButton);
    send(QEvent::MouseMove, QPoint(50, 50), Qt::NoButton);
    QCOMPARE(m_window->pos(), QPoint(815, 325));

    // The debug request shows the engine's report.
    auto *dialog = m_window->findChild<SettingsDialog *>();
    widget<QPushButton>("settingsButton")->click();
    dialog->findChild<QAbstractButton *>(QStringLiteral("debugLinkButton"))->click();
    QTRY_COMPARE(m_boxes->boxes.size(), 1);
    QCOMPARE(m_boxes->boxes.first().icon, QMessageBox::Information);
    QCOMPARE(m_boxes->boxes.first().title, QStringLiteral("Debug Info"));
    QVERIFY(!m_boxes->boxes.first().text.isEmpty());
    dialog->reject();

    // A close request stores the position; the next start with a skin takes it.
    requestClose();
    m_window.reset();
    QCOMPARE(LaunchFixture::setting(QStringLiteral("MainWindowX")).toInt(), 815);
    QCOMPARE(LaunchFixture::setting(QStringLiteral("MainWindowY")).toInt(), 325);
    openWindow();
    QCOMPARE(m_window->pos(), QPoint(815, 325));
}

void tst_MainWindow::closeEndsTheRun_data()
{
    QTest::addColumn<bool>("closeButton");
    QTest::addColumn<QPoint>("stored"); // (-1, -1): nothing stored
    QTest::newRow("close button: the run ends, no position stored") << true << QPoint(-1, -1);
    QTest::newRow("system close request: the run ends, position stored") << false << QPoint(785, 365);
}

void tst_MainWindow::closeEndsTheRun()
{
    QFETCH(bool, closeButton);
    QFETCH(QPoint, stored);
    QVERIFY(m_fixture.newCase(
        { { QStringLiteral("gui/main_window_w"), 351 }, { QStringLiteral("gui/main_window_h"), 351 } },
        false));
    openWindow();
    QCOMPARE(m_window->pos(), QPoint(785, 365));

    // On the application's own event loop, as the launcher runs.
    QTimer::singleShot(0, m_window.get(), [this, closeButton] {
        if (closeButton)
            widget<QPushButton>("closeButton")->click();
        else
            m_window->close();
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    stuck.start(30000);
    QCOMPARE(QApplication::exec(), 0);
    stuck.stop();
    m_window.reset();
    QCOMPARE(storedPosition(), stored);
    QVERIFY(m_boxes->boxes.isEmpty());
}

void tst_MainWindow::unreachablePosition_data()
{
    // The screens: 1920x1080 at 0,0 and 1280x1024 to its right. An unreachable position gives way
    // to the window centred on the first screen by the skin's size.
    QTest::addColumn<QPoint>("stored");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("position");
    const QSize small(351, 351);
    const QSize wide(800, 480);
    const QPoint smallCentred(785, 365);
    const QPoint wideCentred(560, 300);
    const int max = std::numeric_limits<int>::max();
    const int min = std::numeric_limits<int>::min();
    const auto row = [](const char *name, QPoint stored, QSize size, QPoint position) {
        QTest::newRow(name) << stored << size << position;
    };
    row("on the first screen", { 100, 100 }, small, { 100, 100 });
    row("on the second screen", { 2500, 300 }, small, { 2500, 300 });
    row("across both screens", { 1800, 200 }, small, { 1800, 200 });
    row("a hundred pixels left on screen", { -250, 500 }, small, { -250, 500 });
    row("a wide skin across both screens", { 1500, 500 }, wide, { 1500, 500 });
    row("right of every screen: a monitor unplugged", { 3300, 200 }, small, smallCentred);
    row("below the second screen, beside the first", { 2500, 1050 }, small, smallCentred);
    row("far off to the left", { -5000, 100 }, small, smallCentred);
    row("a sliver on the left edge", { -335, 100 }, small, smallCentred);
    row("a sliver above the top", { 100, -340 }, small, smallCentred);
    row("a corner at the bottom of the first screen", { 1600, 1065 }, small, smallCentred);
    row("a corner in the bottom right", { 3190, 1015 }, small, smallCentred);
    row("a wide skin off every screen", { 3300, 200 }, wide, wideCentred);
    // A settings file edited by hand: the window's far edge lies beyond the int range.
    row("x near the int maximum, wide skin", { max - 798, 100 }, wide, wideCentred);
    row("x near the int maximum, small skin", { max - 247, 100 }, small, smallCentred);
    row("y near the int maximum, wide skin", { 100, max - 478 }, wide, wideCentred);
    row("both near the int maximum", { max - 10, max - 10 }, wide, wideCentred);
    row("x at the int minimum", { min, 100 }, wide, wideCentred);
    row("y at the int minimum", { 100, min }, wide, wideCentred);
    row("both at the int minimum", { min, min }, small, smallCentred);
}

void tst_MainWindow::unreachablePosition()
{
    QFETCH(QPoint, stored);
    QFETCH(QSize, size);
    QFETCH(QPoint, position);
    QVERIFY(m_fixture.newCase({ { QStringLiteral("gui/main_window_w"), size.width() },
                                  { QStringLiteral("gui/main_window_h"), size.height() } },
        false));
    {
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindowX"), stored.x());
        settings.setValue(QStringLiteral("MainWindowY"), stored.y());
    }

    openWindow();
    QCOMPARE(m_window->pos(), position);
    // Closed where it was put: a replaced position stays stored for the layout it came from.
    requestClose();
    m_window.reset();
    QCOMPARE(storedPosition(), stored);

    // Once the player moves the window, its place is stored again.
    openWindow();
    QCOMPARE(m_window->pos(), position);
    const QPoint moved = m_window->pos() + QPoint(10, -5);
    drag(QPoint(100, 50), moved + QPoint(100, 50));
    QCOMPARE(m_window->pos(), moved);
    requestClose();
    m_window.reset();
    QCOMPARE(storedPosition(), moved);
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
    // A 1920x1080 screen, the desktop of the skin's worked example, and a second one to its right.
    QTemporaryDir screens;
    QFile config(screens.filePath(QStringLiteral("screens.json")));
    if (!config.open(QIODevice::WriteOnly)
        || config.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                           {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024,
                            "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
            < 0)
        return 2;
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config.fileName()));
    QApplication app(argc, argv);
    tst_MainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
