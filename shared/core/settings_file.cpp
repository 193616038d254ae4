/*
 * Sets one key of an INI file by editing its raw text line by line, so every other byte stays as
 * it was. The result goes to a temporary file beside the target, is checked with QSettings, and is
 * then renamed over the target. settingsValueProblem runs the steps in order: it checks the names
 * and value, follows links, takes the lock, reads and edits the text through editedText (which
 * uses splitLines, classify and trailingComment), writes and syncs, compares key maps, renames,
 * then syncs the folder. Each refusal returns a message ending in the same "nothing changed"
 * suffix, and an empty text means success. readableByOthersWarning separately checks a file's read
 * bits and builds a chmod command with the path quoted for a shell.
 */
#include "shared/core/settings_file.h"

#include "shared/core/problem_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryFile>
#include <QVariant>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks texts up in the "settings-file" translation context, since these free functions have no
// QObject class to supply one.
QString tr(const char *text)
{
    return QCoreApplication::translate("settings-file", text);
}

// Reads errno, so it must be called straight after the failing system call, before anything else
// can change errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One line of the file: its text, and its end ("\n", "\r\n", or nothing
// for a last line without one), kept apart so that the end is kept too.
struct Line
{
    QByteArray text;
    QByteArray end;
};

// Cuts at each '\n', and a '\r' just before it moves into the end. For example, "a\r\nb" gives
// {"a","\r\n"} and {"b",""}. Empty data gives no lines, and joining each text with its end
// rebuilds the data exactly.
QList<Line> splitLines(const QByteArray &data)
{
    QList<Line> lines;
    qsizetype start = 0;
    while (start < data.size()) {
        qsizetype newline = data.indexOf('\n', start);
        Line line;
        if (newline < 0) {
            line.text = data.mid(start);
        } else {
            line.text = data.mid(start, newline - start);
            line.end = "\n";
        }
        // A lone '\r' on a last line without '\n' stays in the text, because that line's end is
        // empty.
        if (line.text.endsWith('\r') && !line.end.isEmpty()) {
            line.text.chop(1);
            line.end.prepend('\r');
        }
        lines << line;
        start = newline < 0 ? data.size() : newline + 1;
    }
    return lines;
}

// What a line is to QSettings' reader, leading blanks and a first line's
// UTF-8 byte order mark skipped.
struct LineKind
{
    enum Kind { Blank, Comment, Group, Key, Unknown };
    Kind kind = Unknown;
    QByteArray name; // a group's or a key's
};

// Returns Unknown, the default, for an unclosed '[' or for a line with no '=' or with '=' first,
// such as "[net" or "=x". The text is taken by value, so the mark removal and trimming leave the
// caller's line untouched.
LineKind classify(QByteArray text, bool first)
{
    if (first && text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text = text.trimmed();
    if (text.isEmpty())
        return {LineKind::Blank, {}};
    if (text.startsWith(';') || text.startsWith('#'))
        return {LineKind::Comment, {}};
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return {};
        return {LineKind::Group, text.mid(1, close - 1).trimmed()};
    }
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0)
        return {};
    return {LineKind::Key, text.left(equals).trimmed()};
}

// A comment after a key's value (after a ';' outside quotes), to keep when
// the value is replaced.
QByteArray trailingComment(const QByteArray &text)
{
    // Scans from just after the first '=', toggling a flag on each '"'. For k="a;b" ;note it
    // returns " ;note". With no '=' at all, i starts at 0 and the i > 0 test ends the loop at
    // once, giving empty text.
    bool quoted = false;
    for (qsizetype i = text.indexOf('=') + 1; i > 0 && i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == ';' && !quoted)
            return ' ' + text.mid(i);
    }
    return {};
}

// Accepts only nonempty names of ASCII letters, digits, '_', '-' and '.', so the name can be
// written raw in brackets or before '=' and be read back by QSettings unchanged.
bool isPlainName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'_' && c != u'-' && c != u'.')
            return false;
    return true;
}

// Accepts printable ASCII without '"' or '\\', so wrapping the value in quotes needs no escaping;
// an empty value passes.
bool isPlainValue(const QString &value)
{
    for (const QChar c : value)
        if (c.unicode() < 32 || c.unicode() > 126 || c == u'"' || c == u'\\')
            return false;
    return true;
}

// The file's text with key set to value in group; empty with problem set
// when the text cannot be understood.
QByteArray editedText(const QByteArray &old, const QByteArray &group, const QByteArray &key,
                      const QByteArray &value, const QString &path, QString &problem)
{
    QList<Line> lines = splitLines(old);
    // Added lines reuse the file's own line end: "\r\n" if any line has it, else "\n".
    const QByteArray eol = old.contains("\r\n") ? "\r\n" : "\n";
    const QByteArray keyLine = key + "=\"" + value + '"';

    bool inGroup = false;
    bool replaced = false;
    // Set at the group's first header, then moved to each later key of the group while nothing has
    // been replaced.
    qsizetype insertAt = -1; // after the group's last key, or its header
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LineKind line = classify(lines[i].text, i == 0);
        switch (line.kind) {
        case LineKind::Unknown:
            // Any line QSettings might read some other way stops the edit; i + 1 makes the number
            // count from 1 as people do.
            problem = tr("la línea %1 de «%2» no se entiende: «%3»")
                          .arg(i + 1)
                          .arg(path, QString::fromUtf8(lines[i].text.trimmed()));
            return {};
        case LineKind::Group:
            // A repeated header of the same group turns inGroup back on, so keys under every copy
            // are replaced.
            inGroup = line.name == group;
            if (inGroup && insertAt < 0)
                insertAt = i;
            break;
        case LineKind::Key:
            if (!inGroup)
                break;
            if (line.name == key) {
                // Every copy of the key, so none can win over the new value.
                lines[i].text = keyLine + trailingComment(lines[i].text);
                replaced = true;
            }
            if (insertAt >= 0 && !replaced)
                insertAt = i;
            break;
        case LineKind::Blank:
        case LineKind::Comment:
            break;
        }
    }

    if (!replaced) {
        // A last line without an end gets one first, so the added line starts on a line of its
        // own.
        if (!lines.isEmpty() && lines.last().end.isEmpty())
            lines.last().end = eol;
        // For example, "[a]\nx=1\n[b]" with key y in group a becomes "[a]\nx=1\ny=\"v\"\n[b]\n".
        if (insertAt >= 0) {
            lines.insert(insertAt + 1, {keyLine, eol});
        } else {
            // A blank line separates a new group from existing text; an empty file gets just the
            // header and the key.
            if (!lines.isEmpty())
                lines.append({{}, eol});
            lines.append({'[' + group + ']', eol});
            lines.append({keyLine, eol});
        }
    }
    QByteArray text;
    for (const Line &line : std::as_const(lines))
        text += line.text + line.end;
    return text;
}

// Gives every key as QSettings sees it, as a "group/key" path mapped to its value; a missing file
// gives an empty map.
QMap<QString, QVariant> readSettings(const QString &file)
{
    QMap<QString, QVariant> values;
    const QSettings settings(file, QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

// Where the text really is: the end of a chain of links, which stay.
QString followLinks(const QString &path)
{
    // Resolves one link per hop. After 40 hops, as in a loop of links, it gives empty text, which
    // the caller reports as a link leading nowhere. The lock, the temporary file and the rename
    // all act on the final file, so the link itself remains.
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo file(current);
        if (!file.isSymLink())
            return current;
        current = file.symLinkTarget();
    }
    return {};
}

// Flushes the folder so that the rename's new entry reaches the disk; a folder that cannot be
// opened is passed over, since the file is already in place.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

static QString settingsValueProblem(const QString &path, const QString &group, const QString &key,
                                    const QString &value)
{
    const QString unchanged = tr("; no se cambia nada");
    if (!isPlainName(group) || !isPlainName(key) || !isPlainValue(value))
        return tr("no se puede guardar «%1/%2» en «%3»").arg(group, key, path) + unchanged;
    const QString target = followLinks(path);
    if (target.isEmpty())
        return tr("«%1» es un enlace que no lleva a ningún fichero").arg(path) + unchanged;
    const QFileInfo targetInfo(target);
    const bool exists = targetInfo.exists();
    if (exists && !targetInfo.isFile())
        return tr("«%1» no es un fichero normal").arg(path) + unchanged;
    const QDir folder = targetInfo.absoluteDir();
    // mkpath(".") creates the folder and any missing parents, for a file that does not exist yet.
    if (!folder.exists() && !folder.mkpath(QStringLiteral(".")))
        return tr("no se puede crear la carpeta %1").arg(folder.path()) + unchanged;

    // The lock QSettings takes too: two changes at once would each start
    // from the old text, and one would be lost.
    QLockFile lock(target + QStringLiteral(".lock"));
    // Waits up to 5000 ms. LockFailedError means someone else holds the lock; any other error is
    // reported as a folder that cannot be written.
    if (!lock.tryLock(5000))
        return tr("no se pudo reservar «%1» para escribir en él (%2)")
                   .arg(path,
                        lock.error() == QLockFile::LockFailedError
                            ? tr("otro programa lo está cambiando")
                            : tr("no se puede escribir en la carpeta %1").arg(folder.path()))
            + unchanged;

    QByteArray old;
    if (exists) {
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly))
            return tr("no se puede leer «%1»: %2").arg(path, file.errorString()) + unchanged;
        old = file.readAll();
    }
    QString problem;
    const QByteArray text
        = editedText(old, group.toLatin1(), key.toLatin1(), value.toLatin1(), path, problem);
    if (!problem.isEmpty())
        return problem + unchanged;

    // Made in the target's own folder so the rename stays within one file system; QTemporaryFile
    // fills in the X's.
    QTemporaryFile temporary(
        folder.filePath(QLatin1Char('.') + targetInfo.fileName() + QStringLiteral(".XXXXXX")));
    if (!temporary.open())
        return tr("no se puede escribir en la carpeta %1: %2")
                   .arg(folder.path(), temporary.errorString())
            + unchanged;
    const int fd = temporary.handle();
    // The new file belongs to whoever owned the old one, and is nobody
    // else's business; its group matters little then, so it is only tried.
    bool written = temporary.write(text) == text.size() && temporary.flush()
        && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    // A failed fchown is accepted only when the file's owner is already the effective user.
    if (written && exists
        && (targetInfo.ownerId() != ::geteuid() || targetInfo.groupId() != ::getegid()))
        written = ::fchown(fd, targetInfo.ownerId(), targetInfo.groupId()) == 0
            || targetInfo.ownerId() == ::geteuid();
    // Synced before the rename, so the new text is on disk before the name points at it.
    written = written && ::fsync(fd) == 0;
    if (!written)
        return tr("no se pudo escribir la copia nueva de «%1»: %2").arg(path, systemError())
            + unchanged;
    // Closed but not removed: QTemporaryFile deletes the file on destruction while auto-remove is
    // on, so every early return below discards it.
    temporary.close();

    // The old keys plus the new one; any other difference QSettings reads in the edited text makes
    // the maps unequal, and the target is left as it was.
    QMap<QString, QVariant> expected = exists ? readSettings(target) : QMap<QString, QVariant>();
    expected.insert(group + QLatin1Char('/') + key, value);
    if (readSettings(temporary.fileName()) != expected)
        return tr("«%1» no se puede cambiar sin alterar otras claves (¿una clave repetida "
                  "o escrita de otro modo?)")
                   .arg(path)
            + unchanged;

    if (::rename(QFile::encodeName(temporary.fileName()).constData(),
                 QFile::encodeName(target).constData())
        != 0)
        return tr("no se pudo sustituir «%1»: %2").arg(path, systemError()) + unchanged;
    // Cleared only after a successful rename, because the temporary name is now the target.
    temporary.setAutoRemove(false);
    syncFolder(folder.path());
    return {};
}

bool writeSettingsValue(const QString &path, const QString &group, const QString &key,
                        const QString &value, QString &error)
{
    error = settingsValueProblem(path, group, key, value);
    return error.isEmpty();
}

QString readableByOthersWarning(const QString &path, const QString &what)
{
    struct stat status = {};
    // A failed stat, or a mode with neither group nor other read bits, gives no warning; stat
    // reports on a link's target.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0
        || (status.st_mode & (S_IRGRP | S_IROTH)) == 0)
        return {};
    // The command as it can be pasted into a shell, whatever the path holds.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+,:@%-]+$"));
    // A path made only of the listed characters is used as it is. Otherwise it is wrapped in
    // single quotes, with each ' written as '\''; for example, /tmp/my file becomes '/tmp/my
    // file'.
    const QString command = plain.match(path).hasMatch() ? path
                                                         : QLatin1Char('\'')
            + QString(path).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return tr("%1 «%2» lo pueden leer otros usuarios; para que solo lo lea su dueño: chmod 600 %3")
        .arg(what, path, command);
}
