#pragma once

#include <string>

// What the benchmark script asks of one synchronising driver run.
struct DriverOptions
{
    std::string torrent;
    std::string dataFolder;
    // Seconds to stay and seed after the data is complete; SIGTERM or SIGINT end it earlier.
    int seedSeconds = 0;
    // Bare session only:
    std::string disk; // "posix" or "mmap"; empty: the launcher's own back-end
    int pollMs = 500;
    int firstPort = 56881; // listens on firstPort..firstPort+8, as the launcher does
    std::string connectTo; // "127.0.0.1:port": keep offering a connection to that peer
};

// Set by SIGTERM and SIGINT; the drivers poll it and close their session cleanly.
bool stopRequested();
void installStopHandlers();
