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
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include "paths.h"

namespace {
const QByteArray TooLargeText = "reply too large, more than " + QByteArray::number(UpdateServer::MaxReplySize)
    + " bytes, transfer stopped";
const QByteArray FreshWord = "FRESH";
const QByteArray LauncherWord = "LAUNCHER:";
const QByteArray UpdateWord = "UPDATE:";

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

// Adds what Qt holds of the reply to body, unless the body would then pass the bound. The body
// takes all the room it may need with its first bytes, so that it is never copied as it grows; the
// pages that no byte reaches cost no memory.
bool takeBody(QNetworkReply *reply, QByteArray &body)
{
    if (!reply->isOpen() || reply->bytesAvailable() == 0) // aborted, or nothing new
        return true;
    if (body.size() + reply->bytesAvailable() > UpdateServer::MaxReplySize)
        return false;
    if (body.capacity() == 0) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        body.reserve(length.isValid() ? qMin(length.toLongLong(), UpdateServer::MaxReplySize)
                                      : UpdateServer::MaxReplySize);
    }
    body += reply->readAll();
    return true;
}

// Sends each request wherever Qt and the system would: through the proxy that they name for it,
// or else direct. Where no proxy is set for the system as a whole, a direct connection is given
// the proxy that stands for the application's own, which goes direct as well but has Qt 6.4 read
// it through a socket with a buffer of its own. Through a socket without one, Qt's HTTP reader
// takes in a head, the lines between chunks or one long chunk a piece at a time for as long as the
// server keeps sending, and hears of no abort meanwhile. Qt lets a socket with the application's
// proxy go direct only while the proxy for no host in particular is none.
class BufferedDirectConnections : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        QList<QNetworkProxy> proxies = proxyForQuery(query);
        const QNetworkProxy::ProxyType anyHost = proxyForQuery(QNetworkProxyQuery()).constFirst().type();
        if (anyHost != QNetworkProxy::NoProxy && anyHost != QNetworkProxy::DefaultProxy)
            return proxies;
        for (QNetworkProxy &proxy : proxies) {
            if (proxy.type() == QNetworkProxy::NoProxy)
                proxy = QNetworkProxy(QNetworkProxy::DefaultProxy);
        }
        return proxies;
    }
};

// The proxy that Qt takes for a request from the list that its factory gives, as Qt takes it: for
// plain http the first that forwards requests or tunnels, for https the first that tunnels. No
// proxy when the request goes direct, the application's proxy included, which the factory gives only
// where that goes direct too.
QNetworkProxy proxyTaken(const QList<QNetworkProxy> &proxies, bool secure)
{
    for (const QNetworkProxy &proxy : proxies) {
        const bool forwards = (proxy.capabilities() & QNetworkProxy::CachingCapability)
            && (proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy);
        if ((!secure && forwards) || proxy.isTransparentProxy())
            return proxy.type() == QNetworkProxy::DefaultProxy ? QNetworkProxy(QNetworkProxy::NoProxy)
                                                               : proxy;
    }
    return QNetworkProxy(QNetworkProxy::NoProxy); // Qt then fails the request: nothing connects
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
    network->setProxyFactory(new BufferedDirectConnections);
}

UpdateServer::~UpdateServer() = default;

void UpdateServer::setTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

void UpdateServer::setDeadline(std::chrono::milliseconds deadline)
{
    m_deadline = deadline;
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

    const QUrl url(address, QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "ZandorLauncher/2");
    // The body as the server sends it: Qt decodes nothing then, so the bound counts the bytes
    // that arrive, and no compressed body can grow past it.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirection is an answer of its own (logged with its code), never a second request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 alone: Qt 6.4's HTTP/2 reader takes in header blocks without any bound, faster than
    // a check can stop it.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // A connection left idle after the reply is closed at once rather than kept for another request:
    // a check makes one, and leaves nothing open after its outcome.
    request.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, 0);
    request.setTransferTimeout(int(m_transferTimeout.count()));

    // Noted before the request goes out, so that the connections it opens are the new ones. Only
    // the host that Qt connects to is looked up: behind a proxy, the proxy alone knows the server.
    const bool secure = url.scheme() == QLatin1String("https");
    const QNetworkProxy proxy
        = proxyTaken(network->proxyFactory()->queryProxy(QNetworkProxyQuery(url)), secure);
    Transfer transfer;
    if (proxy.type() == QNetworkProxy::NoProxy) {
        transfer.connections = ReplyConnections(url.host(), quint16(url.port(secure ? 443 : 80)), this);
    } else {
        transfer.connections = ReplyConnections(proxy.hostName(), proxy.port(), this);
        transfer.proxy = proxy.hostName().toUtf8() + ':' + QByteArray::number(proxy.port());
    }
    QNetworkReply *reply = network->get(request);
    // Set before the request goes out, from the event loop: Qt then stops reading the socket
    // while this much of the body waits, and the body grows only in the check's own buffer.
    reply->setReadBufferSize(ReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { readHead(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readBody(reply); });
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        if (const auto sent = m_transfers.find(reply); sent != m_transfers.end())
            sent->sent = true;
    });
    // Qt may report an error and never finish the reply.
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply] { requestFinished(reply); });
    transfer.deadline = new QTimer(reply);
    transfer.deadline->setSingleShot(true);
    const QByteArray seconds = QByteArray::number(std::chrono::duration<double>(m_deadline).count());
    connect(transfer.deadline, &QTimer::timeout, this, [this, reply, seconds] {
        stop(reply, "update server too slow, no answer within " + seconds + " s");
    });
    transfer.deadline->start(m_deadline);
    transfer.poll = new QTimer(reply);
    connect(transfer.poll, &QTimer::timeout, this, [this, reply] { readConnections(reply); });
    transfer.poll->start(ConnectionPoll);
    m_transfers.insert(reply, std::move(transfer));

    qDebug() << "UpdateServer::checkUpdates() request started" << address;
    qDebug() << ">>>>>" << torrentFile;
}

void UpdateServer::readHead(QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed();
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        stop(reply, "reply encoded as " + encoding.toPercentEncoding() + ", not as asked, transfer stopped");
        return;
    }
    if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MaxReplySize)
        stop(reply, TooLargeText);
}

void UpdateServer::readBody(QNetworkReply *reply)
{
    const auto transfer = m_transfers.find(reply);
    if (transfer != m_transfers.end() && !takeBody(reply, transfer->body))
        stop(reply, TooLargeText);
}

void UpdateServer::readConnections(QNetworkReply *reply)
{
    const auto transfer = m_transfers.find(reply);
    if (transfer != m_transfers.end() && transfer->connections.bytesReceived() > MaxReceived)
        stop(reply, TooLargeText);
}

void UpdateServer::stop(QNetworkReply *reply, const QByteArray &reason)
{
    const auto transfer = m_transfers.find(reply);
    if (transfer == m_transfers.end() || !transfer->stopped.isEmpty())
        return;
    transfer->stopped = reason;
    transfer->deadline->stop();
    transfer->poll->stop();
    // Qt closes the connection, and reports the reply finished; the check ends from there.
    reply->abort();
}

void UpdateServer::reportConnectionFailure()
{
    emit message(tr("Error connectin to update server"));
    emit error();
}

void UpdateServer::requestFinished(QNetworkReply *reply)
{
    // A check ends once, by whatever comes first: its reply's end, an error Qt reports, or the
    // launcher stopping it.
    const auto found = m_transfers.find(reply);
    if (found == m_transfers.end())
        return;
    Transfer transfer = std::move(*found);
    m_transfers.erase(found);
    transfer.deadline->stop();
    transfer.poll->stop();
    // The outcome comes from the event loop, once Qt is done with the reply. When its own transfer
    // timeout ends a reply, Qt reports it finished first and tells its network thread to close the
    // connection after: an outcome that opened a message box from here would keep the connection
    // open, and the server sending, until the player answered it.
    QMetaObject::invokeMethod(
        this,
        [this, reply = QPointer<QNetworkReply>(reply), transfer]() mutable {
            if (reply)
                endCheck(reply, std::move(transfer));
        },
        Qt::QueuedConnection);
}

void UpdateServer::endCheck(QNetworkReply *reply, Transfer transfer)
{
    if (transfer.stopped.isEmpty() && !takeBody(reply, transfer.body)) // what is left in Qt's buffer
        transfer.stopped = TooLargeText;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError failure = reply->error();
    const QString errorText = reply->errorString();
    const QByteArray limit = QByteArray::number(reply->request().transferTimeout()) + " ms";
    // Nothing of the check is left once it has its outcome, whatever the receiver does meanwhile:
    // Qt's own timers of the reply go with it, and a transfer still under way is aborted.
    delete reply;

    if (!transfer.stopped.isEmpty()) {
        qCritical().noquote() << "UpdateServer::requestFinished():" << transfer.stopped;
        reportConnectionFailure();
        return;
    }
    // Only Qt's transfer timeout cancels a transfer that the launcher did not stop. Bytes may have
    // kept coming all the while: what ends it is that neither a whole head nor any body came.
    if (failure == QNetworkReply::OperationCanceledError || failure == QNetworkReply::TimeoutError) {
        QByteArray missing;
        if (status.isValid())
            missing = "no reply body data for " + limit;
        else if (transfer.proxy.isEmpty())
            missing = "no complete reply head within " + limit;
        else if (!transfer.sent) // the proxy never opened the way to the server
            missing = "no answer from the proxy " + transfer.proxy + " within " + limit;
        else
            missing = "no complete reply head within " + limit + " through the proxy " + transfer.proxy;
        qCritical().noquote() << "UpdateServer::requestFinished():" << missing + ", transfer stopped";
        reportConnectionFailure();
        return;
    }

    const int code = status.toInt();
    const QByteArray &body = transfer.body;

    if (code != 200) {
        QDebug line = qCritical();
        line << "UpdateServer::requestFinished(): http_code != 200" << code << BodyQuote { body };
        // Qt words a failure to reach the server through a proxy as if the server had failed.
        const bool proxyFailed = !transfer.proxy.isEmpty()
            && ((failure >= QNetworkReply::ProxyConnectionRefusedError
                    && failure <= QNetworkReply::UnknownProxyError)
                || (!transfer.sent && failure != QNetworkReply::SslHandshakeFailedError));
        // Without an answer of the server's, what Qt says of the connection tells why.
        if (!status.isValid() || proxyFailed) {
            line << "Reason:" << errorText;
            if (!transfer.proxy.isEmpty())
                line.noquote() << (proxyFailed ? "at the proxy" : "through the proxy") << transfer.proxy;
        }
        reportConnectionFailure();
        return;
    }

    // A reply broken off midway still carries its status, but its body is not the server's
    // answer: half a torrent file must never replace a whole one.
    if (failure != QNetworkReply::NoError) {
        qCritical() << "UpdateServer::requestFinished(): reply incomplete" << code << errorText;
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
