// SIGTERM and SIGINT end a program as a quit does: the event loop returns
// 0 and everything is put away in order (log flushed, database closed,
// serial line and sockets closed).
#pragma once

// Call once, after the application object exists.
void quitOnTerminationSignals();
