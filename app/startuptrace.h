// Start-up measurement: with the setting FENWAVE_STARTUP_TRACE=1 the program
// writes one line to standard error when the main window is first painted:
//   fenwave: first-paint realtime-ns=<ns since the epoch> rss-kb=<resident KiB>
// so a script can time start-up from its own launch time stamp.
#pragma once

// Writes the line if the setting is on.  GUI thread; call once.
void NoteFirstPaint();
