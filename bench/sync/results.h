#pragma once

#include "resourcemonitor.h"

// Writes one line "RESULT phase=... seconds=... rss_kib=... anon_kib=... file_kib=... cpu_s=..."
// for the benchmark script.
void printResult(char const *phase, double seconds, ResourceMonitor::Figures const &figures);
