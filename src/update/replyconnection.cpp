/*
 * Picks out the TCP socket that carries one HTTP or HTTPS reply and reads how many bytes it has
 * received. The constructor records the inode of every socket already open, listed from
 * /proc/self/fd. It also collects the port and addresses of the server and of each proxy; host
 * names are resolved asynchronously into shared state. Later, bytesReceived calls find until
 * exactly one new socket is connected to one of those ends, then reads the kernel's received-byte
 * count for it. The constructor must therefore run before the request opens its connection.
 */
#include "replyconnection.h"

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
#include <QNetworkProxyFactory>
#include <QSet>
#include <QUrl>

namespace {
// Where a request may connect: a host's port, at the host's addresses once they are known.
struct End
{
    quint16 port;
    // Empty until a lookup fills it; an end with no addresses matches no socket.
    QList<QHostAddress> addresses;
};

// The inode of every socket of this process, by descriptor.
QHash<int, quint64> openSockets()
{
    QHash<int, quint64> sockets;
    DIR *folder = opendir("/proc/self/fd");
    // Without /proc/self/fd no socket is listed, so find never succeeds.
    if (!folder)
        return sockets;
    while (const dirent *entry = readdir(folder)) {
        char target[64];
        // readlinkat does not terminate the target, so one byte is kept free for the terminator;
        // entries such as "." fail and are skipped.
        const ssize_t size = readlinkat(dirfd(folder), entry->d_name, target, sizeof target - 1);
        if (size <= 0)
            continue;
        target[size] = '\0';
        unsigned long long inode = 0;
        // Only "socket:[N]" targets count; the key is the descriptor number taken from the entry's
        // name.
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            sockets.insert(std::atoi(entry->d_name), inode);
    }
    closedir(folder);
    return sockets;
}

// Whether descriptor is a TCP connection to end.
bool connectsTo(int descriptor, const End &end)
{
    int type = 0;
    socklen_t typeSize = sizeof type;
    if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer {};
    socklen_t peerSize = sizeof peer;
    // Unconnected sockets fail getpeername, and Unix-domain sockets are left out here.
    if (getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0
        || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return false;
    const quint16 port = peer.ss_family == AF_INET
        ? ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port)
        : ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port);
    const QHostAddress address(reinterpret_cast<const sockaddr *>(&peer));
    return port == end.port
        && std::any_of(end.addresses.cbegin(), end.addresses.cend(),
            [&](const auto &known) { return known.isEqual(address, QHostAddress::TolerantConversion); });
}
} // namespace

struct ReplyConnection::State
{
    QSet<quint64> earlier; // inodes of the sockets open before the request
    QList<End> ends;
    int descriptor = -1;
    // Compared again by isOpen, so a reused descriptor number is not taken for the connection.
    quint64 inode = 0;
};

ReplyConnection::ReplyConnection(const QUrl &url, QObject *context) : d(std::make_shared<State>())
{
    const auto sockets = openSockets();
    for (const quint64 inode : sockets)
        d->earlier.insert(inode);

    const bool secure = url.scheme() == QLatin1String("https");
    // For other schemes no end is recorded, so bytesReceived stays at -1.
    if (!secure && url.scheme() != QLatin1String("http"))
        return;
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    QList<QPair<QString, quint16>> hosts { { url.host(), port } };
    // The proxies for the request, and those that a socket asks for on its own.
    const auto proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))
        + QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url.host(), port, url.scheme()));
    for (const QNetworkProxy &proxy : proxies) {
        // These proxy types name no host to connect to.
        if (proxy.type() != QNetworkProxy::NoProxy && proxy.type() != QNetworkProxy::DefaultProxy)
            hosts.append({ proxy.hostName(), proxy.port() });
    }
    for (const auto &[host, hostPort] : std::as_const(hosts)) {
        if (host.isEmpty())
            continue;
        d->ends.append(End { hostPort, {} });
        // A literal address needs no lookup.
        const QHostAddress address(host);
        if (!address.isNull()) {
            d->ends.last().addresses.append(address);
            continue;
        }
        const std::weak_ptr<State> state = d;
        // The callback stores results by index, because a pointer into the list could move as it
        // grows.
        const qsizetype end = d->ends.size() - 1;
        QHostInfo::lookupHost(host, context, [state, end](const QHostInfo &info) {
            // Holding only a weak pointer, a lookup that finishes after every copy is gone does
            // nothing.
            if (const auto alive = state.lock())
                alive->ends[end].addresses = info.addresses();
        });
    }
}

bool ReplyConnection::find()
{
    int found = -1;
    quint64 foundInode = 0;
    const auto sockets = openSockets();
    for (auto socket = sockets.cbegin(); socket != sockets.cend(); ++socket) {
        if (d->earlier.contains(socket.value()))
            continue;
        const bool ours = std::any_of(
            d->ends.cbegin(), d->ends.cend(), [&](const End &end) { return connectsTo(socket.key(), end); });
        if (!ours)
            continue;
        if (found >= 0)
            return false; // which of them is the reply's cannot be told
        found = socket.key();
        foundInode = socket.value();
    }
    if (found < 0)
        return false;
    d->descriptor = found;
    d->inode = foundInode;
    return true;
}

bool ReplyConnection::isOpen() const
{
    struct stat status
    {
    };
    // The descriptor may have been closed and reused for another socket; a different inode shows
    // this.
    return d->descriptor >= 0 && fstat(d->descriptor, &status) == 0 && S_ISSOCK(status.st_mode)
        && status.st_ino == d->inode;
}

qint64 ReplyConnection::bytesReceived()
{
    // A default-constructed object has no state; until find succeeds, it is tried again on each
    // call.
    if (!d || (d->descriptor < 0 && !find()))
        return -1;
    tcp_info info {};
    socklen_t size = sizeof info;
    if (!isOpen() || getsockopt(d->descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return qint64(info.tcpi_bytes_received);
}
