#pragma once

#include <cstdint>
#include <string>

// The benchmark's game set: a folder of random, incompressible files of varied sizes in a few
// subfolders, like a game's data, and its torrent.
namespace GameSet {

// Writes `files` files of together exactly `totalBytes` bytes under `folder` (which must not
// exist yet). The same seed gives the same bytes.
bool make(std::string const &folder, std::int64_t totalBytes, int files, std::uint64_t seed);

// Writes a v1 torrent of `folder` to `torrentFile`, announcing to `tracker`; the engine picks the
// piece size. Prints the piece size and count.
bool makeTorrent(std::string const &folder, std::string const &torrentFile, std::string const &tracker);

} // namespace GameSet
