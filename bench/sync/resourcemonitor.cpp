/*
 * Tracks peak resident memory (total, anonymous and file-backed) and CPU time per phase. The
 * constructor takes a first sample and starts a thread that samples every 50 ms until the
 * destructor sets m_stop and joins it. The peaks are atomics shared by that thread and the caller.
 * endPhase swaps them to zero and measures CPU time since the last phase boundary.
 */
#include "resourcemonitor.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

// Raises peak only when value is larger: on a lost race compare_exchange_weak reloads seen and the
// loop retries, so a concurrent higher value is never overwritten.
void raise(std::atomic<std::int64_t> &peak, std::int64_t value)
{
    std::int64_t seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) { }
}

} // namespace

ResourceMonitor::ResourceMonitor() : m_phaseCpuStart(cpuSecondsSoFar())
{
    sample();
    m_thread = std::thread([this] { run(); });
}

ResourceMonitor::~ResourceMonitor()
{
    m_stop = true;
    m_thread.join();
}

ResourceMonitor::Figures ResourceMonitor::endPhase()
{
    sample();
    Figures f;
    f.peakRssKiB = m_peakRss.exchange(0);
    f.peakAnonKiB = m_peakAnon.exchange(0);
    f.peakFileKiB = m_peakFile.exchange(0);
    double const now = cpuSecondsSoFar();
    f.cpuSeconds = now - m_phaseCpuStart;
    m_phaseCpuStart = now;
    // Sampling again right after the reset gives the next phase the memory already held at its
    // start, even if that phase only shrinks.
    sample();
    return f;
}

void ResourceMonitor::run()
{
    while (!m_stop) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void ResourceMonitor::sample()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return;
    char line[256];
    long long value = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmRSS: %lld", &value) == 1)
            raise(m_peakRss, value);
        else if (std::sscanf(line, "RssAnon: %lld", &value) == 1)
            raise(m_peakAnon, value);
        else if (std::sscanf(line, "RssFile: %lld", &value) == 1)
            raise(m_peakFile, value);
    }
    std::fclose(f);
}

double ResourceMonitor::cpuSecondsSoFar()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
