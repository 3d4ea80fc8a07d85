#pragma once

#include <chrono>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "replyconnections.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QTimer;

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
    // What the connections of a check may bring in for its one reply: the body's bound, and 1 MiB
    // for the heads and the lines between chunks. Past it the check is stopped as too large,
    // however Qt reads.
    static constexpr qint64 MaxReceived = MaxReplySize + 1024 * 1024;
    // How often a check looks at what its connections have brought in.
    static constexpr std::chrono::milliseconds ConnectionPoll { 20 };
    // What Qt holds of a reply before the check takes it: while this much waits, nothing more is
    // read from the server.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;
    // A transfer that makes no progress for this long is stopped and the check fails, so that a
    // stalled server never holds the launch.
    static constexpr std::chrono::milliseconds DefaultTransferTimeout { 30000 };
    // A check without an outcome this long after its request is stopped and fails, so that a
    // server that trickles its reply never holds the launch either. A real torrent file arrives
    // in seconds even on a slow line.
    static constexpr std::chrono::milliseconds DefaultDeadline { 120000 };

    explicit UpdateServer(QObject *parent = nullptr);
    ~UpdateServer() override;

    // The time without progress after which the next check's transfer is stopped.
    void setTransferTimeout(std::chrono::milliseconds timeout);
    // The time after its request within which the next check has its outcome.
    void setDeadline(std::chrono::milliseconds deadline);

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
    // What a check has taken of its reply, why the launcher stopped it, if it did, and what works
    // for it until its outcome.
    struct Transfer
    {
        QByteArray body;
        QByteArray stopped;
        ReplyConnections connections;
        QByteArray proxy; // host:port of the proxy the request goes through; empty: none
        bool sent = false; // whether the request went out to the server or the proxy
        QTimer *deadline = nullptr; // children of the reply
        QTimer *poll = nullptr;
    };

    void readHead(QNetworkReply *reply);
    void readBody(QNetworkReply *reply);
    void readConnections(QNetworkReply *reply);
    // Takes what is left of the reply, deletes it, and reports the check's outcome.
    void endCheck(QNetworkReply *reply, Transfer transfer);
    // Ends the transfer at once; the check then fails for the reason given.
    void stop(QNetworkReply *reply, const QByteArray &reason);
    void reportConnectionFailure();

    QSettings *config; // the game configuration, not owned
    QNetworkAccessManager *network; // child of this
    std::chrono::milliseconds m_transferTimeout = DefaultTransferTimeout;
    std::chrono::milliseconds m_deadline = DefaultDeadline;
    // The checks under way; a check leaves it with its outcome.
    QHash<QNetworkReply *, Transfer> m_transfers;
};
