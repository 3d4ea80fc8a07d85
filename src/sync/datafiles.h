#pragma once

#include <cstdint>
#include <string>

#include <libtorrent/error_code.hpp>

// What lies on disk at the paths of the game data, and the only changes the launcher makes there
// itself. A file is named by its path in the torrent below the save folder; the changes reach it
// from the save folder one folder at a time and never through a link, so that nothing outside the
// data folder is changed by them.

namespace DataFiles {

// What lies at a data path, reached through links as the engine and the game reach it.
struct Entry
{
    // Nothing lies there, or the path cannot be followed; the engine says why when it needs the file.
    bool missing = true;
    // Size of a regular file.
    std::int64_t size = 0;
    // Why what lies there can hold no game data; clear for a regular file.
    lt::error_code notAFile;
    // A named pipe: opening it to read waits for a writer, for good if none comes.
    bool pipe = false;
};

// Looks at path without opening anything there, so that a pipe holds up nothing.
Entry look(const std::string &path);

// Cuts file to size. Neither a link nor a file with other names is cut: what it would change could
// lie outside the data folder.
lt::error_code cut(const std::string &savePath, const std::string &file, std::int64_t size);

// Removes file if it is an empty regular file. A link is never removed.
lt::error_code removeEmpty(const std::string &savePath, const std::string &file);

// The target that the engine writes into a link of the release at file to target, both named by
// their paths in the torrent: the target relative to the link's folder.
std::string linkTarget(const std::string &file, const std::string &target);

// Whether path is a symbolic link that reads target, without following it.
bool isLinkTo(const std::string &path, const std::string &target);

// Which file lies at a data path, and as it was last written, as far as a look tells without
// opening it: another stamp means that the file there was changed, or another file put there.
struct Stamp
{
    // A regular file lies there, reached through links as the engine reaches it.
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the file was made, where the file system keeps it (0 where not): a file made anew may
    // get the number of one deleted just before.
    std::int64_t bornNs = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;

    // The same file, whatever was written to it since.
    bool isSameFile(const Stamp &other) const
    {
        return exists == other.exists && device == other.device && inode == other.inode
            && bornNs == other.bornNs;
    }
    bool operator==(const Stamp &other) const
    {
        return isSameFile(other) && size == other.size && modifiedNs == other.modifiedNs;
    }
    bool operator!=(const Stamp &other) const { return !(*this == other); }
};

Stamp stamp(const std::string &path);

} // namespace DataFiles
