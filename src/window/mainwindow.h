#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QProcess>

class QSettings;
class QSharedMemory;
class SettingsDialog;
class TorrentClient;
class Ui_MainWindow;
class UpdateServer;

// The launcher's window and the controller of one launch: single-instance guard, update check,
// synchronisation of the game data, Play and the game process, and relocation of the data folder.
class MainWindow : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // application receives the close button's quit(). Ends the process with exit code 1 when
    // another launcher already runs.
    MainWindow(QObject *application, QWidget *parent);
    ~MainWindow() override;

public slots:
    void startUpdate();
    void updateServerSuccess(bool);
    void updateServerError();
    void torrentClientSuccess(bool);
    void gameProcessStart();
    void gameProcessStarted();
    void gameProcessError(QProcess::ProcessError);
    void gameProcessExited(int);
    void showDebugInfo();
    // Moves the game data folder from the first absolute path to the second, restarting the
    // engine session around it. Runs inside the settings dialog's OK.
    void moveGameData(QString, QString);

private slots:
    void initUI();
    QString getGameFolder();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Ui_MainWindow *ui = nullptr;
    SettingsDialog *settingsDialog = nullptr;
    QSharedMemory *instanceGuard = nullptr;
    QPoint dragOffset;
    bool dragging = false;
    // Whether a close request stores the window's position: not while it stands in for a stored
    // position that no screen can show, until the player moves it.
    bool storesPosition = true;
    QSettings *settings = nullptr;
    QSettings *gameConfig = nullptr;
    QProcess *gameProcess = nullptr;
    UpdateServer *updateServer = nullptr;
    TorrentClient *torrentClient = nullptr;
};
