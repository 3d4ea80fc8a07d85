#include "largeset.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// splitmix64: fast and good enough to make data that nothing can compress or deduplicate.
struct Random
{
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) / double(1ULL << 53); }
};

char const *const kFolders[] = {
    "win",
    "win/plugins",
    "data",
    "data/maps",
    "data/textures",
    "data/sounds",
    "data/music",
    "data/models",
    "data/fonts",
    "data/scripts",
    "data/shaders",
    "data/movies",
    "data/locale",
    "data/ui",
    "data/effects",
};

} // namespace

bool LargeSet::make(std::string const &folder, std::int64_t totalBytes, int files, std::uint64_t seed)
{
    namespace fs = std::filesystem;
    if (files < 1 || totalBytes < files) {
        std::fprintf(stderr, "make-data: need at least one byte per file\n");
        return false;
    }
    std::error_code ec;
    if (fs::exists(folder, ec)) {
        std::fprintf(stderr, "make-data: %s exists already\n", folder.c_str());
        return false;
    }

    // A game ships a few large archives beside many small and middling files: three archives of
    // an eighth of the set each (when there are enough files), the rest spread evenly over the
    // logarithm from 4 KiB to 32 MiB, then scaled so that all add up to the total exactly. The
    // large files matter: a memory-mapped disk back-end keeps whole open files mapped.
    Random random { seed };
    int const archives = files >= 20 ? 3 : 0;
    std::int64_t const archiveBytes = totalBytes / 8;
    std::int64_t const restBytes = totalBytes - archives * archiveBytes;
    std::vector<double> weights(static_cast<std::size_t>(files - archives));
    double sum = 0;
    for (double &w : weights) {
        w = std::exp(std::log(4096.0) + random.unit() * (std::log(32.0 * 1048576) - std::log(4096.0)));
        sum += w;
    }
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(files), archiveBytes);
    std::int64_t assigned = 0;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        sizes[i] = std::max<std::int64_t>(1, std::int64_t(weights[i] / sum * double(restBytes)));
        assigned += sizes[i];
    }
    sizes[weights.size() - 1] += restBytes - assigned;
    if (sizes[weights.size() - 1] < 1) {
        std::fprintf(stderr, "make-data: sizes do not fit the total\n");
        return false;
    }

    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    int const folderCount = int(sizeof kFolders / sizeof kFolders[0]);
    for (int i = 0; i < files; ++i) {
        bool const archive = i >= files - archives;
        fs::path const dir
            = fs::path(folder) / (archive ? "data" : kFolders[random.next() % std::uint64_t(folderCount)]);
        fs::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "make-data: %s: %s\n", dir.c_str(), ec.message().c_str());
            return false;
        }
        char name[32];
        if (archive)
            std::snprintf(name, sizeof name, "archive%d.pak", i - (files - archives));
        else
            std::snprintf(name, sizeof name, "file%04d.pak", i);
        std::ofstream out(dir / name, std::ios::binary);
        for (std::int64_t left = sizes[std::size_t(i)]; left > 0;) {
            for (std::uint64_t &word : block)
                word = random.next();
            std::int64_t const chunk = std::min<std::int64_t>(left, std::int64_t(block.size() * 8));
            out.write(reinterpret_cast<char const *>(block.data()), std::streamsize(chunk));
            left -= chunk;
        }
        if (!out.flush()) {
            std::fprintf(stderr, "make-data: cannot write %s\n", (dir / name).c_str());
            return false;
        }
    }
    std::printf(
        "made %d files, %lld bytes, in %s\n", files, static_cast<long long>(totalBytes), folder.c_str());
    return true;
}
