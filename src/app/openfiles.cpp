#include "openfiles.h"

#include <climits>

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <stdio.h>
#else
#include <sys/resource.h>
#endif

int OpenFiles::maximum()
{
#ifdef Q_OS_WIN
    return _getmaxstdio();
#else
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    return int(qMin<rlim_t>(limit.rlim_cur, INT_MAX)); // "unlimited" reads as INT_MAX
#endif
}

int OpenFiles::setMaximum(int count)
{
#ifdef Q_OS_WIN
    return _setmaxstdio(count);
#else
    rlimit limit {};
    if (count < 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Only the soft limit moves; a hard limit below count refuses the request, as the runtime would.
    limit.rlim_cur = rlim_t(count);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? count : -1;
#endif
}
