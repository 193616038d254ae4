// What the fuzz targets share: Qt's application object, for the parts of Qt
// that want one, and a check that stops the run (libFuzzer keeps the input)
// when what a target expects of the project's code does not hold.
#pragma once

#include "shared/core/rooms.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#define LUM_FUZZ_CHECK(condition)                                                                  \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__,          \
                         __LINE__);                                                                \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// From LLVMFuzzerInitialize; the object lives until the run ends.
inline void startQt(int *argc, char ***argv)
{
    static int count = *argc;
    static QCoreApplication app(count, *argv);
    // The programs' own names, as their settings and data folders use them.
    QCoreApplication::setOrganizationName(QStringLiteral("lum"));
    QCoreApplication::setApplicationName(QStringLiteral("lumfuzz"));
}

// A folder for a target's files, in memory where there is such a folder
// (some targets sync what they write to disk).
inline std::unique_ptr<QTemporaryDir> makeScratchFolder()
{
    const QString base
        = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    auto folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/lumfuzz-XXXXXX"));
    LUM_FUZZ_CHECK(folder->isValid());
    return folder;
}
