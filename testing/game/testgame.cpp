// A stand-in for a game, steered through its environment (which it inherits from the launcher):
//   TESTGAME_RECORD  file to write the working folder and then each argument to, one per line
//   TESTGAME_HOLD    wait (up to a minute) until this file exists before exiting
//   TESTGAME_OUTPUT  number of bytes to write to standard output before exiting
//   TESTGAME_EXIT    exit code (default 0)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
const char *env(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value ? value : nullptr;
}
} // namespace

int main(int argc, char **argv)
{
    if (const char *record = env("TESTGAME_RECORD")) {
        const std::string temp = std::string(record) + ".part";
        {
            std::ofstream out(temp, std::ios::trunc);
            out << std::filesystem::current_path().string() << '\n';
            for (int i = 1; i < argc; ++i)
                out << argv[i] << '\n';
        }
        // Renamed into place, so a reader never sees half a record.
        std::filesystem::rename(temp, record);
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
