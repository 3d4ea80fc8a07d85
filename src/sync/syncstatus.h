#pragma once

#include <QString>

// The pieces of the status poll's report that do not need an engine.

// The status line's name for the engine's torrent state number (0 to 7), translated in the
// TorrentClient context; "ololo" for any other number.
QString syncStateName(int state);

// The two-line status text of one poll: state name, then bytes done of wanted and the session's
// download rate.
QString syncStatusText(int state, qint64 wantedDone, qint64 wanted, qint64 downloadRate);

// The status text while the engine reports an error: its message and the file it concerns.
QString syncErrorText(const QString &error);

// The engine's progress (0.0 to 1.0) in hundredths of a percent, truncated toward zero.
int progressValue(float progress);
