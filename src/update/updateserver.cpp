#include "updateserver.h"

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
} // namespace

UpdateServer::UpdateServer(QObject *parent)
    : QObject(parent), config(gameConfig()), network(new QNetworkAccessManager(this))
{
    connect(network, &QNetworkAccessManager::finished, this, &UpdateServer::requestFinished);
}

UpdateServer::~UpdateServer() = default;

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
    network->get(request);

    qDebug() << "UpdateServer::checkUpdates() request started" << address;
    qDebug() << ">>>>>" << torrentFile;
}

void UpdateServer::requestFinished(QNetworkReply *reply)
{
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();

    if (code != 200) {
        qCritical() << "UpdateServer::requestFinished(): http_code != 200" << code << body;
        emit message(tr("Error connectin to update server"));
        emit error();
        return;
    }

    // A reply broken off midway still carries its status, but its body is not the server's
    // answer: half a torrent file must never replace a whole one.
    if (reply->error() != QNetworkReply::NoError) {
        qCritical() << "UpdateServer::requestFinished(): reply incomplete" << code << reply->errorString();
        emit message(tr("Error connectin to update server"));
        emit error();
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
        // Written beside the old file and renamed over it, so a failure at any point leaves
        // the old torrent file as it was.
        const QByteArray torrent = body.mid(UpdateWord.size());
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

    qCritical() << "UpdateServer::requestFinished(): unknown command in response" << body;
    emit message(tr("Update server is insane."));
    emit error();
}
