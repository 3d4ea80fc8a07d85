#include "datawatch.h"

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/file_storage.hpp>

#include <QDebug>

namespace {
// The folder that holds path, both as paths in the torrent; "" for a path at the top.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string below(const std::string &savePath, const std::string &path)
{
    return path.empty() ? savePath : savePath + '/' + path;
}

// Makes folder and the folders it lies in, where they are missing.
void makeFolders(const std::string &folder)
{
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        ::mkdir(folder.substr(0, slash).c_str(), 0777);
        if (slash == std::string::npos)
            return;
    }
}
} // namespace

DataWatch::~DataWatch()
{
    stop();
}

void DataWatch::watch(const std::string &savePath, const lt::file_storage &files)
{
    stop();
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        qWarning() << "DataWatch::watch() unable to watch the game data:" << std::strerror(errno);
        return;
    }
    std::unordered_set<std::string> folders { std::string() };
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index))
            continue;
        std::string path = files.file_path(index);
        m_paths.insert(path);
        for (path = folderOf(path); folders.insert(path).second; path = folderOf(path))
            m_paths.insert(path);
    }
    // The engine deletes and moves none of these while it downloads: every such event is someone
    // else's doing.
    const std::uint32_t events
        = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const std::string &folder : folders) {
        const std::string onDisk = below(savePath, folder);
        makeFolders(onDisk);
        const int descriptor = ::inotify_add_watch(m_fd, onDisk.c_str(), events);
        if (descriptor >= 0)
            m_folders[descriptor] = folder;
        else if (errno != ENOENT
            && errno != ENOTDIR) // else something lies in the way, which the engine reports
            qWarning() << "DataWatch::watch() unable to watch" << onDisk.c_str() << ":"
                       << std::strerror(errno);
    }
}

void DataWatch::stop()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_folders.clear();
    m_paths.clear();
}

bool DataWatch::takeChange()
{
    bool changed = false;
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t size = m_fd < 0 ? -1 : ::read(m_fd, buffer, sizeof buffer);
        if (size <= 0)
            return changed;
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                changed = true; // events were lost: any of them may have been one
                continue;
            }
            const auto folder = m_folders.find(event->wd);
            if (folder == m_folders.end())
                continue;
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                changed = true;
                continue;
            }
            if (event->mask & IN_IGNORED) { // the folder went, and its watch with it
                m_folders.erase(folder);
                continue;
            }
            if (event->len == 0)
                continue;
            const std::string name(event->name);
            const std::string path = folder->second.empty() ? name : folder->second + '/' + name;
            if (m_paths.count(path) != 0)
                changed = true;
        }
    }
}
