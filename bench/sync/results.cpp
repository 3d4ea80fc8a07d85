/*
 * Prints each phase as one RESULT line and lets the driver poll for SIGTERM or SIGINT, whose
 * handler only sets a sig_atomic_t flag.
 */
#include "results.h"

#include <csignal>
#include <cstdio>

#include "driveroptions.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int)
{
    g_stop = 1;
}

} // namespace

void printResult(char const *phase, double seconds, ResourceMonitor::Figures const &figures)
{
    std::printf("RESULT phase=%s seconds=%.3f rss_kib=%lld anon_kib=%lld file_kib=%lld cpu_s=%.2f\n", phase,
        seconds, static_cast<long long>(figures.peakRssKiB), static_cast<long long>(figures.peakAnonKiB),
        static_cast<long long>(figures.peakFileKiB), figures.cpuSeconds);
    // Flushed at once, so a script reading a pipe sees each line as it is printed.
    std::fflush(stdout);
}

bool stopRequested()
{
    return g_stop != 0;
}

void installStopHandlers()
{
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
}
