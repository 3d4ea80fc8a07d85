#pragma once

#include "driveroptions.h"

// The launcher's own client, driven as the launcher window drives it but without a window:
// openSession, openTorrent with the game data folder and a trailing "/", then wait for
// success(true). The caller has made the QCoreApplication with the launcher's organisation and
// application names and a private home.
int runLauncherClient(DriverOptions const &options);
