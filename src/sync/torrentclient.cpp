#include "torrentclient.h"

#include <algorithm>
#include <chrono>
#include <string>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <QTimerEvent>

#include "datafiles.h"
#include "enginesettings.h"
#include "syncstatus.h"

namespace {

using sp = lt::settings_pack;

const int timerPeriod = 500;
// Ticks of the status poll for which an error stays on the status line after a try to go on,
// unless the data moves on: the engine needs a moment to meet a lasting fault again.
const int errorHoldTicks = 10;
// Tries of a pause while an announce is under way, a tick apart; the last pauses whatever the
// trackers have heard, 4.5 seconds after the first.
const int announceWaitTicks = 10;
const char rule[] = "===========================";
const char torrentRule[] = "---------------------------";

// The engine's texts (names, paths, messages) are UTF-8.
QString engineText(const std::string &text)
{
    return QString::fromStdString(text);
}

// An error and the file it concerns, given by its path in the torrent.
QString errorText(const lt::error_code &error, const std::string &file)
{
    return engineText(file.empty() ? error.message() : error.message() + " (" + file + ")");
}

lt::error_code systemError(int number)
{
    return lt::error_code(number, lt::system_category());
}

// A wait in whole ticks of the status poll, one at least.
int ticks(std::chrono::milliseconds wait)
{
    return std::max(1, int(wait.count() / timerPeriod));
}

bool seedingWanted()
{
    return QSettings().value(QStringLiteral("bt/seed_enabled"), true).toBool();
}

// Whether an announce of the torrent is under way. A tracker whose announce is under way when the
// torrent pauses hears nothing after it, not even "stopped", and goes on listing the player as a
// peer.
bool announcing(const lt::torrent_handle &handle)
{
    for (const lt::announce_entry &tracker : handle.trackers()) {
        for (const lt::announce_endpoint &endpoint : tracker.endpoints) {
            if (!endpoint.enabled)
                continue;
            for (const lt::announce_infohash &announce : endpoint.info_hashes) {
                if (announce.updating)
                    return true;
            }
        }
    }
    return false;
}

void setFeature(lt::session &session, int feature, bool on)
{
    // One pack per service keeps the order in which the engine starts and stops them.
    sp pack;
    pack.set_bool(feature, on);
    session.apply_settings(std::move(pack));
}

} // namespace

bool acceptAllTorrents(const lt::torrent_status &)
{
    return true;
}

TorrentClient::TorrentClient(QObject *parent) : QObject(parent) { }

TorrentClient::~TorrentClient()
{
    closeSession();
}

bool TorrentClient::openSession()
{
    if (session) {
        // Replacing an open session would drop its torrents behind the window's back.
        qCritical() << "TorrentClient::openSession(): programming error, session already open";
        return logTimerId != -1;
    }

    session = std::make_unique<lt::session>(EngineSettings::sessionParams());
    applySettings();

    session->apply_settings(EngineSettings::listenSettings());
    // Answered by the network thread after it has tried the whole range.
    if (!session->is_listening()) {
        QString error;
        session->pop_alerts(&m_alerts);
        for (const lt::alert *alert : m_alerts) {
            if (const auto failed = lt::alert_cast<lt::listen_failed_alert>(alert)) {
                const QString text = engineText(failed->error.message());
                if (!error.contains(text))
                    error += (error.isEmpty() ? QString() : QStringLiteral("; ")) + text;
            }
        }
        m_alerts.clear();
        if (error.isEmpty())
            error = QStringLiteral("no free port in %1-%2")
                        .arg(EngineSettings::firstListenPort)
                        .arg(EngineSettings::lastListenPort);
        qCritical().noquote() << this << error;
        emit message(tr("Unable to start listening"));
        return false;
    }

    for (int feature : EngineSettings::features)
        setFeature(*session, feature, true);
    logTimerId = startTimer(timerPeriod);
    return true;
}

void TorrentClient::closeSession()
{
    if (!session)
        return;
    for (auto feature = std::rbegin(EngineSettings::features); feature != std::rend(EngineSettings::features);
         ++feature)
        setFeature(*session, *feature, false);
    if (syncTimerId > 0) {
        killTimer(syncTimerId);
        syncTimerId = -1;
    }
    m_watch.stop();
    if (logTimerId > 0) {
        killTimer(logTimerId);
        logTimerId = -1;
    }
    // The alerts belong to the session and die with it.
    m_alerts.clear();
    // Blocks until the torrents are stopped, the trackers told (within stop_tracker_timeout) and
    // every file is closed, so the caller may move the game data right after.
    session.reset();
}

void TorrentClient::applySettings()
{
    if (!session)
        return;
    // Only the keys the launcher owns; everything else keeps the value the session has.
    sp pack;
    EngineSettings::applyLauncherSettings(pack);
    session->apply_settings(std::move(pack));

    if (seedingWanted())
        resumeSeeding();
    else
        pauseSeeding();
}

bool TorrentClient::openTorrent(QString torrent, QString destination_dir)
{
    emit message(tr("Syncing game files"));
    if (!session) {
        qCritical() << "Programming error, session not started";
        emit message(tr("Programming error, bt-session is not started"));
        return false;
    }
    if (!QFileInfo(torrent).isReadable()) {
        emit message(tr("Game torrent is not readable"));
        return false;
    }

    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info>(torrent.toStdString(), ec);
    if (ec) {
        qCritical().noquote() << "Unable to get torrent info. TRR error:" << engineText(ec.message());
        emit message(tr("Unable to get torrent info"));
        return false;
    }

    m_savePath = destination_dir.toStdString();
    m_shownError.clear();
    m_holdTicks = 0;
    m_doneAtError = 0;
    m_afterFault = false;
    ec = addTorrent(std::move(info));
    if (ec) {
        qCritical().noquote() << "Unable to add torrent to queue. TRR error:" << engineText(ec.message());
        emit message(tr("Unable to add torrent to queue"));
        return false;
    }

    if (syncTimerId != -1) {
        killTimer(syncTimerId);
        syncTimerId = -1;
    }
    syncTimerId = startTimer(timerPeriod);
    m_errorTicks = 0;
    m_retryTicks = ticks(m_firstRetryWait);
    return true;
}

lt::error_code TorrentClient::addTorrent(std::shared_ptr<lt::torrent_info> info)
{
    // One torrent per session, so that status, completion and seeding always concern the one
    // being synchronised. Its files stay.
    for (const lt::torrent_handle &handle : session->get_torrents())
        session->remove_torrent(handle);

    lt::add_torrent_params params;
    params.save_path = m_savePath;
    m_fitError = fitFiles(info->files());
    // What the launcher finds wrong on disk the engine does not read until it is mended: a pipe
    // would hold its check, and its shutdown, for good.
    m_held = !m_fitError.isEmpty();
    if (m_held) {
        params.flags |= lt::torrent_flags::paused;
        params.flags &= ~lt::torrent_flags::auto_managed;
    }
    // What the engine checks: a change after this, before it has written anything, is one its check
    // may not have seen.
    m_info = info;
    m_stamps.assign(std::size_t(info->num_files()), DataFiles::Stamp());
    m_engineWrote = false;
    m_dataChanged = false;
    m_stamps = lookAtFiles();
    m_watch.watch(m_savePath, info->files());
    params.ti = std::move(info);
    m_fileError.clear();
    m_engineError.clear();
    // Added without resume data, the engine checks all the data there before any of it counts.
    m_checkDue = false;
    lt::error_code ec;
    session->add_torrent(std::move(params), ec);
    return ec;
}

void TorrentClient::setFirstRetryWait(std::chrono::milliseconds wait)
{
    m_firstRetryWait = wait;
    m_retryTicks = ticks(wait);
}

void TorrentClient::setMaxRetryWait(std::chrono::milliseconds wait)
{
    m_maxRetryWait = wait;
}

QString TorrentClient::fitFiles(const lt::file_storage &files) const
{
    QString firstError;
    for (const lt::file_index_t index : files.file_range()) {
        // The engine makes the release's own links; what one points to is a file of its own.
        if (files.pad_file_at(index) || (files.file_flags(index) & lt::file_storage::flag_symlink))
            continue;
        const std::string file = files.file_path(index);
        const std::int64_t size = files.file_size(index);
        const std::string onDisk = files.file_path(index, m_savePath);
        const DataFiles::Entry entry = DataFiles::look(onDisk);
        if (entry.missing)
            continue;
        lt::error_code error;
        // The system's word for a link that is not followed is no help to the player.
        QString linkError;
        if (entry.notAFile) {
            // The engine says itself what is wrong with a file it opens, but it never opens one of
            // length 0, and it waits for good on a pipe.
            if (size > 0 && !entry.pipe)
                continue;
            error = entry.notAFile;
        } else if (entry.size > size) {
            error = DataFiles::cut(m_savePath, file, size);
            if (error)
                qCritical() << "TorrentClient::fitFiles() unable to cut" << engineText(onDisk) << "to" << size
                            << "bytes:" << error.message().c_str();
            if (error == systemError(ELOOP) || error == systemError(EMLINK))
                linkError = tr("A link to a longer file, which the launcher will not cut");
        } else if (entry.size == 0 && size > 0) {
            error = DataFiles::removeEmpty(m_savePath, file);
            if (error)
                qCritical() << "TorrentClient::fitFiles() unable to remove" << engineText(onDisk) << ":"
                            << error.message().c_str();
            if (error == systemError(ELOOP))
                linkError = tr("A link to an empty file, which the launcher will not remove");
        }
        if (error && firstError.isEmpty())
            firstError = linkError.isEmpty()
                ? errorText(error, file)
                : linkError + QStringLiteral(" (") + engineText(file) + QLatin1Char(')');
    }
    return firstError;
}

void TorrentClient::tryAgain(const lt::torrent_status &status)
{
    const auto info = status.handle.torrent_file();
    if (!info)
        return; // the launcher adds no torrent without its information
    // Whatever the fault was, the data may have changed while it lay there, and the engine does not
    // see it: the player deleted files to make room, put another copy in place or removed a link
    // that led elsewhere, or a check met a file half copied. Added afresh, as at a start, the
    // engine checks all the data again before any of it counts and fetches what is missing; its
    // error, its upload-only mode and the files it held open go with the torrent it had. The
    // engine's own check on demand is no way out: one that fails before it has begun leaves the
    // torrent in that state for good, and refuses to start again there.
    const lt::error_code ec = addTorrent(std::make_shared<lt::torrent_info>(*info));
    if (ec)
        qCritical().noquote() << "TorrentClient::tryAgain() unable to add the torrent again:"
                              << engineText(ec.message());
}

std::string TorrentClient::firstPathAmiss(const lt::file_storage &files) const
{
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index))
            continue;
        const std::string onDisk = files.file_path(index, m_savePath);
        if (files.file_flags(index) & lt::file_storage::flag_symlink) {
            if (!DataFiles::isLinkTo(
                    onDisk, DataFiles::linkTarget(files.file_path(index), files.symlink(index))))
                return files.file_path(index);
            continue;
        }
        const DataFiles::Stamp found = DataFiles::stamp(onDisk);
        const std::size_t i = std::size_t(static_cast<int>(index));
        if (!found.exists || found.size != files.file_size(index)
            || (i < m_stamps.size() && m_stamps[i].exists && !m_stamps[i].isSameFile(found)))
            return files.file_path(index);
    }
    return std::string();
}

std::vector<DataFiles::Stamp> TorrentClient::lookAtFiles() const
{
    std::vector<DataFiles::Stamp> found(m_stamps.size());
    if (!m_info)
        return found;
    const lt::file_storage &files = m_info->files();
    for (const lt::file_index_t index : files.file_range()) {
        const std::size_t i = std::size_t(static_cast<int>(index));
        // Links and empty files the engine makes itself, and nothing is checked in them.
        if (i >= found.size() || files.pad_file_at(index)
            || (files.file_flags(index) & lt::file_storage::flag_symlink) || files.file_size(index) == 0)
            continue;
        if (!m_engineWrote || !m_stamps[i].exists)
            found[i] = DataFiles::stamp(files.file_path(index, m_savePath));
    }
    return found;
}

void TorrentClient::noteFiles(const lt::torrent_status &status, const std::vector<DataFiles::Stamp> &found)
{
    // The engine writes only data it has received. The files were looked at before the status was
    // asked for, so what changed them while nothing was received was not the engine.
    if (status.total_payload_download > 0)
        m_engineWrote = true;
    for (std::size_t i = 0; i < found.size() && i < m_stamps.size(); ++i) {
        if (!m_engineWrote && found[i] != m_stamps[i])
            m_dataChanged = true;
        else if (!m_stamps[i].exists && found[i].exists)
            m_stamps[i] = found[i];
    }
}

template<typename Wanted, typename Action> void TorrentClient::forEachTorrent(Wanted wanted, Action action)
{
    if (!session)
        return;
    for (const lt::torrent_handle &handle : session->get_torrents()) {
        if (handle.is_valid() && wanted(handle.status({})))
            action(handle);
    }
}

void TorrentClient::pauseSeeding()
{
    pauseAnnouncedSeeding(announceWaitTicks);
}

void TorrentClient::pauseAnnouncedSeeding(int triesLeft)
{
    bool waiting = false;
    forEachTorrent([](const lt::torrent_status &status) { return status.is_finished && status.is_seeding; },
        [&waiting, triesLeft](const lt::torrent_handle &handle) {
            if (triesLeft > 1 && announcing(handle)) {
                waiting = true;
                return;
            }
            // First, or the engine's queue starts it again by itself.
            handle.unset_flags(lt::torrent_flags::auto_managed);
            handle.pause(lt::torrent_handle::graceful_pause);
        });
    if (waiting) {
        QTimer::singleShot(timerPeriod, this, [this, triesLeft] {
            if (!seedingWanted())
                pauseAnnouncedSeeding(triesLeft - 1);
        });
    }
}

void TorrentClient::resumeSeeding()
{
    // A torrent the launcher holds stays stopped until its fault is mended.
    forEachTorrent(
        [this](const lt::torrent_status &status) {
            return !m_held && (status.flags & lt::torrent_flags::paused);
        },
        [](const lt::torrent_handle &handle) {
            handle.set_flags(lt::torrent_flags::auto_managed);
            handle.resume();
        });
}

void TorrentClient::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == logTimerId)
        timerLog();
    else if (event->timerId() == syncTimerId)
        timerSync();
    else
        qCritical() << "TorrentClient::timerEvent(): programming error";
}

void TorrentClient::timerLog()
{
    session->pop_alerts(&m_alerts);
    handleAlerts();
}

void TorrentClient::handleAlerts()
{
    for (const lt::alert *alert : m_alerts) {
        if (const auto stats = lt::alert_cast<lt::session_stats_alert>(alert)) {
            const auto counters = stats->counters();
            m_counters.assign(counters.begin(), counters.end());
            continue;
        }
        if (const auto fileError = lt::alert_cast<lt::file_error_alert>(alert)) {
            // The engine names the file by its full path; the status line names it in the torrent.
            const std::string onDisk = fileError->filename();
            std::string file = onDisk;
            if (!m_savePath.empty() && file.rfind(m_savePath, 0) == 0)
                file.erase(0, file.find_first_not_of('/', m_savePath.size()));
            m_fileError = faultText(fileError->error, file, onDisk);
        }
        // Statistics and torrent additions arrive whatever the alert mask says.
        if (!(alert->category() & lt::alert_category::error))
            continue;
        // A session that failed to listen keeps no alert log.
        if (logTimerId != -1)
            qDebug().noquote() << "TorrentClient::timerLog():" << engineText(alert->message());
    }
}

void TorrentClient::timerSync()
{
    if (m_watch.takeChange())
        m_dataChanged = true;
    const std::vector<DataFiles::Stamp> found = lookAtFiles();
    const std::vector<lt::torrent_status> statuses = session->get_torrent_status(acceptAllTorrents, {});
    // The session's own rate figure is gone from the engine; the sum over its torrents equals it.
    qint64 downloadRate = 0;
    for (const lt::torrent_status &status : statuses)
        downloadRate += status.download_rate;
    // Every question to the session waits for its network thread, which a fast download keeps
    // busy: asked once a tick, not once for the log and once more for the answer.
    const bool paused = session->is_paused();

    for (const lt::torrent_status &status : statuses) {
        qDebug() << "TorrentClient::timerSync()" << paused << int(downloadRate) << status.progress;
        noteFiles(status, found);
        const QString engineError = torrentError(status);
        QString error = engineError;
        const bool movedOn = status.is_finished || status.total_wanted_done > m_doneAtError;
        if (!engineError.isEmpty()) {
            m_shownError = engineError;
            m_holdTicks = 0;
            m_doneAtError
                = m_afterFault ? std::max(m_doneAtError, status.total_wanted_done) : status.total_wanted_done;
            m_afterFault = true;
            m_checkDue = true;
        } else {
            // Data that moves on shows the fault mended: the next one is tried again as soon as
            // the first one was. A fault that only stays away for a while (until the engine meets
            // the peers again, say) is not.
            if (movedOn && m_afterFault) {
                m_afterFault = false;
                m_errorTicks = 0;
                m_retryTicks = ticks(m_firstRetryWait);
            }
            // Right after a try to go on, the engine needs a moment to meet a lasting fault again:
            // the error stays on the status line until the data moves on, or for a while.
            if (!m_shownError.isEmpty()) {
                if (movedOn || ++m_holdTicks > errorHoldTicks) {
                    m_shownError.clear();
                    m_holdTicks = 0;
                } else {
                    error = m_shownError;
                }
            }
        }
        emit progress(progressValue(status.progress));
        emit message(error.isEmpty()
                ? syncStatusText(status.state, status.total_wanted_done, status.total_wanted, downloadRate)
                : syncErrorText(error));
        if (!session)
            return; // a receiver closed the session
        if (paused)
            session->resume();

        if (!engineError.isEmpty())
            qCritical().noquote() << "TorrentClient::timerSync() error" << engineError;
        // After a fault, a torrent that the engine leaves stopped goes nowhere: a try is not the last.
        const bool checking = status.state == lt::torrent_status::checking_files
            || status.state == lt::torrent_status::checking_resume_data;
        const bool stopped
            = (status.flags & lt::torrent_flags::paused) && !(status.flags & lt::torrent_flags::auto_managed);
        const bool stalled = m_afterFault && !status.is_finished && !checking && stopped;
        if (!engineError.isEmpty() || stalled) {
            // The engine has stopped the torrent, or its downloading. A full disk or a folder that
            // cannot be written is for the player to mend; once it is, the synchronisation goes on
            // by itself. Every try starts a stopped torrent again, which its trackers hear of, and
            // checks all the data: a fault that lasts is tried ever more seldom. A change to the data
            // while it lies there is the player's mend as like as not, and is tried at once.
            const bool mended = m_dataChanged && !(checking && !(status.flags & lt::torrent_flags::paused));
            if (++m_errorTicks >= m_retryTicks || mended) {
                m_errorTicks = 0;
                m_holdTicks = 0;
                m_retryTicks = std::min(2 * m_retryTicks, ticks(m_maxRetryWait));
                qDebug() << "TorrentClient::timerSync() trying again";
                tryAgain(status);
            }
            continue; // not complete while the engine cannot use the data
        }
        if (!error.isEmpty())
            continue; // the last try to go on has yet to show whether the fault is mended
        // The data changed while the engine checked it, or since: a file the player was putting
        // back, half copied when the check read it, say, or put there while the engine waits for
        // peers to send it. Once the check is over, the engine checks again.
        if (m_dataChanged && !checking) {
            qDebug() << "TorrentClient::timerSync() the data changed since it was checked, checking again";
            tryAgain(status);
            continue;
        }

        if (status.is_finished) {
            // The engine counts what it has checked or written, and does not see what happens to
            // the files after: what the player did while a fault lay there, unless it has checked
            // all the data since; a file deleted or replaced while it downloads; a link of the
            // release that something else keeps from being made. Only the whole release at its
            // paths, checked since the last fault, is complete; else the engine checks again and
            // fetches what is missing.
            const auto info = status.handle.torrent_file();
            const std::string amiss = info && !m_checkDue ? firstPathAmiss(info->files()) : std::string();
            if (m_checkDue || !amiss.empty()) {
                if (m_checkDue)
                    qDebug() << "TorrentClient::timerSync() complete, but not checked since the last fault";
                else
                    qDebug().noquote()
                        << "TorrentClient::timerSync() complete, but not as released:" << engineText(amiss);
                tryAgain(status);
                continue;
            }
            m_watch.stop();
            if (!seedingWanted())
                pauseSeeding();
            if (syncTimerId > 0) {
                killTimer(syncTimerId);
                syncTimerId = -1;
            }
            emit message(tr("Game Syncronized"));
            emit success(true);
            if (!session)
                return;
        }
    }
}

QString TorrentClient::torrentError(const lt::torrent_status &status)
{
    // A torrent whose data cannot be read or its files not opened is paused with the error in its
    // status; one that cannot write stops downloading ("upload mode") and only an alert says why.
    if (status.errc) {
        const int file = static_cast<int>(status.error_file);
        if (status.errc != m_engineError || file != m_engineErrorFile) {
            std::string path;
            std::string onDisk;
            if (file >= 0) {
                if (const auto info = status.handle.torrent_file()) {
                    path = info->files().file_path(status.error_file);
                    onDisk = info->files().file_path(status.error_file, m_savePath);
                }
            }
            m_engineError = status.errc;
            m_engineErrorFile = file;
            m_engineErrorText = faultText(status.errc, path, onDisk);
        }
        return m_engineErrorText;
    }
    m_engineError.clear();
    if (!m_fitError.isEmpty())
        return m_fitError;
    if (status.flags & lt::torrent_flags::upload_mode)
        return m_fileError;
    return QString();
}

QString TorrentClient::faultText(
    const lt::error_code &error, const std::string &file, const std::string &onDisk) const
{
    // The engine says what failed, not what lies there: a folder where a file should be is "No such
    // device" to it once it has tried to map the folder.
    if (!onDisk.empty()) {
        const DataFiles::Entry entry = DataFiles::look(onDisk);
        if (entry.notAFile)
            return errorText(entry.notAFile, file);
    }
    return errorText(error, file);
}

bool TorrentClient::readCounters()
{
    // The engine answers a statistics request only with an alert. The report is asked for by the
    // player, rarely, and the answer comes within a few milliseconds, so waiting for it here
    // costs less than asking for statistics on every tick; the bound keeps a stalled engine
    // from freezing the window.
    session->post_session_stats();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    m_counters.clear();
    while (m_counters.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        if (!session->wait_for_alert(std::chrono::duration_cast<lt::time_duration>(deadline - now)))
            continue;
        // Any other alerts popped here go to the log as the log timer would have sent them.
        session->pop_alerts(&m_alerts);
        handleAlerts();
    }
    return true;
}

QString TorrentClient::getDebug()
{
    QString report;
    QTextStream out(&report);

    out << "Host:\n" << rule << '\n';
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        out << "Interface: " << address.toString() << '\n';
    out << '\n';

    out << "Session:\n" << rule << '\n';
    if (session) {
        if (readCounters()) {
            const auto counter = [this](const char *name) {
                const int index = lt::find_metric_idx(name);
                return index >= 0 && index < int(m_counters.size()) ? m_counters[std::size_t(index)] : 0;
            };
            out << "uTP Connections: " << counter("utp.num_utp_connected") << '\n';
            out << "DWQ: " << counter("peer.num_peers_down_disk") << '\n';
            out << "RWQ: " << counter("peer.num_peers_up_disk") << '\n';
        } else {
            out << "uTP Connections: \nDWQ: \nRWQ: \n";
        }
    }
    out << '\n';

    out << "Payloads:\n" << rule << '\n';
    if (session) {
        for (const lt::torrent_handle &handle : session->get_torrents()) {
            if (!handle.is_valid())
                continue;
            const lt::torrent_status status = handle.status();
            const auto info = handle.torrent_file();
            // Only a torrent without metadata lacks its information; the launcher adds none such.
            out << (info ? engineText(info->name()) : engineText(status.name)) << '\n';
            out << torrentRule << '\n';
            out << "Size:" << qint64(info ? info->total_size() : 0) << '\n';
            out << "State:" << int(status.state) << '\n';
            out << "DL rate:" << status.download_rate << '\n';
            out << "UL rate:" << status.upload_rate << '\n';
            out << "Seeds:" << status.num_seeds << '\n';
            out << "Peers:" << status.num_peers << '\n';
            out << "Progress:" << status.progress << '\n';
            // As the status line shows it, also while a try to go on has yet to meet the fault again.
            const QString error = torrentError(status);
            out << "Error:" << (error.isEmpty() ? m_shownError : error) << '\n';
        }
    }
    out.flush();
    return report;
}
