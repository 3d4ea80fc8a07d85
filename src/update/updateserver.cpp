#include "updateserver.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/span.hpp>
#include <libtorrent/torrent_info.hpp>

#include <QCryptographicHash>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QSettings>
#include <QUrl>

#include "paths.h"

namespace {
const QByteArray FreshWord = "FRESH";
const QByteArray LauncherWord = "LAUNCHER:";
const QByteArray UpdateWord = "UPDATE:";

// Set on a reply that was stopped for its size.
const char *const TooLargeProperty = "tooLarge";

// A reply body in a log line: its first bytes, which the debug stream quotes and escapes, and the
// count of the rest, so that a huge or binary body never floods the log.
struct BodyQuote
{
    const QByteArray &body;
};

QDebug operator<<(QDebug debug, const BodyQuote &quote)
{
    constexpr qsizetype Shown = 256;
    debug << quote.body.left(Shown);
    if (quote.body.size() > Shown)
        debug << "and" << quote.body.size() - Shown << "bytes more";
    return debug;
}

// What the engine finds wrong with bytes that should be a torrent file; empty when it can use them.
// They are read as the synchronisation will read the file they go into.
QByteArray torrentFileError(const QByteArray &bytes)
{
    lt::error_code error;
    const lt::torrent_info torrent(
        lt::span<char const>(bytes.constData(), bytes.size()), error, lt::from_span);
    return error ? QByteArray::fromStdString(error.message()) : QByteArray();
}
} // namespace

UpdateServer::UpdateServer(QObject *parent)
    : QObject(parent), config(gameConfig()), network(new QNetworkAccessManager(this))
{
    connect(network, &QNetworkAccessManager::finished, this, &UpdateServer::requestFinished);
}

UpdateServer::~UpdateServer() = default;

void UpdateServer::setTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

QString UpdateServer::fileMd5(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly); // a file that cannot be opened reads as empty
    QCryptographicHash hash(QCryptographicHash::Md5);
    while (!file.atEnd()) {
        const QByteArray block = file.read(4096);
        if (block.isEmpty())
            break; // a read error would otherwise never reach the end
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

void UpdateServer::checkUpdates()
{
    emit message(tr("Connecting to update server"));
    const QString torrentFile = torrentFilePath();
    const QString md5 = fileMd5(torrentFile);
    const QString address = config->value(QStringLiteral("global/channel")).toString() + platformName()
        + QStringLiteral("/latest/") + md5;

    QNetworkRequest request(QUrl(address, QUrl::TolerantMode));
    request.setRawHeader("User-Agent", "ZandorLauncher/2");
    // A redirection is an answer of its own (logged with its code), never a second request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(m_transferTimeout.count()));
    QNetworkReply *reply = network->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { stopWhenTooLarge(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { stopWhenTooLarge(reply); });

    qDebug() << "UpdateServer::checkUpdates() request started" << address;
    qDebug() << ">>>>>" << torrentFile;
}

// Judged by what the server announces and by what has arrived, before the body is read: the body
// grows in the reply's buffer until the transfer ends.
void UpdateServer::stopWhenTooLarge(QNetworkReply *reply)
{
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (reply->isRunning() && (announced > MaxReplySize || reply->bytesAvailable() > MaxReplySize)) {
        reply->setProperty(TooLargeProperty, true);
        reply->abort();
    }
}

void UpdateServer::reportConnectionFailure()
{
    emit message(tr("Error connectin to update server"));
    emit error();
}

void UpdateServer::requestFinished(QNetworkReply *reply)
{
    reply->deleteLater();

    if (reply->property(TooLargeProperty).toBool()) {
        qCritical() << "UpdateServer::requestFinished(): reply too large, more than" << MaxReplySize
                    << "bytes, transfer stopped";
        reportConnectionFailure();
        return;
    }
    // Nothing but the transfer timeout cancels a transfer that was not stopped for its size.
    if (reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError) {
        qCritical() << "UpdateServer::requestFinished(): update server stalled, no progress for"
                    << reply->request().transferTimeout() << "ms, transfer stopped";
        reportConnectionFailure();
        return;
    }

    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();

    if (code != 200) {
        qCritical() << "UpdateServer::requestFinished(): http_code != 200" << code << BodyQuote { body };
        reportConnectionFailure();
        return;
    }

    // A reply broken off midway still carries its status, but its body is not the server's
    // answer: half a torrent file must never replace a whole one.
    if (reply->error() != QNetworkReply::NoError) {
        qCritical() << "UpdateServer::requestFinished(): reply incomplete" << code << reply->errorString();
        reportConnectionFailure();
        return;
    }

    if (body.startsWith(FreshWord)) {
        emit message(tr("No updates avaliable"));
        emit success(false);
        return;
    }

    if (body.startsWith(LauncherWord)) {
        const QMessageBox::StandardButton choice
            = QMessageBox::warning(nullptr, QStringLiteral("Launcher need to be updated"),
                QStringLiteral("Launcher need to be updated, this version is too old.\nOpen update page?"),
                QMessageBox::Ok | QMessageBox::Cancel);
        if (choice == QMessageBox::Ok) {
            QByteArray address = body.mid(LauncherWord.size());
            const qsizetype zero = address.indexOf('\0');
            if (zero >= 0)
                address.truncate(zero);
            const QString text = QString::fromLatin1(address);
            const QUrl url(text, QUrl::TolerantMode);
            // The address comes from the network: only a web page may be opened, never a local
            // file or another program's handler.
            const QString scheme = url.scheme();
            if (url.isValid() && !url.host().isEmpty()
                && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
                QDesktopServices::openUrl(url);
            else
                qWarning()
                    << "UpdateServer::requestFinished(): update page is no http or https address, not opened"
                    << text;
        }
        emit message(tr("Update launcher and try again!"));
        return;
    }

    if (body.startsWith(UpdateWord)) {
        emit message(tr("Applying update to game BT-info"));
        // Bytes the synchronisation could not use never replace a torrent file that works. A good
        // one is written beside the old file and renamed over it, so a failure at any point
        // leaves the old torrent file as it was.
        const QByteArray torrent = body.mid(UpdateWord.size());
        const QByteArray parseError = torrentFileError(torrent);
        if (!parseError.isEmpty()) {
            qCritical() << "UpdateServer::requestFinished(): new BT-info is no torrent file:"
                        << parseError.constData();
            emit message(tr("Unable to write BT-info"));
            emit error();
            return;
        }
        QSaveFile file(torrentFilePath());
        const bool written
            = file.open(QIODevice::WriteOnly) && file.write(torrent) == torrent.size() && file.commit();
        if (!written) {
            qCritical() << "UpdateServer::requestFinished(): unable to write BT-info" << file.errorString();
            emit message(tr("Unable to write BT-info"));
            emit error();
            return;
        }
        emit message(tr("BT-info updated"));
        emit success(true);
        return;
    }

    qCritical() << "UpdateServer::requestFinished(): unknown command in response" << BodyQuote { body };
    emit message(tr("Update server is insane."));
    emit error();
}
