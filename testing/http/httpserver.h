#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server for tests and the demo. It listens on 127.0.0.1 by default, reads each
// request whole (head and Content-Length body, keep-alive and pipelining on one connection),
// records it, and answers with whatever the handler returns; it can speak HTTPS, and answer the
// way broken or stalled servers do. Sizes are bounded: a request whose head or body is too large,
// or that cannot be parsed, gets an error status and the connection is closed.
class HttpServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpServer)

public:
    struct Request
    {
        QByteArray method; // as sent, e.g. "GET"
        QByteArray target; // path with query, raw (still percent-encoded)
        QByteArray version; // "HTTP/1.1" or "HTTP/1.0"; nothing else is taken
        QByteArray path; // target up to "?"
        QByteArray query; // target after "?", without it
        QHash<QByteArray, QByteArray> headers; // names in lower case; a repeated name keeps the last
        QByteArray body;
    };

    // How a reply goes out. Every way but Whole ends the connection's keep-alive.
    enum class Delivery
    {
        Whole, // the head with Content-Length, then the body
        Endless, // the head without Content-Length, then the body over and over until the client
                 // hangs up, or until EndlessLimit bytes are out; then nothing more
        Silent, // nothing at all: the connection stays open until the client hangs up
        HeadOnly, // the head with the body's Content-Length, then nothing more
        Trickle, // the head with the body's Content-Length, then the body a byte every delayMs
        EndlessHead, // the status line and the headers given, then the body over and over as the
                     // rest of a head that never ends, as Endless does
        TrickleHead, // the status line and the headers given, then the body a byte every delayMs
                     // as the rest of the head
        Hangup, // nothing: the connection is closed delayMs after the request, unanswered
    };

    struct Response
    {
        int status = 200;
        QByteArray body;
        // Sent as given, after the status line. Content-Length and Connection are the server's.
        QList<QPair<QByteArray, QByteArray>> headers;
        Delivery delivery = Delivery::Whole;
        // Whole: the reply goes out this long after the request, as from a server under load, and
        // the connection then ends. Trickle, TrickleHead: the time between two bytes of the body.
        // Hangup: the time until the connection is closed.
        int delayMs = 0;
    };

    using Handler = std::function<Response(const Request &)>;

    static constexpr qsizetype MaxHeadSize = 64 * 1024;
    static constexpr qsizetype MaxBodySize = 16 * 1024 * 1024;
    // Far more than any client should take, and a stop for one that takes everything, so that
    // a test of such a client cannot exhaust the machine.
    static constexpr qint64 EndlessLimit = qint64(1) << 30;

    // Without a handler every request is answered with 404.
    explicit HttpServer(Handler handler = {}, QObject *parent = nullptr);
    ~HttpServer() override;

    void setHandler(Handler handler);

    // Speaks HTTPS from the next listen() on, with the certificate and key of configuration;
    // each connection is served once its TLS handshake has succeeded.
    void setTlsConfiguration(const QSslConfiguration &configuration);

    // Listens on 127.0.0.1, or on another address of this machine; port 0 takes any free port.
    bool listen(quint16 port = 0, const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    // http://<address>:<port> (https:// with TLS) followed by path.
    QUrl url(const QString &path = QStringLiteral("/")) const;

    // Every request received so far, in order.
    QList<Request> requests() const;
    void clearRequests();
    // Connections still open at both ends: a client that gave up on a reply has closed its end.
    int openConnections() const;
    // With TLS, the protocol that each connection's handshake settled on, in the order they came
    // ("http/1.1", "h2", or empty when the client offered none the server allows).
    QList<QByteArray> negotiatedProtocols() const;

    // Answers a request for the whole of data, or for the single range it asks for with
    // "Range: bytes=a-b", "bytes=a-" or "bytes=-n": 200, or 206 with Content-Range, or 416 when
    // the range lies outside. Several ranges in one request get the whole data (200).
    static Response serveBytes(const Request &request, const QByteArray &data,
        const QByteArray &contentType = "application/octet-stream");
    // The same for a file on disk; 404 when it cannot be read.
    static Response serveFile(const Request &request, const QString &filePath,
        const QByteArray &contentType = "application/octet-stream");

signals:
    // Emitted after the request was answered.
    void requestReceived(const HttpServer::Request &request);

private:
    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    // Whether the connection goes on to its next request.
    bool respond(QTcpSocket *socket, const Request &request, bool keepAlive);
    void fail(QTcpSocket *socket, int status);
    void closeAfterWriting(QTcpSocket *socket);
    void holdOpen(QTcpSocket *socket);
    void writeEndlessly(QTcpSocket *socket, const QByteArray &body);
    void trickle(QTcpSocket *socket, const QByteArray &body, int intervalMs);

    Handler m_handler;
    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Request> m_requests;
    QList<QByteArray> m_protocols;
};

Q_DECLARE_METATYPE(HttpServer::Request)
