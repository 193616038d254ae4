// A settings file's whole text, as a person or another program left it.
// The programs' reader must refuse it with a message or give values in
// range; --set-password's one-key edit must either store the key, leave
// every other key as it read before and the file private, or refuse and
// leave the file byte for byte as it was, with nothing left beside it.
//
// The first byte picks the user and the value; the rest is the file.
#include "shared/core/settings_file.h"
#include "station/core/station_options.h"
#include "tests/fuzz/fuzz_check.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<QTemporaryDir> scratch;
int fileCount = 0;

// A new name for every read: QSettings keeps what it read of a file, and a
// file rewritten within the same instant could be taken for the old one.
QString freshName()
{
    return scratch->filePath(QStringLiteral("lum%1.ini").arg(++fileCount));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<QString, QVariant> keysOf(const QByteArray &bytes)
{
    const QString copy = freshName();
    LUM_FUZZ_CHECK(writeFile(copy, bytes));
    QMap<QString, QVariant> values;
    {
        const QSettings settings(copy, QSettings::IniFormat);
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
    }
    QFile::remove(copy);
    return values;
}

void checkReader(const QString &path)
{
    QCommandLineParser parser;
    const CommandLineTable table = stationCommandLine();
    describeOptions(parser, table);
    LUM_FUZZ_CHECK(parser.parse({QStringLiteral("lumfuzz"), QStringLiteral("--settings"), path}));
    StationOptions options;
    const QString error
        = readOptions(parser, table, options, [&options](const SettingsSource &source) {
              return readStationOptions(source, options);
          });
    if (!error.isEmpty())
        return;
    LUM_FUZZ_CHECK(options.tcpPort >= 1);
    LUM_FUZZ_CHECK(!options.serialDevice.isEmpty());
    LUM_FUZZ_CHECK(options.idleTimeoutSeconds >= 0);
    for (const auto &subnet : std::as_const(options.allowedClients))
        LUM_FUZZ_CHECK(!subnet.first.isNull());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startQt(argc, argv);
    scratch = makeScratchFolder();
    std::atexit([] { scratch.reset(); }); // before Qt's application object goes
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static const std::array<QString, 5> users{QStringLiteral("tobiel"), QStringLiteral("quiloma"),
                                              QStringLiteral("dalumir"), QStringLiteral("osvan"),
                                              QStringLiteral("fenorita")};
    static const std::array<QString, 3> values{
        QStringLiteral("pbkdf2-sha256$40000$I4fwwSl31FqJygJ/OfC84A==$RJEA8enCXo+xwHdV1GieyPjur5yr"
                       "iDarDeMB3IQObsY="),
        QStringLiteral("a=b;c #d"), QStringLiteral(" blancos alrededor ")};
    const QString &user = users[data[0] % users.size()];
    const QString &value = values[(data[0] / users.size()) % values.size()];
    const QByteArray old(reinterpret_cast<const char *>(data) + 1, qsizetype(size) - 1);

    const QString path = freshName();
    LUM_FUZZ_CHECK(writeFile(path, old));
    checkReader(path);

    const QMap<QString, QVariant> before = keysOf(old);
    QString error;
    writeSettingsValue(path, QStringLiteral("users"), user, value, error);
    const QByteArray now = readFile(path);
    if (error.isEmpty()) {
        QMap<QString, QVariant> expected = before;
        expected.insert(QStringLiteral("users/") + user, value);
        LUM_FUZZ_CHECK(keysOf(now) == expected);
        struct stat status = {};
        LUM_FUZZ_CHECK(::stat(QFile::encodeName(path).constData(), &status) == 0);
        LUM_FUZZ_CHECK((status.st_mode & 0777) == 0600);
    } else {
        LUM_FUZZ_CHECK(now == old);
    }
    // Neither a temporary copy nor the lock is left beside it.
    LUM_FUZZ_CHECK(QDir(scratch->path()).entryList(QDir::Files | QDir::Hidden | QDir::System)
                   == QStringList{QFileInfo(path).fileName()});
    QFile::remove(path);
    return 0;
}
