#pragma once

#include <QList>
#include <QUrl>

#include "httpserver.h"
#include "threadhost.h"

// An HttpServer on a thread of its own.
class ServerThread
{
public:
    // The handler runs on the server's thread.
    explicit ServerThread(HttpServer::Handler handler = {}) : m_server(std::move(handler)) { }

    void setHandler(HttpServer::Handler handler);
    // Speaks HTTPS from the next listen() on; see HttpServer.
    void setTlsConfiguration(const QSslConfiguration &configuration);
    // Listens on 127.0.0.1, or on another address of this machine.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost);
    quint16 port() const;
    QUrl url(const QString &path = QStringLiteral("/")) const;
    QList<HttpServer::Request> requests() const;
    void clearRequests();
    // Connections that the server holds open: a client that gave up on a transfer has closed its
    // end.
    int openConnections() const;
    // With TLS, the protocol each connection settled on; see HttpServer.
    QList<QByteArray> negotiatedProtocols() const;

private:
    ThreadHost<HttpServer> m_server;
};
