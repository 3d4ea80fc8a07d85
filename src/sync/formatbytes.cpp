/*
 * Shortens a byte count by whole ten-bit shifts, truncating, so 1536 bytes shows as 1KiB.
 */
#include "formatbytes.h"

QString formatBytes(qint64 bytes)
{
    static const char *const units[] = { "B", "KiB", "MiB", "GiB", "TiB" };
    qint64 value = bytes;
    int unit = 0;
    // A negative count is never shifted and keeps its unit of bytes.
    while (value > 1024 && unit < 4) {
        value >>= 10;
        ++unit;
    }
    return QString::number(value) + QLatin1String(units[unit]);
}
