#include "replyconnections.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QList>
#include <QSet>
#include <QString>

namespace {
// The inode of every socket of this process, by descriptor.
QHash<int, quint64> openSockets()
{
    QHash<int, quint64> sockets;
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return sockets;
    while (const dirent *entry = readdir(folder)) {
        char target[64];
        const ssize_t size = readlinkat(dirfd(folder), entry->d_name, target, sizeof target - 1);
        if (size <= 0)
            continue;
        target[size] = '\0';
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            sockets.insert(std::atoi(entry->d_name), inode);
    }
    closedir(folder);
    return sockets;
}

// Whether descriptor is a TCP connection to port at one of addresses.
bool connectsTo(int descriptor, quint16 port, const QList<QHostAddress> &addresses)
{
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer {};
    socklen_t peerSize = sizeof peer;
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0
        || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;
    const quint16 peerPort = peer.ss_family == AF_INET
        ? ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port)
        : ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    return peerPort == port && std::any_of(addresses.cbegin(), addresses.cend(), [&](const auto &known) {
        return known.isEqual(address, QHostAddress::TolerantConversion);
    });
}

// The bytes received on a TCP socket; -1 when it cannot be told.
qint64 received(int descriptor, quint64 inode)
{
    struct stat status
    {
    };
    tcp_info info {};
    socklen_t size = sizeof info;
    // The descriptor may have been closed and taken again since it was listed.
    if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_ino != inode
        || getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return qint64(info.tcpi_bytes_received);
}
} // namespace

struct ReplyConnections::State
{
    QSet<quint64> earlier; // inodes of the sockets open before the request
    quint16 port = 0;
    QList<QHostAddress> addresses; // empty until the host name is looked up
    QHash<quint64, qint64> connections; // by inode: the bytes it had received when last looked at
};

ReplyConnections::ReplyConnections(const QString &host, quint16 port, QObject *context)
    : d(std::make_shared<State>())
{
    const auto sockets = openSockets();
    for (const quint64 inode : sockets)
        d->earlier.insert(inode);
    d->port = port;
    const QHostAddress address(host);
    if (!address.isNull()) {
        d->addresses.append(address);
        return;
    }
    if (host.isEmpty())
        return;
    const std::weak_ptr<State> state = d;
    QHostInfo::lookupHost(host, context, [state](const QHostInfo &info) {
        if (const auto alive = state.lock())
            alive->addresses = info.addresses();
    });
}

qint64 ReplyConnections::bytesReceived()
{
    if (!d)
        return 0;
    const auto sockets = openSockets();
    for (auto socket = sockets.cbegin(); socket != sockets.cend(); ++socket) {
        if (d->earlier.contains(socket.value()))
            continue;
        auto connection = d->connections.find(socket.value());
        if (connection == d->connections.end()) {
            // One still connecting has no peer yet, and is looked at again next time.
            if (!connectsTo(socket.key(), d->port, d->addresses))
                continue;
            connection = d->connections.insert(socket.value(), 0);
        }
        *connection = std::max(*connection, received(socket.key(), socket.value()));
    }
    qint64 total = 0;
    for (const qint64 bytes : std::as_const(d->connections))
        total += bytes;
    return total;
}
