#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// Watches a named pipe for a reader, from a thread of its own, for as long as it lives. Whoever
// opens the pipe to read waits for a writer: the watch opens it to write the moment a reader
// waits, which lets the reader go on at once with nothing to read, and counts each time. So a
// launcher that opens the pipe fails its test instead of hanging it.
class PipeWatch
{
public:
    explicit PipeWatch(const QString &pipe) : m_pipe(QFile::encodeName(pipe)), m_thread([this] { watch(); })
    {
    }
    ~PipeWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    PipeWatch(const PipeWatch &) = delete;
    PipeWatch &operator=(const PipeWatch &) = delete;

    // How often a reader had the pipe open.
    int readers() const { return m_readers; }

private:
    void watch()
    {
        while (!m_stop) {
            // Without a reader this fails at once, and changes nothing.
            const int fd = ::open(m_pipe.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
            struct stat status
            {
            };
            if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode))
                ++m_readers;
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const QByteArray m_pipe;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_readers { 0 };
    std::thread m_thread;
};
