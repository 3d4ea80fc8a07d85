/*
 * Drives the launcher's TorrentClient without a window and reports two timed phases,
 * synchronisation and seeding. It opens the session, keeps the client's status and progress
 * signals in locals, arms a stop timer, starts the clock and adds the torrent, then runs the event
 * loop. The first success(true) prints the sync result and READY and starts the seeding clock. The
 * 100 ms stop timer ends the loop on a stop request or once seeding has lasted seedSeconds.
 */
#include "launcherrun.h"

#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "resourcemonitor.h"
#include "results.h"
#include "torrentclient.h"

int runLauncherClient(DriverOptions const &options)
{
    ResourceMonitor monitor;
    // Kept outside the block so the client is destroyed at the block's end, before the result is
    // returned.
    int result = 1;
    {
        TorrentClient client(nullptr);
        if (!client.openSession()) {
            std::fprintf(stderr, "launcher: the session does not listen\n");
            return 1;
        }

        // The window shows every status text and progress value; keep them as cheaply.
        QString status;
        int progress = 0;
        QObject::connect(
            &client, &TorrentClient::message, &client, [&status](const QString &text) { status = text; });
        QObject::connect(
            &client, &TorrentClient::progress, &client, [&progress](int value) { progress = value; });

        QElapsedTimer clock;
        QElapsedTimer seeding;
        bool finished = false;
        QObject::connect(&client, &TorrentClient::success, &client, [&](bool ok) {
            // success can arrive again or with false; only the first true one ends the sync phase.
            if (!ok || finished)
                return;
            finished = true;
            // endPhase closes the sync phase, so the later seed result covers only the time after
            // this point.
            printResult("sync", double(clock.nsecsElapsed()) / 1e9, monitor.endPhase());
            std::printf("READY\n");
            std::fflush(stdout);
            seeding.start();
            // With no seeding asked for, the loop ends at once and the seed phase reports a
            // near-zero time.
            if (options.seedSeconds <= 0)
                QCoreApplication::quit();
        });
        // The stop signals arrive outside the event loop; look for them as often as a person
        // would notice.
        QTimer stopWatch;
        QObject::connect(&stopWatch, &QTimer::timeout, &client, [&] {
            if (stopRequested() || (finished && seeding.elapsed() >= options.seedSeconds * 1000LL))
                QCoreApplication::quit();
        });
        stopWatch.start(100);

        // Started just before openTorrent, so the sync time includes adding the torrent but not
        // opening the session.
        clock.start();
        if (!client.openTorrent(
                QString::fromStdString(options.torrent), QString::fromStdString(options.dataFolder) + "/")) {
            std::fprintf(stderr, "launcher: the torrent was not added\n");
            return 1;
        }
        QCoreApplication::exec();
        std::fprintf(
            stderr, "launcher: last progress %d, last status \"%s\"\n", progress, qPrintable(status));
        if (finished) {
            printResult("seed", double(seeding.nsecsElapsed()) / 1e9, monitor.endPhase());
            result = 0;
        } else {
            std::fprintf(stderr, "launcher: stopped before the data was complete\n");
        }
    }
    return result;
}
