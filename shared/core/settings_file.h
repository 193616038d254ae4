// Changing one key of an INI settings file without disturbing the rest of
// it, all or nothing.
#pragma once

#include <QString>

// Sets key in group of the settings file at path by editing the file's
// text: the key's line is replaced (or added at the end of the group, or a
// new group at the end of the file), and every other line, comments
// (';' or '#') included, stays byte for byte. A link is followed and stays
// a link. The new text goes to a temporary file beside the real one, is
// flushed to disk, made readable and writable by the file's owner only,
// read back with QSettings to check that key holds value and every other
// key is as before, and only then renamed over the old file.
//
// A file with a line that is neither blank, a comment, a [group] nor a
// key=value is refused. group and key are plain names; value is printable
// ASCII without quotes or backslashes. False with error saying what went
// wrong, the file left as it was.
bool writeSettingsValue(const QString &path, const QString &group, const QString &key,
                        const QString &value, QString &error);

// A file that holds secrets (password hashes, a broker's password) must be
// readable by its owner only. When group or others can read the file at
// path (a link's target), returns a message naming what it is ("El fichero
// de configuración con contraseñas") and the chmod that fixes it, to be
// said once; the caller goes on using the file. A file that is missing or
// private gives an empty text.
QString readableByOthersWarning(const QString &path, const QString &what);
