#include "datafiles.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DataFiles {

namespace {

lt::error_code systemError(int number)
{
    return lt::error_code(number, lt::system_category());
}

// Owns a file descriptor.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) { }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }

private:
    int m_fd;
};

// The folder that holds file, opened from the save folder one folder at a time and never through a
// symbolic link, so that nothing done in it reaches outside the data folder. Its descriptor is -1,
// with errno set, when that cannot be done.
Descriptor openFolderOf(const std::string &savePath, const std::string &file)
{
    // The data folder itself may be a link: the player chose where it lies.
    int folder = ::open(savePath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t start = 0, slash = file.find('/'); folder >= 0 && slash != std::string::npos;
         start = slash + 1, slash = file.find('/', start)) {
        const std::string name = file.substr(start, slash - start);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        struct stat status
        {
        };
        // A link to a folder is said to be no folder; say that it is a link.
        if (next < 0 && error == ENOTDIR && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISLNK(status.st_mode))
            error = ELOOP;
        ::close(folder);
        errno = error;
        folder = next;
    }
    return Descriptor(folder);
}

std::string fileName(const std::string &file)
{
    return file.substr(file.rfind('/') + 1);
}

std::vector<std::string> elements(const std::string &path)
{
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

} // namespace

Entry look(const std::string &path)
{
    Entry entry;
    struct stat status
    {
    };
    if (::stat(path.c_str(), &status) != 0)
        return entry;
    entry.missing = false;
    entry.pipe = S_ISFIFO(status.st_mode);
    if (S_ISREG(status.st_mode))
        entry.size = status.st_size;
    else if (S_ISDIR(status.st_mode))
        entry.notAFile = systemError(EISDIR);
    else
        // A pipe, a socket or a device: what the system says when no process or driver stands behind
        // one, as the engine says it of a socket.
        entry.notAFile = systemError(ENXIO);
    return entry;
}

lt::error_code cut(const std::string &savePath, const std::string &file, std::int64_t size)
{
    const Descriptor folder = openFolderOf(savePath, file);
    if (folder.get() < 0)
        return systemError(errno);
    const Descriptor handle(
        ::openat(folder.get(), fileName(file).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (handle.get() < 0 || ::fstat(handle.get(), &status) != 0)
        return systemError(errno);
    if (status.st_nlink > 1)
        return systemError(EMLINK);
    if (::ftruncate(handle.get(), off_t(size)) != 0)
        return systemError(errno);
    return {};
}

lt::error_code removeEmpty(const std::string &savePath, const std::string &file)
{
    const Descriptor folder = openFolderOf(savePath, file);
    struct stat status
    {
    };
    if (folder.get() < 0
        || ::fstatat(folder.get(), fileName(file).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return systemError(errno);
    if (S_ISLNK(status.st_mode))
        return systemError(ELOOP);
    if (S_ISREG(status.st_mode) && status.st_size == 0
        && ::unlinkat(folder.get(), fileName(file).c_str(), 0) != 0)
        return systemError(errno);
    return {};
}

std::string linkTarget(const std::string &file, const std::string &target)
{
    // As the engine makes it: the elements the two paths share dropped, one ".." for each element of
    // the link's folder left, then the rest of the target.
    std::vector<std::string> folder = elements(file);
    if (!folder.empty())
        folder.pop_back();
    const std::vector<std::string> to = elements(target);
    std::size_t shared = 0;
    while (shared < folder.size() && shared < to.size() && folder[shared] == to[shared])
        ++shared;
    std::string relative;
    for (std::size_t i = shared; i < folder.size(); ++i)
        relative += "../";
    for (std::size_t i = shared; i < to.size(); ++i)
        relative += (i > shared ? "/" : "") + to[i];
    return relative;
}

bool isLinkTo(const std::string &path, const std::string &target)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return false;
    std::vector<char> read(target.size() + 1);
    const ssize_t length = ::readlink(path.c_str(), read.data(), read.size());
    return length >= 0 && std::string(read.data(), std::size_t(length)) == target;
}

Stamp stamp(const std::string &path)
{
    Stamp result;
    struct statx status
    {
    };
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &status) != 0
        || !S_ISREG(status.stx_mode))
        return result;
    const auto nanoseconds = [](const struct statx_timestamp &time) {
        return std::int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
    };
    result.exists = true;
    result.device = (std::uint64_t(status.stx_dev_major) << 32) | status.stx_dev_minor;
    result.inode = status.stx_ino;
    result.bornNs = (status.stx_mask & STATX_BTIME) ? nanoseconds(status.stx_btime) : 0;
    result.size = std::int64_t(status.stx_size);
    result.modifiedNs = nanoseconds(status.stx_mtime);
    return result;
}

} // namespace DataFiles
