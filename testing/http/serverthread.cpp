/*
 * Forwards each ServerThread call to the HttpServer held in a ThreadHost, running it on the
 * server's thread and blocking until it returns, so the server's state is only read and changed on
 * that thread.
 */
#include "serverthread.h"

#include <QSslConfiguration>

void ServerThread::setHandler(HttpServer::Handler handler)
{
    // Capturing the handler by reference and moving from it inside the lambda works because call()
    // waits until the lambda has run, so the parameter is still alive.
    m_server.call([&handler](HttpServer &server) { server.setHandler(std::move(handler)); });
}

void ServerThread::setTlsConfiguration(const QSslConfiguration &configuration)
{
    m_server.call([&configuration](HttpServer &server) { server.setTlsConfiguration(configuration); });
}

bool ServerThread::listen(const QHostAddress &address)
{
    // Port 0 lets the system pick a free port, which port() and url() report afterwards.
    return m_server.call([&address](HttpServer &server) { return server.listen(0, address); });
}

quint16 ServerThread::port() const
{
    return m_server.call([](HttpServer &server) { return server.port(); });
}

QUrl ServerThread::url(const QString &path) const
{
    return m_server.call([&path](HttpServer &server) { return server.url(path); });
}

QList<HttpServer::Request> ServerThread::requests() const
{
    return m_server.call([](HttpServer &server) { return server.requests(); });
}

void ServerThread::clearRequests()
{
    m_server.call([](HttpServer &server) { server.clearRequests(); });
}

int ServerThread::openConnections() const
{
    return m_server.call([](HttpServer &server) { return server.openConnections(); });
}

QList<QByteArray> ServerThread::negotiatedProtocols() const
{
    return m_server.call([](HttpServer &server) { return server.negotiatedProtocols(); });
}
