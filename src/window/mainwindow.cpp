#include "mainwindow.h"

#include <cerrno>
#include <cstdlib>

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

// Qt keeps a shared-memory segment in System V IPC on Unix unless it was built for POSIX IPC.
#if defined(Q_OS_UNIX) && !defined(QT_POSIX_IPC)
#define LAUNCHER_SYSV_GUARD
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#endif

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QTimer>

#include "paths.h"
#include "settingsdialog.h"
#include "torrentclient.h"
#include "ui_mainwindow.h"
#include "updateserver.h"

namespace {
const QString kInstanceKey = QStringLiteral("QkgwsrjBojzqjzb");
const QString kSlogan = QStringLiteral("Thanks for playing! The world will be waiting for you.");

// Qt finds a System V segment through a key file in the temporary folder, which every user of the
// machine shares: one player's launcher would refuse everybody else's. The same key file in the
// user's own runtime folder keeps the guard to one player. Without that folder the guard stays
// as Qt makes it.
void keepInstanceGuardPerUser(QSharedMemory &guard)
{
#ifndef LAUNCHER_SYSV_GUARD
    Q_UNUSED(guard)
#else
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        guard.setNativeKey(runtime + QLatin1Char('/') + QFileInfo(guard.nativeKey()).fileName());
#endif
}

// A System V segment outlives a launcher that crashed or was killed, and would refuse every
// later start. A segment that no process is attached to is such a leftover, unless its creator
// still lives and has not attached it yet (the moment between creating and attaching).
void clearStaleInstanceGuard(const QSharedMemory &guard)
{
#ifndef LAUNCHER_SYSV_GUARD
    Q_UNUSED(guard) // elsewhere the system frees a segment with its last process
#else
    const QByteArray keyFile = QFile::encodeName(guard.nativeKey());
    const key_t key = ftok(keyFile.constData(), 'Q');
    if (key == -1)
        return; // no key file, so no segment can carry this key
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return;
    shmid_ds status {};
    if (shmctl(id, IPC_STAT, &status) == -1 || status.shm_nattch != 0)
        return;
    const bool creatorAboutToAttach
        = status.shm_lpid == 0 && (kill(status.shm_cpid, 0) == 0 || errno == EPERM);
    if (creatorAboutToAttach)
        return;
    qWarning() << "MainWindow::MainWindow() clearing a single-instance guard left by a launcher that ended"
               << "without releasing it";
    shmctl(id, IPC_RMID, nullptr);
#endif
}

// Whether enough of a window at position with the given size lies on the available area of one
// screen to take hold of it. A stored position may be anything a settings file holds, so the
// edges are reckoned in 64 bits: near the ends of the int range a QRect's edges wrap around.
bool canBeGrabbed(const QPoint &position, const QSize &size)
{
    constexpr qint64 kGrip = 48;
    const qint64 left = position.x();
    const qint64 top = position.y();
    const qint64 right = left + size.width();
    const qint64 bottom = top + size.height();
    const qint64 gripWidth = qMin(kGrip, qint64(size.width()));
    const qint64 gripHeight = qMin(kGrip, qint64(size.height()));
    const auto screens = QGuiApplication::screens();
    for (const QScreen *screen : screens) {
        const QRect area = screen->availableGeometry();
        const qint64 visibleWidth
            = qMin(right, qint64(area.x()) + area.width()) - qMax(left, qint64(area.x()));
        const qint64 visibleHeight
            = qMin(bottom, qint64(area.y()) + area.height()) - qMax(top, qint64(area.y()));
        if (visibleWidth > 0 && visibleHeight > 0 && visibleWidth >= gripWidth && visibleHeight >= gripHeight)
            return true;
    }
    return false;
}

#ifdef Q_OS_UNIX
// Runs in the game's process between fork and exec, so it makes async-signal-safe calls only.
// Every descriptor above standard error becomes close-on-exec: the game gets none of the
// launcher's sockets, pipes and event descriptors, which would otherwise keep the engine's ports
// taken for as long as the game runs. QProcess's own pipe that reports a failed exec is
// close-on-exec already, and works on until the exec.
void closeLauncherDescriptorsOnExec(int openMax)
{
#ifdef CLOSE_RANGE_CLOEXEC
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = 3; fd < openMax; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        if (flags != -1 && !(flags & FD_CLOEXEC))
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}
#endif
} // namespace

MainWindow::MainWindow(QObject *application, QWidget *parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    settingsDialog = new SettingsDialog(this);
    instanceGuard = new QSharedMemory(kInstanceKey, this);
    keepInstanceGuardPerUser(*instanceGuard);

    clearStaleInstanceGuard(*instanceGuard);
    if (!instanceGuard->create(1, QSharedMemory::ReadWrite)) {
        QMessageBox::critical(this, QStringLiteral("Launcher is already running"),
            QStringLiteral("Launcher is already running."));
        std::exit(1);
    }

    setWindowFlags(Qt::FramelessWindowHint);
    setStyleSheet(QStringLiteral("MainWindow {background:transparent;}"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    ui->setupUi(this);
    ui->playButton->setEnabled(false);
    ui->reportLabel->setText(tr("Loading Game Information"));

    connect(ui->settingsButton, &QPushButton::clicked, settingsDialog, &SettingsDialog::show);
    // quit() would first send every window a close event, which stores the window's position;
    // the close button ends the event loop without one.
    connect(ui->closeButton, &QPushButton::clicked, application, [] { QCoreApplication::exit(0); });
    connect(ui->playButton, &QPushButton::clicked, this, &MainWindow::gameProcessStart);

    gameProcess = new QProcess(this);
    // The launcher never reads what the game prints; kept in a pipe it would pile up in memory
    // (or hold the game up), so it goes straight to the null device.
    gameProcess->setStandardOutputFile(QProcess::nullDevice());
    gameProcess->setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    const int openMax = int(sysconf(_SC_OPEN_MAX));
    gameProcess->setChildProcessModifier([openMax] { closeLauncherDescriptorsOnExec(openMax); });
#endif
    connect(gameProcess, &QProcess::started, this, &MainWindow::gameProcessStarted);
    connect(gameProcess, &QProcess::errorOccurred, this, &MainWindow::gameProcessError);
    connect(gameProcess, &QProcess::finished, this, &MainWindow::gameProcessExited);

    settings = new QSettings();
    gameConfig = ::gameConfig();
    if (gameConfig->childGroups().contains(QStringLiteral("gui")))
        initUI();

    updateServer = new UpdateServer(this);
    connect(updateServer, &UpdateServer::message, ui->reportLabel, &QLabel::setText);
    connect(updateServer, &UpdateServer::success, this, &MainWindow::updateServerSuccess);
    connect(updateServer, &UpdateServer::error, this, &MainWindow::updateServerError);

    torrentClient = new TorrentClient(this);
    if (torrentClient->openSession()) {
        connect(torrentClient, &TorrentClient::message, ui->reportLabel, &QLabel::setText);
        connect(torrentClient, &TorrentClient::progress, ui->reportProgress, &ProgressWidget::setValue);
        connect(torrentClient, &TorrentClient::success, this, &MainWindow::torrentClientSuccess);
        connect(settingsDialog, &QDialog::accepted, torrentClient, &TorrentClient::applySettings);
        connect(settingsDialog, &SettingsDialog::debugRequested, this, &MainWindow::showDebugInfo);
        connect(settingsDialog, &SettingsDialog::moveGameDataRequested, this, &MainWindow::moveGameData);
        QTimer::singleShot(0, this, &MainWindow::startUpdate);
    } else {
        qCritical() << "MainWindow::MainWindow() tc->openSession failed";
        ui->reportLabel->setText(tr("BT session not started. Report bug to develeper."));
    }
}

MainWindow::~MainWindow()
{
    if (instanceGuard->isAttached())
        instanceGuard->detach();
    if (settings) {
        settings->sync();
        delete settings;
    }
    // Destroying the process below kills a game that still runs, and the process reports that;
    // its slots use the form, which is gone by then.
    if (gameProcess)
        gameProcess->disconnect(this);
    delete ui;
}

void MainWindow::startUpdate()
{
    updateServer->checkUpdates();
}

void MainWindow::updateServerSuccess(bool)
{
    torrentClient->openTorrent(torrentFilePath(), getGameFolder());
}

void MainWindow::updateServerError()
{
    const bool playOnError = gameConfig->value(QStringLiteral("global/play_on_error")).toBool();
    if (playOnError && QFileInfo(torrentFilePath()).size() > 0) {
        QMessageBox::warning(this, tr("Unable to check update server"),
            tr("Unable to check update server.\n\nLet's imagine that our current version is "
               "known as latest one."));
        torrentClient->openTorrent(torrentFilePath(), getGameFolder());
    } else {
        QMessageBox::critical(this, tr("Unable to check update server"),
            tr("Unable to check update server.\n\nCheck network and try again."));
    }
}

void MainWindow::torrentClientSuccess(bool)
{
    ui->reportLabel->setText(QStringLiteral("Ready, Press Play button to begin!"));
    ui->playButton->setEnabled(true);
}

void MainWindow::gameProcessStart()
{
    const QString executable
        = getGameFolder() + gameConfig->value(QStringLiteral("global/executable")).toString();
    const QStringList args = gameConfig->value(QStringLiteral("global/args")).toStringList();
    QFile::setPermissions(executable,
        QFile::ReadUser | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther);
    ui->playButton->setEnabled(false);
    gameProcess->setWorkingDirectory(getGameFolder() + platformName());
    gameProcess->start(executable, args, QIODevice::ReadWrite);
}

void MainWindow::gameProcessStarted()
{
    ui->reportLabel->setText(tr("Game started. I'll wait while you finish, ok?"));
    setVisible(false);
}

void MainWindow::gameProcessError(QProcess::ProcessError)
{
    setVisible(true);
    ui->reportLabel->setText(QStringLiteral("Failed to start game,\nPlease, report this problem to support"));
    ui->playButton->setEnabled(true);
    const QString executable
        = getGameFolder() + gameConfig->value(QStringLiteral("global/executable")).toString();
    const QStringList args = gameConfig->value(QStringLiteral("global/args")).toStringList();
    const QString text = QStringLiteral("Unable to start game process.\n\nCommand:%1\nArgs:%2\n\nBecause: %3")
                             .arg(executable, args.join(QLatin1Char(' ')), gameProcess->errorString());
    QMessageBox::critical(this, QStringLiteral("Error starting process"), text);
}

void MainWindow::gameProcessExited(int exitCode)
{
    setVisible(true);
    ui->playButton->setEnabled(true);
    if (exitCode != 0)
        qWarning()
            << "MainWindow::gameProcessExited(): Game exit code doesn't looks good. You can report bug, if "
               "you'd like to.";
    ui->reportLabel->setText(kSlogan);
    activateWindow();
}

void MainWindow::showDebugInfo()
{
    QMessageBox::information(this, QStringLiteral("Debug Info"), torrentClient->getDebug());
}

void MainWindow::moveGameData(QString oldFolder, QString newFolder)
{
    auto *progress
        = new QProgressDialog(QStringLiteral("Copying files..."), QStringLiteral("Abort Copy"), 0, 4, this);
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setVisible(true);
    qDebug() << "MainWindow::moveGameData() moving game" << oldFolder << newFolder;

    progress->setLabelText(tr("Moving game data: stopping bt-client session"));
    torrentClient->closeSession();
    progress->setValue(1);

    progress->setLabelText(tr("Moving game data: relocating game files"));
    if (QFileInfo::exists(oldFolder)) {
        const QString notPrepared = tr("Destination directory is not empty or writeable");
        const QString notPreparedText
            = tr("Destination directory is not empty or writeable. Can not prepare it for data relocation.");
        if (!QDir().rmdir(newFolder)) {
            qCritical() << "MainWindow::moveGameData() failed to remove destination" << oldFolder
                        << newFolder;
            QMessageBox::critical(this, notPrepared, notPreparedText);
            settings->setValue(QStringLiteral("bt/datapath"), oldFolder);
        } else if (!QDir().rename(oldFolder, newFolder)) {
            // A rename cannot cross file systems; leaving bt/datapath on the new folder would make
            // the engine download everything again into it while the data stays behind.
            qCritical() << "MainWindow::moveGameData() failed to move game data" << oldFolder << newFolder;
            QMessageBox::critical(this, notPrepared, notPreparedText);
            QDir().mkdir(newFolder);
            settings->setValue(QStringLiteral("bt/datapath"), oldFolder);
        }
    }
    progress->setValue(2);

    progress->setLabelText(tr("Moving game data: starting bt-client session"));
    torrentClient->openSession();
    progress->setValue(3);

    progress->setLabelText(tr("Moving game data: resuming game syncronization"));
    torrentClient->openTorrent(torrentFilePath(), getGameFolder());
    progress->setValue(4);

    progress->setLabelText(tr("Moving game data: done"));
    // It hid itself on reaching its maximum; each relocation makes a new one.
    progress->deleteLater();
}

void MainWindow::initUI()
{
    qDebug() << "MainWindow::initUI() initializing window styling";
    const auto skin
        = [this](const QString &key) { return gameConfig->value(QStringLiteral("gui/main_window_") + key); };

    int w = skin(QStringLiteral("w")).toInt();
    int h = skin(QStringLiteral("h")).toInt();
    // Qt 6 has no desktop widget; the primary screen stands for the desktop.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect desktop = screen ? screen->geometry() : QRect();
    resize(w, h);
    const QPoint centred(desktop.width() / 2 - width() / 2, desktop.height() / 2 - height() / 2);
    QPoint position(settings->value(QStringLiteral("MainWindowX"), centred.x()).toInt(),
        settings->value(QStringLiteral("MainWindowY"), centred.y()).toInt());
    w = skin(QStringLiteral("w")).toInt();
    h = skin(QStringLiteral("h")).toInt();
    // A position stored under another monitor layout may leave the frameless window where no one
    // can take hold of it. It gives way to the centred one, and stays stored for its own layout
    // until the player moves the window.
    if (position != centred && !canBeGrabbed(position, QSize(w, h))) {
        position = centred;
        storesPosition = false;
    }
    setGeometry(QRect(position, QSize(w, h)));
    setMinimumSize(w, h);
    setMaximumSize(w, h);

    ui->centralWidget->setFrameImage(skin(QStringLiteral("frame")).toString());
    ui->centralWidget->setAdvertisment(skin(QStringLiteral("ads")).toStringList());
    ui->centralWidget->setAdvertismentPosition(
        skin(QStringLiteral("ads_fx")).toInt(), skin(QStringLiteral("ads_fy")).toInt());

    const auto skinButton = [&skin](QPushButton *button, const QString &name) {
        const int bw = skin(name + QStringLiteral("_w")).toInt();
        const int bh = skin(name + QStringLiteral("_h")).toInt();
        button->setGeometry(
            skin(name + QStringLiteral("_x")).toInt(), skin(name + QStringLiteral("_y")).toInt(), bw, bh);
        button->setIcon(QIcon(configFilePath(skin(name + QStringLiteral("_on")).toString())));
        button->setIconSize(QSize(bw, bh));
    };
    skinButton(ui->closeButton, QStringLiteral("close"));
    skinButton(ui->settingsButton, QStringLiteral("settings"));
    skinButton(ui->playButton, QStringLiteral("play"));

    ui->reportProgress->move(
        skin(QStringLiteral("progress_x")).toInt(), skin(QStringLiteral("progress_y")).toInt());
    ui->reportProgress->resize(
        skin(QStringLiteral("progress_w")).toInt(), skin(QStringLiteral("progress_h")).toInt());
    ui->reportProgress->setBarGeometry(skin(QStringLiteral("progress_dx")).toInt(),
        skin(QStringLiteral("progress_dy")).toInt(), skin(QStringLiteral("progress_dw")).toInt(),
        skin(QStringLiteral("progress_dh")).toInt());
    ui->reportProgress->setBackImage(skin(QStringLiteral("progress_back")).toString());
    ui->reportProgress->setFrontImage(skin(QStringLiteral("progress_front")).toString());
    ui->reportProgress->setFrameImage(skin(QStringLiteral("progress_frame")).toString());

    ui->reportLabel->move(
        skin(QStringLiteral("progress_text_x")).toInt(), skin(QStringLiteral("progress_text_y")).toInt());
    ui->reportLabel->resize(
        skin(QStringLiteral("progress_text_w")).toInt(), skin(QStringLiteral("progress_text_h")).toInt());
    ui->reportLabel->setStyleSheet(skin(QStringLiteral("progress_text_style")).toString());
}

QString MainWindow::getGameFolder()
{
    return gameDataPath(*settings) + QLatin1Char('/');
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    dragOffset = event->position().toPoint();
    dragging = true;
}

void MainWindow::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    const QPoint global = event->globalPosition().toPoint();
    move(global.x() - dragOffset.x(), global.y() - dragOffset.y());
    storesPosition = true;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (storesPosition) {
        settings->setValue(QStringLiteral("MainWindowX"), x());
        settings->setValue(QStringLiteral("MainWindowY"), y());
    }
    event->accept();
}
