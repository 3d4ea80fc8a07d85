#pragma once

// The C runtime's limit on files open at once, as Windows' _getmaxstdio/_setmaxstdio know it.
// Elsewhere it is the process's soft RLIMIT_NOFILE.
namespace OpenFiles {
// The current limit, or -1 when it cannot be read.
int maximum();
// Asks for a limit of count files; returns the limit in force afterwards, or -1 on refusal.
int setMaximum(int count);
} // namespace OpenFiles
