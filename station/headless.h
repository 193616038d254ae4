#pragma once

struct ProgramOptions;

// lumstation --headless: the station's core with no window and no display,
// for a small computer wired to the house. Its log lines go to standard
// error; SIGTERM or SIGINT end it cleanly. Returns the exit status.
int runHeadless(const ProgramOptions &options);
