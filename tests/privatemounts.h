#pragma once

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

#include <QByteArray>
#include <QDir>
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

// A tmpfs on folder, made if need be, for as long as the object lives.
class Tmpfs
{
public:
    Tmpfs(const QString &folder, const char *options) : m_folder(folder)
    {
        m_mounted = QDir().mkpath(folder) && mountTmpfs(folder, options);
        if (!m_mounted) {
            m_refused = errno == EPERM;
            m_error = lastError();
        }
    }
    ~Tmpfs()
    {
        if (m_mounted)
            unmount(m_folder);
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool isMounted() const { return m_mounted; }
    // Whether the machine does not let a mount namespace mount a tmpfs at all.
    bool refused() const { return m_refused; }
    QString error() const { return m_error; }

private:
    QString m_folder;
    bool m_mounted = false;
    bool m_refused = false;
    QString m_error;
};

// A read-only view of folder over itself, for as long as the object lives or until the player
// makes the folder writable again.
class ReadOnlyView
{
public:
    explicit ReadOnlyView(const QString &folder) : m_folder(folder), m_mounted(makeReadOnly(folder))
    {
        if (!m_mounted)
            m_error = lastError();
    }
    ~ReadOnlyView() { lift(); }
    ReadOnlyView(const ReadOnlyView &) = delete;
    ReadOnlyView &operator=(const ReadOnlyView &) = delete;

    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    void lift()
    {
        if (m_mounted)
            unmount(m_folder);
        m_mounted = false;
    }

private:
    QString m_folder;
    bool m_mounted;
    QString m_error;
};

} // namespace PrivateMounts
