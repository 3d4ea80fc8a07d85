#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// Samples the process's own resident memory every 50 ms on a thread of its own and keeps the
// peaks per phase, so a driver that first synchronises and then seeds can say what each phase
// took. /usr/bin/time only knows the peak of the whole process.
class ResourceMonitor
{
public:
    struct Figures
    {
        std::int64_t peakRssKiB = 0;
        std::int64_t peakAnonKiB = 0;
        std::int64_t peakFileKiB = 0;
        double cpuSeconds = 0;
    };

    ResourceMonitor();
    ~ResourceMonitor();
    ResourceMonitor(const ResourceMonitor &) = delete;
    ResourceMonitor &operator=(const ResourceMonitor &) = delete;

    // Ends the current phase and returns its figures; the next phase starts at once.
    Figures endPhase();

private:
    void run();
    void sample();
    static double cpuSecondsSoFar();

    std::atomic<bool> m_stop { false };
    std::atomic<std::int64_t> m_peakRss { 0 };
    std::atomic<std::int64_t> m_peakAnon { 0 };
    std::atomic<std::int64_t> m_peakFile { 0 };
    double m_phaseCpuStart = 0;
    std::thread m_thread;
};
