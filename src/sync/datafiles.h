#pragma once

#include <cstdint>
#include <string>

#include <libtorrent/error_code.hpp>

// The only changes the launcher makes to the game data on disk itself. A file is named by its path
// in the torrent below the save folder; it is reached from the save folder one folder at a time
// and never through a link, so that nothing outside the data folder is changed by them.

namespace DataFiles {

// Cuts file to size. Neither a link nor a file with other names is cut: what it would change could
// lie outside the data folder.
lt::error_code cut(const std::string &savePath, const std::string &file, std::int64_t size);

// Removes file if it is an empty regular file. A link is never removed.
lt::error_code removeEmpty(const std::string &savePath, const std::string &file);

} // namespace DataFiles
