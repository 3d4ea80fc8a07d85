#pragma once

#include <chrono>

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

// Asks the update channel once per run whether the game's torrent file or the launcher itself
// must be replaced, and replaces the torrent file when the server sends a new one.
class UpdateServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateServer)

public:
    // A reply is held in memory whole; one larger than any torrent file is stopped at this size
    // and the check fails.
    static constexpr qint64 MaxReplySize = 64 * 1024 * 1024;
    // A transfer that makes no progress for this long is stopped and the check fails, so that a
    // stalled server never holds the launch.
    static constexpr std::chrono::milliseconds DefaultTransferTimeout { 30000 };

    explicit UpdateServer(QObject *parent = nullptr);
    ~UpdateServer() override;

    // The time without progress after which the next check's transfer is stopped.
    void setTransferTimeout(std::chrono::milliseconds timeout);

    // The MD5 of the file's contents as 32 lowercase hex digits; a missing or unreadable file
    // counts as empty.
    QString fileMd5(const QString &path);

signals:
    // A status text for the window's status line.
    void message(const QString &text);
    // The check ended well: true after the torrent file was replaced, false when there is no update.
    void success(bool updated);
    // The check failed.
    void error();

public slots:
    // Sends one request to the update channel and returns at once; the outcome arrives later.
    void checkUpdates();

private slots:
    void requestFinished(QNetworkReply *reply);

private:
    void stopWhenTooLarge(QNetworkReply *reply);
    void reportConnectionFailure();

    QSettings *config; // the game configuration, not owned
    QNetworkAccessManager *network; // child of this
    std::chrono::milliseconds m_transferTimeout = DefaultTransferTimeout;
};
