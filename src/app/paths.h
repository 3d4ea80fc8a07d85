#pragma once

#include <QString>

class QSettings;

// Process-wide paths and stores of the launcher. initPlatform() fills them once at start-up;
// everything else only reads them through these functions.

namespace Paths {
// The values behind the functions below; only the start-up sequence assigns them.
QString &configFolder(); // the executable's folder + "/game_config/"
QString &gameConfigFile(); // the executable's folder + "/game_config/game.cfg"
QString &platformString(); // "win"
QString &dataLocation(); // the per-user data location, "/" separators, no trailing "/"

// The game configuration; created by the start-up sequence, never destroyed.
void setGameConfig(QSettings *config);
} // namespace Paths

// The game_config folder followed by name, unaltered.
QString configFilePath(const QString &name);
// The data location + "/game.torrent".
QString torrentFilePath();
// The data location + "/game_data": the default game data folder.
QString defaultGameDataPath();
// The game data folder that the launcher setting bt/datapath names in settings, unchanged;
// defaultGameDataPath() when the value is missing, empty or not an absolute path. Every reader of
// the setting goes through here.
QString gameDataPath(const QSettings &settings);
// "win": the platform part of the update address and the game's working subfolder.
QString platformName();
// global/name of the game configuration; empty when the key is missing.
QString gameName();
// The read-only game configuration (INI); callers keep the pointer and never delete it.
QSettings *gameConfig();
