#pragma once

#include "driveroptions.h"

// The reference: a bare engine session with exactly the launcher's engine settings, the same
// torrent added with the default add-torrent parameters, and a status poll until it is finished.
// What the launcher's client takes beyond this is our own overhead.
int runBareSession(DriverOptions const &options);
