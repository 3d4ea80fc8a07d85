#pragma once

#include <cstdint>
#include <string>

// The benchmark's game set: a folder of random, incompressible files of varied sizes in a few
// subfolders, like a game's data. Its torrent is made as the tests make theirs (GameSet).
namespace LargeSet {

// Writes `files` files of together exactly `totalBytes` bytes under `folder` (which must not
// exist yet). The same seed gives the same bytes.
bool make(std::string const &folder, std::int64_t totalBytes, int files, std::uint64_t seed);

} // namespace LargeSet
