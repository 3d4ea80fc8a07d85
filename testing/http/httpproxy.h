#pragma once

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

// A forwarding HTTP proxy for tests, of the kind players meet on company and school networks. It
// listens on 127.0.0.1. A request in absolute form ("GET http://host:port/path HTTP/1.1") goes on
// to that server as it came, and the server's reply comes back; "CONNECT host:port" opens a tunnel
// to it. Host names are looked up in a table of the proxy's own, so that a test's server on
// 127.0.0.1 can stand for any host. What it relays waits in a few small buffers at most, however
// fast either end sends.
class HttpProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpProxy)

public:
    explicit HttpProxy(QObject *parent = nullptr);
    ~HttpProxy() override;

    // Where a host name leads.
    void addHost(const QString &name, const QHostAddress &address);
    // The only ports that CONNECT may reach, as many proxies allow 443 alone; any port when empty.
    void setTunnelPorts(const QList<quint16> &ports);
    // Asks for a password from now on: a request without these credentials is answered with 407,
    // which does not say that the connection ends, and the connection is closed closeDelayMs
    // later, as a proxy across a WAN drops it. What the client sends on it meanwhile goes unanswered.
    void setCredentials(const QByteArray &user, const QByteArray &password, int closeDelayMs);

    // Listens on 127.0.0.1, on any free port.
    bool listen();
    // http://127.0.0.1:<port>, as a player's proxy setting names it.
    QUrl url() const;
    // The first line of every request received, as it came.
    QList<QByteArray> requestLines() const;

private:
    void acceptConnections();
    void readHead(QTcpSocket *client);
    // Connects to host and port for client; once connected, sends greeting back to the client
    // and forward on to the server, then relays both ways.
    void open(QTcpSocket *client, const QByteArray &host, quint16 port, const QByteArray &greeting,
        const QByteArray &forward);
    void refuse(QTcpSocket *client, const QByteArray &status);
    void askForCredentials(QTcpSocket *client);

    QTcpServer *m_server;
    QHash<QString, QHostAddress> m_hosts;
    QList<quint16> m_tunnelPorts;
    QByteArray m_authorization; // the Proxy-Authorization a request must carry; empty: none
    int m_closeDelayMs = 0;
    QHash<QTcpSocket *, QByteArray> m_heads;
    QList<QByteArray> m_requestLines;
};
