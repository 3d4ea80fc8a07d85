#pragma once

#include <memory>

#include <QtGlobal>

class QObject;
class QUrl;

// The TCP connection that carries one reply of Qt's network access, told apart from the process's
// other sockets by where it goes, and what it has brought in. Qt 6.4's HTTP/1 reader bounds
// neither a reply's head nor the lines between its chunks; the bytes that arrive on the
// connection bound them, however Qt reads. Copies share what is known of the connection.
class ReplyConnection
{
public:
    // Knows no connection, and tells nothing.
    ReplyConnection() = default;
    // Notes the sockets open now, and where a request for url connects: to its server, or to a
    // proxy that the application's or the system's proxy settings name for it. Host names are
    // looked up as Qt looks them up, with context.
    ReplyConnection(const QUrl &url, QObject *context);

    // The bytes received on the connection so far; -1 while it is not known which one it is, and
    // once it is closed.
    qint64 bytesReceived();

private:
    struct State;
    // Finds the one new socket connected to where the request goes; false while there is none,
    // or more than one.
    bool find();
    // Whether the descriptor found still holds the connection found.
    bool isOpen() const;

    std::shared_ptr<State> d;
};
