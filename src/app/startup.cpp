#include "startup.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include "openfiles.h"
#include "paths.h"

namespace {
constexpr int kOpenFilesWanted = 2048;

// Plugins beside the executable come first; Qt's own plugin folder follows, so that the plugins Qt
// is installed with, its TLS back-ends among them, are found without being copied there.
void setLibraryPath()
{
    QDir plugins(QCoreApplication::applicationDirPath());
    plugins.cd(QStringLiteral("plugins")); // stays on the executable's folder when there is none
    QStringList paths { plugins.absolutePath() };
    const QString qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    if (!paths.contains(qtPlugins))
        paths.append(qtPlugins);
    QCoreApplication::setLibraryPaths(paths);
}

// Raises the limit to 2048 when it is lower. A higher one, which the platform may well give, stays:
// the launcher and the game it starts would only lose by it.
void raiseOpenFilesLimit()
{
    const int current = OpenFiles::maximum();
    qDebug() << "Platform initialization: open files limit" << current << "rising to max" << kOpenFilesWanted;
    if (current < kOpenFilesWanted)
        OpenFiles::setMaximum(kOpenFilesWanted);
}

// Moves a folder "Launcher" beside the data location into its place, and the old names inside
// it to the new ones. A rename never overwrites, so whatever is already there wins.
void migrateLegacyData(QSettings &settings)
{
    const QString dataLocation = Paths::dataLocation();
    QDir legacy(dataLocation);
    legacy.cdUp();
    if (legacy.cd(QStringLiteral("Launcher"))) {
        QDir().rename(legacy.absolutePath(), dataLocation);
        QDir().rename(
            dataLocation + QStringLiteral("/Morvath/"), dataLocation + QStringLiteral("/game_data/"));
        QFile::rename(dataLocation + QStringLiteral("/Morvath.torrent"),
            dataLocation + QStringLiteral("/game.torrent"));
    }
    if (settings.contains(QStringLiteral("bt/datapath")))
        settings.remove(QStringLiteral("bt/datapath"));
}
} // namespace

void initPlatform()
{
    setLibraryPath();

    const QString appDir = QCoreApplication::applicationDirPath();
    Paths::configFolder() = appDir + QStringLiteral("/game_config/");
    Paths::gameConfigFile() = appDir + QStringLiteral("/game_config/game.cfg");
    Paths::platformString() = QStringLiteral("win");

    raiseOpenFilesLimit();

    if (!QFileInfo(Paths::gameConfigFile()).isReadable()) {
        qCritical() << "MainWindow::MainWindow() unable to open configuration" << Paths::gameConfigFile();
        QMessageBox::critical(nullptr, QStringLiteral("Unable to open game configuration"),
            QStringLiteral("Unable to open game configuration."));
        std::exit(1);
    }
    Paths::setGameConfig(new QSettings(Paths::gameConfigFile(), QSettings::IniFormat));

    QCoreApplication::setOrganizationName(QStringLiteral("Kelvane"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("kelvane.example"));
    QCoreApplication::setApplicationName(gameName());

    Paths::dataLocation()
        = QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));

    QSettings settings;
    if (!settings.contains(QStringLiteral("version")))
        migrateLegacyData(settings);
    settings.setValue(QStringLiteral("version"), 2);
    settings.sync();

    if (!QFileInfo::exists(Paths::dataLocation()))
        QDir().mkpath(Paths::dataLocation());
}
