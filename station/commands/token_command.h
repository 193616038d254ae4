#pragma once

struct StationOptions;

// lumstation --token create NAME | list | revoke NAME. create prints the new
// token once on standard output (only its digest is kept); list prints each
// name and when it was last used. Returns the program's exit status: 0 when
// done, 2 for a bad name, 1 when the settings file cannot be changed.
int runTokenCommand(const StationOptions &options);
