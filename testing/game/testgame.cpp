// A stand-in for a game, steered through its environment (which it inherits from the launcher):
//   TESTGAME_RECORD  file to write the working folder and then each argument to, one per line
//   TESTGAME_DESCRIPTORS  file to write each descriptor the game holds open to, one per line as
//                    "number target"
//   TESTGAME_HOLD    wait (up to a minute) until this file exists before exiting
//   TESTGAME_OUTPUT  number of bytes to write to standard output before exiting
//   TESTGAME_EXIT    exit code (default 0)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {
const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Written under a temporary name and renamed into place, so a reader never sees half a file.
void writeWhole(const std::string &path, const std::string &contents)
{
    const std::string temp = path + ".part";
    std::ofstream(temp, std::ios::trunc) << contents;
    std::filesystem::rename(temp, path);
}

std::string openDescriptors()
{
    // Listed first and looked at afterwards: the listing's own descriptor is closed by then, and
    // its number no longer resolves.
    std::vector<std::filesystem::path> entries;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        entries.push_back(entry.path());
    std::string list;
    for (const auto &entry : entries) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry, error);
        if (!error)
            list += entry.filename().string() + ' ' + target.string() + '\n';
    }
    return list;
}
} // namespace

int main(int argc, char **argv)
{
    if (const char *descriptors = env("TESTGAME_DESCRIPTORS"))
        writeWhole(descriptors, openDescriptors());

    if (const char *record = env("TESTGAME_RECORD")) {
        std::string lines = std::filesystem::current_path().string() + '\n';
        for (int i = 1; i < argc; ++i)
            lines += std::string(argv[i]) + '\n';
        writeWhole(record, lines);
    }

    if (const char *output = env("TESTGAME_OUTPUT")) {
        long long left = std::atoll(output);
        const std::vector<char> block(1 << 20, 'x');
        while (left > 0) {
            const size_t n
                = left < static_cast<long long>(block.size()) ? static_cast<size_t>(left) : block.size();
            if (std::fwrite(block.data(), 1, n, stdout) != n)
                return 3;
            left -= static_cast<long long>(n);
        }
        std::fflush(stdout);
    }

    if (const char *hold = env("TESTGAME_HOLD")) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const char *code = env("TESTGAME_EXIT");
    return code ? std::atoi(code) : 0;
}
