#pragma once

#include <QString>

// A byte count for the status line: divided by 1024 while it stays above 1024, at most four
// times, then written with its unit and no space ("1KiB", "1024B", "2048TiB").
QString formatBytes(qint64 bytes);
