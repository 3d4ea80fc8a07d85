#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/error_code.hpp>
#include <libtorrent/fwd.hpp>

#include <QObject>
#include <QString>

#include "datafiles.h"
#include "datawatch.h"

// Owner of the launcher's one BitTorrent engine session: opens and closes it, hands it the
// player's settings, synchronises the game data of one torrent, reports status texts and progress
// every 500 ms, logs the engine's error alerts and builds the debug report. Engine objects never
// leave this class.
class TorrentClient : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TorrentClient)

public:
    // After a disk error the synchronisation is tried again after this wait, then after twice the
    // wait before, and so on up to the longest wait, until a try mends it.
    static constexpr std::chrono::milliseconds DefaultFirstRetryWait { 5000 };
    static constexpr std::chrono::milliseconds DefaultMaxRetryWait { 300000 };

    explicit TorrentClient(QObject *parent);
    // Closes the session.
    ~TorrentClient() override;

    // The wait before the first try to go on after a disk error, rounded down to whole status
    // ticks of 500 ms, one at least.
    void setFirstRetryWait(std::chrono::milliseconds wait);
    // The longest wait between two tries, rounded down to whole status ticks, one at least.
    void setMaxRetryWait(std::chrono::milliseconds wait);

signals:
    // Status text for the window's status line.
    void message(QString);
    // Share of the game data on disk, 0 to 10000.
    void progress(int);
    // true once all game data is on disk.
    void success(bool);

public slots:
    // Creates the session, applies the settings and listens on 56881-56889; the network services
    // start only when listening succeeded. Returns whether it listens; either way the session
    // stays open. Call only while no session is open.
    bool openSession();
    // Stops the services and timers and destroys the session; returns once the engine has
    // stopped its torrents and closed its files. Does nothing without a session.
    void closeSession();
    // Hands the launcher settings to the open session, then pauses or resumes seeding as
    // bt/seed_enabled says.
    void applySettings();
    // Adds the torrent file's torrent into destination_dir and starts the status poll; false,
    // with a status text saying why, when that fails.
    bool openTorrent(QString torrent, QString destination_dir);
    // Pauses every complete torrent and takes it out of the engine's queue, each once no announce
    // of it is under way, or 4.5 seconds on.
    void pauseSeeding();
    // Resumes every paused torrent under the engine's queue, but for one that the launcher holds
    // stopped until a fault on disk is mended.
    void resumeSeeding();
    // A plain-text report of the host's addresses, session counters and torrents, for support.
    QString getDebug();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void timerLog();
    void timerSync();
    // Pauses the complete torrents with no announce under way, the others a tick later while
    // seeding stays off; on the last try, all of them.
    void pauseAnnouncedSeeding(int triesLeft);
    // Writes the error alerts among the popped ones to the log; remembers the latest counters and
    // the latest file error.
    void handleAlerts();
    bool readCounters();
    // Adds the torrent of info into the save folder, in place of any torrent of the session, once
    // the files are brought to the torrent's sizes; held stopped while that finds a fault.
    lt::error_code addTorrent(std::shared_ptr<lt::torrent_info> info);
    // A try to go on after a disk error, or with data that is not the release's: adds the torrent
    // afresh, so that the engine checks all the data again and goes on from what it finds.
    void tryAgain(const lt::torrent_status &status);
    // The first path of the release, in the torrent, at which something else lies than the release
    // has: a file missing, of another size, no regular file or another file than the one the engine
    // wrote, a link of the release missing or pointing elsewhere. Empty when the whole release lies
    // at its paths. Only looks, opening nothing.
    std::string firstPathAmiss(const lt::file_storage &files) const;
    // Looks at the files of the torrent, each as its stamp needs: all of them while the engine has
    // written nothing, else the ones not found yet. Those not looked at stay without a stamp.
    std::vector<DataFiles::Stamp> lookAtFiles() const;
    // Keeps what the look found: a file the engine has made, or, while the engine has written
    // nothing, a change to the data since it was added, which its check may have missed.
    void noteFiles(const lt::torrent_status &status, const std::vector<DataFiles::Stamp> &found);
    // Brings the files that the engine would get wrong to the torrent's sizes: cuts a file longer
    // than the torrent says (the engine leaves its tail, and a game reading an archive's directory
    // from its end would read it wrong) and removes an empty one that the torrent says is not (the
    // engine's memory-mapped disk back-end fails to check a file of length 0). Call only while the
    // torrent writes nothing to them, before it is added.
    // Anything but a file where the torrent has one is a failure too, where the engine would not
    // report it: a pipe, or a folder, pipe, socket or device where the torrent has an empty file.
    // Files the torrent does not name are the game's own and stay as they are, and nothing is done
    // through a link. Returns the first failure as the status line shows it, empty when none.
    QString fitFiles(const lt::file_storage &files) const;
    // The torrent's error as the status line shows it: the engine's message and the file it
    // concerns; empty while there is none.
    QString torrentError(const lt::torrent_status &status);
    // An error at a file, given by its path in the torrent and on disk, as the status line shows it:
    // where no regular file lies, what lies there, in the launcher's words; else the error.
    QString faultText(const lt::error_code &error, const std::string &file, const std::string &onDisk) const;
    // Runs action on every torrent of the open session whose status wanted accepts.
    template<typename Wanted, typename Action> void forEachTorrent(Wanted wanted, Action action);

    std::unique_ptr<lt::session> session;
    int logTimerId = -1;
    int syncTimerId = -1;
    // Status ticks at fault since the fault came, or since the last try to go on after it, and the
    // ticks to wait before the next try.
    int m_errorTicks = 0;
    int m_retryTicks = 0;
    std::chrono::milliseconds m_firstRetryWait = DefaultFirstRetryWait;
    std::chrono::milliseconds m_maxRetryWait = DefaultMaxRetryWait;
    // The error on the status line, the status ticks it has stayed there since the last try, and the
    // most data done while the fault lay there.
    QString m_shownError;
    int m_holdTicks = 0;
    std::int64_t m_doneAtError = 0;
    // A fault came and the data has not moved on since: a torrent that the engine leaves stopped
    // then is tried again.
    bool m_afterFault = false;
    // A fault came since the engine last began to check all the data: completion does not count
    // before it has.
    bool m_checkDue = false;
    // The torrent's files, their stamps as found when it was added or, for a file the engine made
    // later, when first found; whether the engine has received data for it, and so may have written;
    // and whether the data changed while it had not, after the stamps were taken.
    std::shared_ptr<const lt::torrent_info> m_info;
    std::vector<DataFiles::Stamp> m_stamps;
    bool m_engineWrote = false;
    bool m_dataChanged = false;
    // Tells of a file of the data that went while the engine downloads, however soon after the
    // engine made it; until the data is complete.
    DataWatch m_watch;
    // The engine's latest error and its text on the status line, kept while the error lasts, so that
    // a mend does not change the words before the next try.
    lt::error_code m_engineError;
    int m_engineErrorFile = -1;
    QString m_engineErrorText;
    // The torrent's save folder, and its latest file error as the status line shows it. A failed
    // write makes the engine stop downloading without an error in the torrent's status.
    std::string m_savePath;
    QString m_fileError;
    // A file of the torrent that could not be brought to its size, or is no file, as the status
    // line shows it; while there is one, the launcher holds the torrent stopped.
    QString m_fitError;
    bool m_held = false;

    // Popped alerts stay the engine's until the next pop; reused to keep its capacity.
    std::vector<lt::alert *> m_alerts;
    // Counters of the latest session statistics alert, copied out of the alert.
    std::vector<std::int64_t> m_counters;
};

// The status query's filter: every torrent of the session.
bool acceptAllTorrents(const lt::torrent_status &status);
