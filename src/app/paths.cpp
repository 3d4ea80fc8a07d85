/*
 * Keeps the launcher's process-wide paths in lazily constructed global strings that are handed out
 * by reference. The start-up code assigns them and every other caller only reads them. The game
 * configuration is a plain pointer that setGameConfig sets.
 */
#include "paths.h"

#include <QDir>
#include <QSettings>

namespace {
Q_GLOBAL_STATIC(QString, s_configFolder)
Q_GLOBAL_STATIC(QString, s_gameConfigFile)
Q_GLOBAL_STATIC(QString, s_platformString)
Q_GLOBAL_STATIC(QString, s_dataLocation)

QSettings *s_gameConfig = nullptr;
} // namespace

QString &Paths::configFolder()
{
    return *s_configFolder;
}

QString &Paths::gameConfigFile()
{
    return *s_gameConfigFile;
}

QString &Paths::platformString()
{
    return *s_platformString;
}

QString &Paths::dataLocation()
{
    return *s_dataLocation;
}

void Paths::setGameConfig(QSettings *config)
{
    s_gameConfig = config;
}

QString configFilePath(const QString &name)
{
    // No separator is added, since the start-up code stores configFolder with a trailing "/".
    return *s_configFolder + name;
}

QString torrentFilePath()
{
    return *s_dataLocation + QStringLiteral("/game.torrent");
}

QString defaultGameDataPath()
{
    return *s_dataLocation + QStringLiteral("/game_data");
}

QString gameDataPath(const QSettings &settings)
{
    // A missing key reads as an empty string, which is not absolute, so it also falls back to the
    // default.
    const QString stored = settings.value(QStringLiteral("bt/datapath")).toString();
    // A relative folder would follow the working folder, which nobody chose.
    return QDir::isAbsolutePath(stored) ? stored : defaultGameDataPath();
}

QString platformName()
{
    return *s_platformString;
}

QString gameName()
{
    // Dereferences the stored configuration directly, so setGameConfig must have run first.
    return s_gameConfig->value(QStringLiteral("global/name")).toString();
}

QSettings *gameConfig()
{
    return s_gameConfig;
}
