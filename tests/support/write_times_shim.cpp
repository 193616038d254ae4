// Records every write a process makes to one device: its time on the
// monotonic clock, taken as the write begins, and the bytes written. A test
// judges a program's spacing by these, where the program writes, and not
// by when a reader happened to wake (a loaded machine delays a reader of a
// pseudo-terminal by up to 200 ms, and joins writes made 50 ms apart).
//
// Two ways in, the same code: preloaded into a program (LD_PRELOAD, with
// LUM_WRITE_TIMES_DEVICE naming the device and LUM_WRITE_TIMES_FILE the
// record), or linked into a test that calls recordWritesTo() itself. The
// record holds a line a write: "NANOSECONDS HEXBYTES".
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

using WriteFunction = ssize_t (*)(int, const void *, size_t);
std::atomic<dev_t> watchedDevice{0};
std::atomic<int> recordFd{-1};

WriteFunction realWrite()
{
    static const auto function = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
    return function;
}

} // namespace

// From now on the writes to device (0 when none) go into the file, anew.
extern "C" int recordWritesTo(const char *device, const char *file)
{
    watchedDevice = 0;
    const int old = recordFd.exchange(-1);
    if (old >= 0)
        close(old);
    struct stat info;
    if (!device || !file || stat(device, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev == 0)
        return -1;
    recordFd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    watchedDevice = info.st_rdev;
    return recordFd >= 0 ? 0 : -1;
}

__attribute__((constructor)) static void recordFromEnvironment()
{
    if (getenv("LUM_WRITE_TIMES_DEVICE"))
        recordWritesTo(getenv("LUM_WRITE_TIMES_DEVICE"), getenv("LUM_WRITE_TIMES_FILE"));
}

extern "C" ssize_t write(int fd, const void *bytes, size_t count)
{
    const dev_t device = watchedDevice;
    struct stat info;
    if (device == 0 || fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || info.st_rdev != device)
        return realWrite()(fd, bytes, count);
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    const ssize_t done = realWrite()(fd, bytes, count);
    const int saved = errno;
    const int record = recordFd;
    if (done > 0 && record >= 0) {
        // Light commands are a few bytes; a longer write keeps its first 1024.
        char line[32 + 2 * 1024 + 1];
        int length = snprintf(line, 32, "%" PRId64 " ",
                              int64_t(at.tv_sec) * 1000000000 + int64_t(at.tv_nsec));
        const auto *from = static_cast<const unsigned char *>(bytes);
        for (ssize_t i = 0; i < done && i < 1024; ++i) {
            line[length++] = "0123456789abcdef"[from[i] >> 4];
            line[length++] = "0123456789abcdef"[from[i] & 15];
        }
        line[length++] = '\n';
        realWrite()(record, line, size_t(length)); // one write: whole lines in the record
    }
    errno = saved;
    return done;
}
