#pragma once

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// File systems of a test's own. main() takes a mount namespace for the process while it still has
// a single thread, so that every thread started later (the engine's disk threads among them) sees
// what the test mounts, and nothing of it is seen outside the process.
namespace PrivateMounts {

// Call first thing in main(): whether the process now has a mount namespace of its own.
inline bool enter()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The reason of the last failed call.
inline QString lastError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

// Mounts a tmpfs with the given options ("size=4m") on folder, which must exist.
inline bool mountTmpfs(const QString &folder, const char *options, unsigned long flags = 0)
{
    return mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", flags, options) == 0;
}

// Makes folder a read-only view of itself.
inline bool makeReadOnly(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    return mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0
        && mount(nullptr, path.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// Undoes a mount on folder, even while files in it are open.
inline void unmount(const QString &folder)
{
    umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
}

} // namespace PrivateMounts
