// SIGTERM and SIGINT end a program as a quit does: the event loop returns
// 0 and everything is put away in order (log flushed, database closed,
// serial line and sockets closed).
#pragma once

// Call once, after the application object exists.
void quitOnTerminationSignals();

// Past a file-size limit (ulimit -f) the system would end the program with
// SIGXFSZ; ignored, a write past it fails with EFBIG and is reported like a
// full disk. Called by every writer of files that may grow; once is enough.
void ignoreFileSizeSignal();
