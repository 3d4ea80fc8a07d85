#include "serverthread.h"

template<typename Call> auto ServerThread::onServerThread(Call call) const
{
    using Result = decltype(call(*m_server));
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(
            m_server, [this, &call] { call(*m_server); }, Qt::BlockingQueuedConnection);
    } else {
        Result result {};
        QMetaObject::invokeMethod(
            m_server, [this, &call, &result] { result = call(*m_server); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

ServerThread::ServerThread(HttpServer::Handler handler) : m_server(new HttpServer(std::move(handler)))
{
    // Moved before it listens, so that its sockets are made on its own thread.
    m_server->moveToThread(&m_thread);
    m_thread.start();
}

ServerThread::~ServerThread()
{
    // Deleted on its own thread as the thread ends.
    m_server->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

void ServerThread::setHandler(HttpServer::Handler handler)
{
    onServerThread([&handler](HttpServer &server) { server.setHandler(std::move(handler)); });
}

bool ServerThread::listen()
{
    return onServerThread([](HttpServer &server) { return server.listen(); });
}

QUrl ServerThread::url(const QString &path) const
{
    return onServerThread([&path](HttpServer &server) { return server.url(path); });
}

QList<HttpServer::Request> ServerThread::requests() const
{
    return onServerThread([](HttpServer &server) { return server.requests(); });
}

void ServerThread::clearRequests()
{
    onServerThread([](HttpServer &server) { server.clearRequests(); });
}

int ServerThread::openConnections() const
{
    return onServerThread([](HttpServer &server) { return server.openConnections(); });
}
