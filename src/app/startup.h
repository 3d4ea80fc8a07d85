#pragma once

// The start-up sequence: runs once on the GUI thread, after the QApplication exists and before
// the launcher window is made. It returns only when start-up may go on; an unreadable game
// configuration ends the process with exit code 1.
void initPlatform();
