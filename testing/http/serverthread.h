#pragma once

#include <QList>
#include <QThread>
#include <QUrl>

#include "httpserver.h"

// An HttpServer on a thread of its own. It reads and writes at the pace of the network, whatever
// the thread of the client under test is doing, as a server on another machine would: a server
// on the test's own thread writes only while the client yields to the event loop.
class ServerThread
{
    Q_DISABLE_COPY_MOVE(ServerThread)

public:
    // The handler runs on the server's thread.
    explicit ServerThread(HttpServer::Handler handler = {});
    ~ServerThread();

    void setHandler(HttpServer::Handler handler);
    bool listen();
    QUrl url(const QString &path = QStringLiteral("/")) const;
    QList<HttpServer::Request> requests() const;
    void clearRequests();
    // Connections that the server holds open: a client that gave up on a transfer has closed its
    // end.
    int openConnections() const;

private:
    // Runs call on the server's thread and waits for its result.
    template<typename Call> auto onServerThread(Call call) const;

    QThread m_thread;
    HttpServer *m_server; // lives on m_thread
};
