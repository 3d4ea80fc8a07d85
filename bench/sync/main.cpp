// Driver of the game data synchronisation benchmark. The script bench/sync/run calls it for
// every role in the swarm; see bench/sync/README.md.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "baresession.h"
#include "driveroptions.h"
#include "gameset.h"
#include "largeset.h"
#include "launcherrun.h"
#include "results.h"
#include "tracker.h"

namespace {

// Returns 2, unlike the 1 of a failed run, so the script can tell misuse from failure.
int usage()
{
    std::fputs("usage: syncbench make-data FOLDER TOTAL_BYTES FILES SEED\n"
               "       syncbench make-torrent FOLDER TORRENT TRACKER_URL\n"
               "       syncbench tracker PORT\n"
               "       syncbench launcher TORRENT DATA_FOLDER [--seed-seconds N]\n"
               "       syncbench bare TORRENT DATA_FOLDER [--disk posix|mmap] [--poll-ms N]\n"
               "                 [--seed-seconds N] [--port FIRST] [--connect 127.0.0.1:PORT]\n"
               "Every mode that opens an engine session belongs inside testing/isolated.\n",
        stderr);
    return 2;
}

// argv[2] and argv[3] are the torrent and data folder; the rest must be name-value pairs. For
// example, "launcher a.torrent data --seed-seconds 30" gives argc 6 and one pair at i = 4. An
// unknown name, or a --disk value other than posix or mmap, makes it fail. A non-numeric number
// becomes 0, and --poll-ms is raised to at least 1.
bool parseDriverOptions(int argc, char **argv, DriverOptions &options)
{
    if (argc < 4)
        return false;
    options.torrent = argv[2];
    options.dataFolder = argv[3];
    for (int i = 4; i < argc; i += 2) {
        // A trailing name without its value fails the parse.
        if (i + 1 >= argc)
            return false;
        std::string const name = argv[i];
        std::string const value = argv[i + 1];
        if (name == "--seed-seconds")
            options.seedSeconds = std::atoi(value.c_str());
        else if (name == "--disk" && (value == "posix" || value == "mmap"))
            options.disk = value;
        else if (name == "--poll-ms")
            options.pollMs = std::max(1, std::atoi(value.c_str()));
        else if (name == "--port")
            options.firstPort = std::atoi(value.c_str());
        else if (name == "--connect")
            options.connectTo = value;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string const mode = argv[1];

    // With the wrong argument count the mode falls through to the check below, which prints the
    // usage.
    if (mode == "make-data" && argc == 6)
        return LargeSet::make(
                   argv[2], std::atoll(argv[3]), std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10))
            ? 0
            : 1;
    if (mode == "make-torrent" && argc == 5) {
        QString error;
        if (GameSet::makeTorrent(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                QString::fromLocal8Bit(argv[4]), QString(), 0, &error))
            return 0;
        std::fprintf(stderr, "make-torrent: %s\n", qPrintable(error));
        return 1;
    }
    // The tracker serves until the process is ended; this mode never reaches the stop handlers.
    if (mode == "tracker" && argc == 3) {
        QCoreApplication app(argc, argv);
        Tracker tracker;
        if (!tracker.listen(quint16(std::atoi(argv[2])))) {
            std::fprintf(stderr, "tracker: cannot listen on 127.0.0.1:%s\n", argv[2]);
            return 1;
        }
        // The script waits for a seeder's announce by its port.
        QObject::connect(&tracker, &Tracker::announced, &tracker, [&tracker](const QByteArray &event) {
            // Prints the port of the most recently recorded announce, with "none" for an announce
            // without an event.
            std::printf("announce port=%u event=%s\n", unsigned(tracker.announces().constLast().port),
                event.isEmpty() ? "none" : event.constData());
            std::fflush(stdout);
        });
        return QCoreApplication::exec();
    }

    DriverOptions options;
    if ((mode != "launcher" && mode != "bare") || !parseDriverOptions(argc, argv, options))
        return usage();
    // Installed before either driver opens a session, so SIGTERM or SIGINT ends the run through
    // stopRequested and the session is closed cleanly.
    installStopHandlers();
    if (mode == "bare")
        return runBareSession(options);

    // A home of its own, so the launcher's client reads its defaults and not a player's settings.
    QTemporaryDir home;
    if (!home.isValid()) {
        std::fprintf(stderr, "launcher: cannot make a temporary home\n");
        return 1;
    }
    QByteArray const path = QDir(home.path()).absolutePath().toLocal8Bit();
    // Set before the QCoreApplication is made, so the application and the client see only the
    // temporary home.
    qputenv("HOME", path);
    qputenv("XDG_CONFIG_HOME", path + "/.config");
    qputenv("XDG_DATA_HOME", path + "/.local/share");
    qputenv("XDG_CACHE_HOME", path + "/.cache");
    QCoreApplication app(argc, argv);
    // Settings are looked up by these names inside the temporary home, as launcherrun.h expects of
    // its caller.
    QCoreApplication::setOrganizationName("Kelvane");
    QCoreApplication::setApplicationName("Zandor");
    return runLauncherClient(options);
}
