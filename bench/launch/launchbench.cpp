// The launcher's own start-up and window, timed from the outside: the same steps as the program
// entry (application, start-up sequence, window, show, event loop), plus an application-wide
// event filter that sees the window's first show and expose, and a 10 ms heartbeat timer whose
// late ticks measure how long the GUI thread's event loop was kept from running. The run ends
// once the window shows "Ready" with Play enabled; the figures go to standard output as
// key=value lines.
//
// Process start: LAUNCH_BENCH_T0_NS in the environment (CLOCK_REALTIME nanoseconds, taken by the
// caller right before it started this program), else the entry of main.
//
// Memory: a thread samples the process's resident memory every 10 ms from /proc/self/status, the
// whole (VmRSS) and its private, anonymous part (RssAnon), until the window and its engine session
// are closed.
//
// Disk back-end: LAUNCH_BENCH_DISK=posix or mmap replaces the engine's disk back-end in the session
// parameters the launcher builds, so that the same launcher runs on either; unset, the launcher's
// own choice stands. This program is linked with --wrap on the launcher's sessionParams(), so the
// launcher's code stays as it is.
//
// Engine calls: the calls of the launcher's status and log timers that wait for the engine's
// network thread (get_torrent_status, is_paused) or take its alert queue (pop_alerts) are timed
// the same way, through --wrap on their symbols: the longest of them tells how much of a stall
// the window spent waiting on the engine, and how much on the machine.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include "mainwindow.h"
#include "startup.h"

namespace {
constexpr int kHeartbeatMs = 10;
constexpr int kMemorySampleMs = 10;

// How many sessions were created with a back-end chosen here.
std::atomic<int> diskReplaced { 0 };

// The launcher's waits in engine calls; only its GUI thread makes them.
struct EngineWaits
{
    int calls = 0;
    qint64 totalNs = 0;
    qint64 maxNs = 0;
    const char *maxCall = "none";
};
EngineWaits engineWaits;

qint64 nowNs()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

// The window's first Show event (the widget is made visible) and the first Expose event of its
// native window that leaves it exposed (the window system has put it on screen).
class FirstShow : public QObject
{
public:
    QWidget *target = nullptr;
    qint64 shownNs = 0;
    qint64 exposedNs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!target)
            return false;
        if (event->type() == QEvent::Show && !shownNs && watched == target)
            shownNs = nowNs();
        if (event->type() == QEvent::Expose && !exposedNs && watched == target->windowHandle()
            && target->windowHandle()->isExposed())
            exposedNs = nowNs();
        return false;
    }
};

// The longest gap between two heartbeat ticks, overall and per synchronisation state, the state
// being the first line of the status text at the tick that ended the gap.
struct Stalls
{
    qint64 lastNs = 0;
    qint64 maxNs = 0;
    QString maxState;
    int over50 = 0;
    QMap<QString, qint64> perState;

    void tick(qint64 now, const QString &state)
    {
        if (lastNs) {
            const qint64 gap = now - lastNs;
            if (gap > maxNs) {
                maxNs = gap;
                maxState = state;
            }
            if (gap > 50000000 + kHeartbeatMs * 1000000)
                ++over50;
            qint64 &worst = perState[state];
            worst = qMax(worst, gap);
        }
        lastNs = now;
    }
};
// Peaks of VmRSS and RssAnon (KiB), sampled on a thread of its own until stopped.
class MemorySampler
{
public:
    MemorySampler()
        : m_thread([this] {
            while (!m_stop.load()) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(kMemorySampleMs));
            }
            sample();
        })
    {
    }
    ~MemorySampler() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long peakRssKib() const { return m_peakRss; }
    long peakAnonKib() const { return m_peakAnon; }

private:
    void sample()
    {
        std::FILE *status = std::fopen("/proc/self/status", "r");
        if (!status)
            return;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            long kib = 0;
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
                m_peakRss = std::max(m_peakRss.load(), kib);
            else if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1)
                m_peakAnon = std::max(m_peakAnon.load(), kib);
        }
        std::fclose(status);
    }

    std::atomic<bool> m_stop { false };
    std::atomic<long> m_peakRss { 0 };
    std::atomic<long> m_peakAnon { 0 };
    std::thread m_thread;
};
} // namespace

// The launcher's session parameters with the disk back-end that LAUNCH_BENCH_DISK names (see the
// top of this file). The linker sends the launcher's calls of EngineSettings::sessionParams()
// here and this one's __real_ call to the launcher's function.
extern "C" lt::session_params __real__ZN14EngineSettings13sessionParamsEv();
extern "C" lt::session_params __wrap__ZN14EngineSettings13sessionParamsEv()
{
    lt::session_params params = __real__ZN14EngineSettings13sessionParamsEv();
    const QByteArray disk = qgetenv("LAUNCH_BENCH_DISK");
    if (disk == "posix") {
        params.disk_io_constructor = lt::posix_disk_io_constructor;
        ++diskReplaced;
    } else if (disk == "mmap") {
        params.disk_io_constructor = lt::mmap_disk_io_constructor;
        ++diskReplaced;
    }
    return params;
}

// The same engine calls, timed. A member function's wrapper takes the object as its first
// argument, as the member function does (the result's address, where there is one, comes first
// in both).
template<typename Call> auto timedEngineCall(const char *name, Call &&call)
{
    struct Timer
    {
        const char *name;
        qint64 start = nowNs();
        ~Timer()
        {
            const qint64 took = nowNs() - start;
            ++engineWaits.calls;
            engineWaits.totalNs += took;
            if (took > engineWaits.maxNs) {
                engineWaits.maxNs = took;
                engineWaits.maxCall = name;
            }
        }
    } timer { name };
    return call();
}

using StatusPredicate = std::function<bool(const lt::torrent_status &)>;
extern "C" std::vector<lt::torrent_status>
__real__ZNK10libtorrent14session_handle18get_torrent_statusERKSt8functionIFbRKNS_14torrent_statusEEENS_5flags13bitfield_flagIjNS_16status_flags_tagEvEE(
    const lt::session_handle *session, const StatusPredicate &predicate, lt::status_flags_t flags);
extern "C" std::vector<lt::torrent_status>
__wrap__ZNK10libtorrent14session_handle18get_torrent_statusERKSt8functionIFbRKNS_14torrent_statusEEENS_5flags13bitfield_flagIjNS_16status_flags_tagEvEE(
    const lt::session_handle *session, const StatusPredicate &predicate, lt::status_flags_t flags)
{
    return timedEngineCall("get_torrent_status", [&] {
        return __real__ZNK10libtorrent14session_handle18get_torrent_statusERKSt8functionIFbRKNS_14torrent_statusEEENS_5flags13bitfield_flagIjNS_16status_flags_tagEvEE(
            session, predicate, flags);
    });
}

extern "C" bool __real__ZNK10libtorrent14session_handle9is_pausedEv(const lt::session_handle *session);
extern "C" bool __wrap__ZNK10libtorrent14session_handle9is_pausedEv(const lt::session_handle *session)
{
    return timedEngineCall(
        "is_paused", [&] { return __real__ZNK10libtorrent14session_handle9is_pausedEv(session); });
}

extern "C" void __real__ZN10libtorrent14session_handle10pop_alertsEPSt6vectorIPNS_5alertESaIS3_EE(
    lt::session_handle *session, std::vector<lt::alert *> *alerts);
extern "C" void __wrap__ZN10libtorrent14session_handle10pop_alertsEPSt6vectorIPNS_5alertESaIS3_EE(
    lt::session_handle *session, std::vector<lt::alert *> *alerts)
{
    timedEngineCall("pop_alerts", [&] {
        __real__ZN10libtorrent14session_handle10pop_alertsEPSt6vectorIPNS_5alertESaIS3_EE(session, alerts);
    });
}

int main(int argc, char **argv)
{
    MemorySampler memory;
    const QByteArray t0Text = qgetenv("LAUNCH_BENCH_T0_NS");
    const qint64 t0 = t0Text.isEmpty() ? nowNs() : t0Text.toLongLong();
    const int timeoutS = qEnvironmentVariableIsSet("LAUNCH_BENCH_TIMEOUT_S")
        ? qEnvironmentVariableIntValue("LAUNCH_BENCH_TIMEOUT_S")
        : 600;

    const QByteArray disk = qgetenv("LAUNCH_BENCH_DISK");
    if (!disk.isEmpty() && disk != "posix" && disk != "mmap") {
        std::fprintf(stderr, "launchbench: LAUNCH_BENCH_DISK must be posix or mmap\n");
        return 2;
    }

    QApplication app(argc, argv);
    const qint64 tApplication = nowNs();
    initPlatform();
    FirstShow firstShow;
    app.installEventFilter(&firstShow);

    auto window = std::make_unique<MainWindow>(&app, nullptr);
    const qint64 tConstructed = nowNs();
    firstShow.target = window.get();
    auto *play = window->findChild<QPushButton *>(QStringLiteral("playButton"));
    auto *status = window->findChild<QLabel *>(QStringLiteral("reportLabel"));
    if (!play || !status) {
        std::fprintf(stderr, "launchbench: the window has no playButton or reportLabel\n");
        return 2;
    }
    window->show();

    Stalls stalls;
    qint64 tReady = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, &app, [&] {
        const qint64 now = nowNs();
        const QString text = status->text();
        stalls.tick(now, text.section(QLatin1Char('\n'), 0, 0));
        if (!tReady && play->isEnabled() && text.startsWith(QLatin1String("Ready"))) {
            tReady = now;
            app.quit();
        }
    });
    heartbeat.start();
    QTimer::singleShot(timeoutS * 1000, &app, [&] {
        std::fprintf(
            stderr, "launchbench: not ready within %d s; status: %s\n", timeoutS, qPrintable(status->text()));
        app.exit(1);
    });

    const int result = app.exec();
    heartbeat.stop();
    // The window's destructor closes the engine session, which waits for the engine to stop.
    const qint64 tClosing = nowNs();
    window.reset();
    const qint64 tClosed = nowNs();
    memory.stop();

    std::printf("application_ms=%.1f\n", ms(tApplication - t0));
    std::printf("constructed_ms=%.1f\n", ms(tConstructed - t0));
    std::printf("shown_ms=%.1f\n", firstShow.shownNs ? ms(firstShow.shownNs - t0) : -1.0);
    std::printf("exposed_ms=%.1f\n", firstShow.exposedNs ? ms(firstShow.exposedNs - t0) : -1.0);
    std::printf("ready_ms=%.1f\n", tReady ? ms(tReady - t0) : -1.0);
    std::printf("stall_max_ms=%.1f\n", ms(stalls.maxNs - kHeartbeatMs * 1000000));
    std::printf("stall_max_state=%s\n", qPrintable(stalls.maxState));
    std::printf("stalls_over_50ms=%d\n", stalls.over50);
    for (auto it = stalls.perState.cbegin(); it != stalls.perState.cend(); ++it)
        std::printf("stall_ms[%s]=%.1f\n", qPrintable(it.key()), ms(it.value() - kHeartbeatMs * 1000000));
    std::printf("close_ms=%.1f\n", ms(tClosed - tClosing));
    std::printf("peak_rss_sampled_kib=%ld\n", memory.peakRssKib());
    std::printf("peak_rss_anon_kib=%ld\n", memory.peakAnonKib());
    std::printf("disk=%s\n", disk.isEmpty() ? "launcher" : disk.constData());
    std::printf("sessions_with_disk_replaced=%d\n", diskReplaced.load());
    std::printf("engine_calls=%d\n", engineWaits.calls);
    std::printf("engine_wait_total_ms=%.1f\n", ms(engineWaits.totalNs));
    std::printf("engine_wait_max_ms=%.1f\n", ms(engineWaits.maxNs));
    std::printf("engine_wait_max_call=%s\n", engineWaits.maxCall);
    std::fflush(stdout);
    return result;
}
