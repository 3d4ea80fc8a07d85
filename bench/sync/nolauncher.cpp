// Stand-in while the launcher's synchronisation library is not part of the build.
#include <cstdio>

#include "launcherrun.h"

int runLauncherClient(DriverOptions const &)
{
    std::fprintf(stderr, "launcher: this build has no synchronisation library\n");
    return 1;
}
