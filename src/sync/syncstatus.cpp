#include "syncstatus.h"

#include <iterator>

#include <QCoreApplication>

#include "formatbytes.h"

QString syncStateName(int state)
{
    // Indexed by the engine's state numbers, which have stayed the same since its early releases.
    static const char *const names[] = {
        QT_TRANSLATE_NOOP("TorrentClient", "queued"),
        QT_TRANSLATE_NOOP("TorrentClient", "checking local files"),
        QT_TRANSLATE_NOOP("TorrentClient", "fetching meta"),
        QT_TRANSLATE_NOOP("TorrentClient", "downloading"),
        QT_TRANSLATE_NOOP("TorrentClient", "finished"),
        QT_TRANSLATE_NOOP("TorrentClient", "seeding"),
        QT_TRANSLATE_NOOP("TorrentClient", "allocating"),
        QT_TRANSLATE_NOOP("TorrentClient", "checking resume"),
    };
    if (state < 0 || state >= int(std::size(names)))
        return QStringLiteral("ololo");
    return QCoreApplication::translate("TorrentClient", names[state]);
}

namespace {
const QLatin1String syncing("Syncing game: ");
} // namespace

QString syncStatusText(int state, qint64 wantedDone, qint64 wanted, qint64 downloadRate)
{
    return syncing + syncStateName(state) + QLatin1Char('\n') + formatBytes(wantedDone)
        + QLatin1String(" of ") + formatBytes(wanted) + QLatin1String(" speed: ") + formatBytes(downloadRate)
        + QLatin1String("/s");
}

QString syncErrorText(const QString &error)
{
    return syncing + error;
}

int progressValue(float progress)
{
    // A float times 10000 is exact in double arithmetic, so only the truncation shapes the result.
    return static_cast<int>(static_cast<double>(progress) * 10000.0);
}
