#pragma once

struct StationOptions;

// lumstation --set-password USER: reads the new password from standard
// input (twice and without echo on a terminal) and stores only its hash in
// the settings file. Returns the program's exit status: 0 when stored, 2 for
// an unknown user or an empty or unreadable password, 1 when the settings
// file cannot be written.
int setPasswordFromInput(const StationOptions &options);
