// Seeds a game data folder on 127.0.0.1 with its own HTTP tracker, until killed.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include "gameset.h"
#include "seeder.h"
#include "tracker.h"

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "seeder: %s\n", qPrintable(text));
    return 2;
}

} // namespace

// The order matters: the tracker listens before --make-torrent writes its announce URL into the
// torrent, and the seeder's listen port is checked before its torrent is added.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("seeder"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Seeds <folder> (the torrent's root folder, e.g. .../game_data/win; its name is the torrent's\n"
        "name) on 127.0.0.1 and serves an HTTP tracker at http://127.0.0.1:<tracker-port>/announce,\n"
        "until killed. Give exactly one of --torrent and --make-torrent. Once the data is checked it\n"
        "prints one line \"seeding <name> <info-hash> peer-port <n> tracker <url>\" on stdout.\n"
        "Run it inside testing/isolated: nothing may listen outside 127.0.0.1."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("The data to seed."));
    const QCommandLineOption torrentOption(QStringLiteral("torrent"),
        QStringLiteral("Seed this existing torrent file of <folder>."), QStringLiteral("file"));
    const QCommandLineOption makeOption(QStringLiteral("make-torrent"),
        QStringLiteral("Write a new v1 torrent of <folder> announcing to this seeder's tracker to <file>, "
                       "then seed it."),
        QStringLiteral("file"));
    const QCommandLineOption trackerPortOption(QStringLiteral("tracker-port"),
        QStringLiteral("Tracker port on 127.0.0.1 (default 56900)."), QStringLiteral("port"),
        QStringLiteral("56900"));
    const QCommandLineOption peerPortOption(QStringLiteral("peer-port"),
        QStringLiteral("Seeder's BitTorrent port on 127.0.0.1 (default 56901)."), QStringLiteral("port"),
        QStringLiteral("56901"));
    const QCommandLineOption connectOption(QStringLiteral("connect"),
        QStringLiteral(
            "Also connect to a peer on 127.0.0.1:<port> (e.g. 56881, the launcher), retried every 5 s."),
        QStringLiteral("port"));
    parser.addOptions({ torrentOption, makeOption, trackerPortOption, peerPortOption, connectOption });
    // On --help or an unknown option, process() prints its text and ends the process itself.
    parser.process(app);

    if (parser.positionalArguments().size() != 1)
        return fail(QStringLiteral("give exactly one <folder>; see --help"));
    // Comparing the two flags rejects both cases at once: neither option given, and both given.
    if (parser.isSet(torrentOption) == parser.isSet(makeOption))
        return fail(QStringLiteral("give exactly one of --torrent and --make-torrent; see --help"));
    bool ok = false;
    const uint trackerPort = parser.value(trackerPortOption).toUInt(&ok);
    if (!ok || trackerPort == 0 || trackerPort > 65535)
        return fail(QStringLiteral("bad --tracker-port"));
    const uint peerPort = parser.value(peerPortOption).toUInt(&ok);
    // Unlike the Seeder's default of 0, an explicit port is required here, and it must stay out of
    // the launcher's range 56881-56889.
    if (!ok || peerPort == 0 || peerPort > 65535 || (peerPort >= 56881 && peerPort <= 56889))
        return fail(QStringLiteral("bad --peer-port (1-65535, not 56881-56889)"));
    int connectPort = 0;
    if (parser.isSet(connectOption)) {
        // connectPort stays 0 without --connect, and that 0 later means no connection attempts at
        // all.
        connectPort = parser.value(connectOption).toInt(&ok);
        if (!ok || connectPort <= 0 || connectPort > 65535)
            return fail(QStringLiteral("bad --connect port"));
    }

    // The path is made absolute and cleaned, so fileName() gives the folder's own name even for
    // "win/" or "."; "." turns "/x/y/." into "/x/y", whose name is "y".
    const QFileInfo folder(
        QDir::cleanPath(QFileInfo(parser.positionalArguments().first()).absoluteFilePath()));
    if (!folder.isDir())
        return fail(QStringLiteral("not a folder: ") + folder.filePath());

    // The tracker must be bound before announceUrl() is read, because the URL carries the
    // tracker's port.
    Tracker tracker;
    if (!tracker.listen(quint16(trackerPort)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1 for the tracker").arg(trackerPort));

    QString torrentFile = parser.value(torrentOption);
    QString error;
    if (parser.isSet(makeOption)) {
        torrentFile = parser.value(makeOption);
        if (!GameSet::makeTorrent(
                folder.filePath(), torrentFile, tracker.announceUrl(), QString(), 0, &error))
            return fail(QStringLiteral("cannot make the torrent: ") + error);
    }

    // The port was checked above; port() returns 0 when the seeder could not listen on it.
    Seeder seeder { int(peerPort) };
    if (seeder.port() == 0)
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1 for peers").arg(peerPort));
    // folder.path() is the parent of the data folder, which is the save folder that addTorrent
    // expects. Passing false for seedMode makes the engine check the data, so the ready line below
    // waits for that check.
    if (!seeder.addTorrent(torrentFile, folder.path(), false, &error))
        return fail(QStringLiteral("cannot add the torrent: ") + error);
    // The engine looks for the data under the save folder plus the torrent's name. A torrent named
    // differently from the folder would therefore find no data.
    if (seeder.name() != folder.fileName())
        return fail(QStringLiteral("the torrent's name \"%1\" is not the folder's name \"%2\"")
                        .arg(seeder.name(), folder.fileName()));

    QTimer ready;
    // Polls every 100 ms and prints the ready line once, then stops. The fflush is needed because
    // stdout into a pipe is block-buffered, and a reader waiting for the line would otherwise wait
    // until exit.
    QObject::connect(&ready, &QTimer::timeout, &app, [&] {
        if (!seeder.isSeeding())
            return;
        ready.stop();
        std::printf("seeding %s %s peer-port %d tracker %s\n", qPrintable(seeder.name()),
            qPrintable(seeder.infoHash()), seeder.port(), qPrintable(tracker.announceUrl()));
        std::fflush(stdout);
    });
    ready.start(100);

    // The timer is declared outside the if so that it lives through app.exec(). The first attempt
    // is made at once, and later ones every 5 s, so a peer that starts listening later, or that
    // drops the connection, is reached again.
    QTimer reconnect;
    if (connectPort) {
        QObject::connect(&reconnect, &QTimer::timeout, &app, [&] { seeder.connectTo(connectPort); });
        reconnect.start(5000);
        seeder.connectTo(connectPort);
    }
    // Nothing here quits the event loop, so the process runs until it is killed.
    return app.exec();
}
