#pragma once

#include <memory>

#include <QtGlobal>

class QObject;
class QString;

// The TCP connections that carry one request of Qt's network access, told apart from the process's
// other sockets by where they go, and what they have brought in. Qt 6.4's HTTP/1 reader bounds
// neither a reply's head nor the lines between its chunks, and for one request it may open several
// connections: again after one that closed unanswered, and again after a proxy's password round.
// The bytes that arrive on all of them bound the reply, however Qt reads. Copies share what is
// known of the connections.
class ReplyConnections
{
public:
    // Knows no connection, and tells nothing.
    ReplyConnections() = default;
    // Notes the sockets open now, and where the request's connections go: to host and port, the
    // server's own or its proxy's. A host name is looked up as Qt looks it up, with context.
    ReplyConnections(const QString &host, quint16 port, QObject *context);

    // The bytes received so far on every connection opened since, the closed ones included; 0
    // while none is known.
    qint64 bytesReceived();

private:
    struct State;
    std::shared_ptr<State> d;
};
