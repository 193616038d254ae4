// The house's schedule, measured on this machine (run by bench/run):
// - lateness: how long after an entry's time its code comes out of the
//   serial line. The station's own runner and core, in this process, on a
//   pseudo-terminal whose far end a thread of the bench reads; the runner
//   reads real clocks, the wall one shifted by a whole number of
//   milliseconds so that a minute begins about a second after each sample
//   is set up (a minute-precise entry could otherwise be timed once a
//   minute). Each sample: a fresh runner with 200 entries, one of them due
//   at that minute. Timed from the due moment on the monotonic clock to the
//   read at the far end: the timer's wake, the runner's check, obey(), the
//   serial write and the pseudo-terminal's hand-over to the reader.
// - idle CPU: the real lumstation --headless with 200 entries in its store
//   and, beside it in the same seconds, one with none; CPU time of all their
//   threads over the idle seconds.
// Loopback only; every process it starts is gone when it ends.
//   schedule_bench --station PATH [--quick] [--samples N] [--idle-seconds S]
#include "station/core/station_core.h"
#include "station/core/station_options.h"
#include "station/schedule/next_run.h"
#include "station/schedule/schedule_book.h"
#include "station/schedule/schedule_runner.h"
#include "station/store/house_store.h"
#include "tests/support/free_port.h"
#include "tests/support/own_passwords.h"
#include "tests/support/process_stats.h"
#include "tests/support/pty_pair.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

[[noreturn]] void fail(const QString &why)
{
    say(QStringLiteral("schedule_bench: ") + why);
    std::exit(1);
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(ms, 0, 'f', 2);
}

// Runs the event loop for ms milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The system's clocks, the wall one shifted by offsetMs: what the station's
// own clock reads, moved to a chosen moment. The monotonic one is the far
// end's (monotonicNanoseconds()), so that the two compare.
class ShiftedClock : public Clock
{
public:
    explicit ShiftedClock(qint64 offsetMs)
        : m_offsetMs(offsetMs)
    { }
    QDateTime now() const override
    {
        ++reads;
        return QDateTime::currentDateTimeUtc().addMSecs(m_offsetMs);
    }
    qint64 monotonicNs() const override { return monotonicNanoseconds(); }

    // The runner reads the wall clock once at each wake.
    mutable int reads = 0;

private:
    qint64 m_offsetMs;
};

const QList<QByteArray> Codes{"c1", "ac1", "s", "as", "ba", "aba", "co", "aco", "c2", "ac2",
                              "c3", "ac3", "g", "ag", "j",  "aj",  "pa", "apa", "p",  "ap"};

ScheduleEntry entryOf(const ScheduleFields &fields, bool hasPlace)
{
    QString error;
    const std::optional<ScheduleEntry> entry = parseScheduleEntry(fields, hasPlace, error);
    if (!entry)
        fail(QStringLiteral("entry %1 refused: %2").arg(fields.name, error));
    return *entry;
}

// The entry due at `at`, and 199 others each on a minute of its own, 7
// minutes apart from it around the day: a full schedule, none due with it.
QVector<ScheduleEntry> fullScheduleAround(const QDateTime &at, const QTimeZone &zone,
                                          const QByteArray &code)
{
    const QTime due = at.toTimeZone(zone).time();
    QVector<ScheduleEntry> entries{entryOf(
        {QStringLiteral("muestra"), due.toString(u"HH:mm"), {}, {}, QString::fromLatin1(code), {}},
        false)};
    for (int k = 1; entries.size() < ScheduleEntry::MaxEntries; ++k)
        entries << entryOf({QStringLiteral("otra %1").arg(k),
                            due.addSecs(k * 7 * 60).toString(u"HH:mm"),
                            k % 3 == 0 ? QStringLiteral("laborables") : QString(),
                            {},
                            QString::fromLatin1(Codes[k % Codes.size()]),
                            {}},
                           false);
    return entries;
}

struct Lateness
{
    std::vector<double> ms;
    std::vector<double> toDueSignalMs; // the due moment to the runner's due()
    std::vector<double> setEntriesMs;  // setEntries() of the 200, each sample
    int wokeEarly = 0; // samples whose runner woke before its entry's time, and again
    int late = 0;      // samples whose code never came within the wait
};

// samples entries due, each on a fresh runner of 200 entries, on one core.
Lateness measureLateness(int samples, const QString &home)
{
    PtyPair cable;
    if (!cable.isValid())
        fail(QStringLiteral("no pseudo-terminal for the cable"));
    StationOptions options;
    options.tcpPort = freeTcpPort(QHostAddress::LocalHost);
    options.serialDevice = cable.slaveName();
    options.settingsFile = home + QStringLiteral("/lumstation.ini");
    {
        QFile settings(options.settingsFile);
        if (!settings.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the station's settings"));
        settings.write(OwnPasswordsSettings);
    }
    StationCore core(options);
    core.start();
    for (int i = 0; i < 50 && !core.serialOpen(); ++i)
        spin(100);
    if (!core.serialOpen())
        fail(QStringLiteral("the core did not open its serial line"));
    cable.startTimedReads();
    const QTimeZone zone = QTimeZone::systemTimeZone();

    Lateness figures;
    for (int i = 0; i < samples; ++i) {
        const QByteArray &code = Codes[i % Codes.size()];
        // A minute about a second ahead on the shifted clock, a different
        // minute of the day for each sample.
        const qint64 wallNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        const qint64 monoNs = monotonicNanoseconds();
        const qint64 wallMs = wallNs / 1000000;
        const qint64 minuteMs = 60 * 1000;
        const qint64 target = wallMs + 1000;
        const qint64 boundary = (target / minuteMs + 1 + i) * minuteMs; // on the shifted clock
        const qint64 offsetMs = boundary - target;
        // The real moment the shifted clock reads the boundary, on the
        // monotonic clock.
        const qint64 dueMonoNs = monoNs + (boundary - offsetMs) * 1000000 - wallNs;

        ShiftedClock clock(offsetMs);
        ScheduleRunner runner(&clock, zone);
        // Connected first: the moment due() is emitted, before obey() runs.
        qint64 dueSignalNs = 0;
        QObject::connect(&runner, &ScheduleRunner::due, &runner,
                         [&dueSignalNs] { dueSignalNs = monotonicNanoseconds(); });
        runSchedules(core, runner);
        const QVector<ScheduleEntry> entries
            = fullScheduleAround(QDateTime::fromMSecsSinceEpoch(boundary, Qt::UTC), zone, code);
        QElapsedTimer setting;
        setting.start();
        runner.setEntries(entries);
        figures.setEntriesMs.push_back(double(setting.nsecsElapsed()) / 1e6);
        const int readsBefore = clock.reads;
        if (runner.nextRuns().front().at.toMSecsSinceEpoch() != boundary)
            fail(QStringLiteral("the sample's entry is not due at its minute"));

        // Until the code is read at the far end, looked at once 300 ms past
        // the due moment, then every 100 ms, for at most 5 s.
        const qint64 toDueMs = (dueMonoNs - monotonicNanoseconds()) / 1000000;
        spin(int(std::max<qint64>(0, toDueMs)) + 300);
        QByteArray got;
        qint64 readNs = 0;
        for (int wait = 0; wait < 48; ++wait) {
            for (const PtyPair::TimedRead &read : cable.timedReads()) {
                if (got.isEmpty())
                    readNs = read.nanoseconds;
                got += read.bytes;
            }
            if (got.size() >= code.size())
                break;
            got.clear();
            spin(100);
        }
        cable.takeTimedReads();
        if (clock.reads - readsBefore > 1)
            ++figures.wokeEarly;
        if (got.size() < code.size()) {
            ++figures.late;
            continue;
        }
        if (got != code)
            fail(QStringLiteral("the serial line carried «%1», not «%2»")
                     .arg(QString::fromLatin1(got), QString::fromLatin1(code)));
        figures.ms.push_back(double(readNs - dueMonoNs) / 1e6);
        figures.toDueSignalMs.push_back(double(dueSignalNs - dueMonoNs) / 1e6);
    }
    cable.stopTimedReads();
    return figures;
}

// A headless station of its own (settings, data and runtime folders, store);
// killed when it goes out of scope.
class Station
{
public:
    Station(const QString &path, const QString &home, const QString &store)
    {
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(path,
                        {QStringLiteral("--headless"), QStringLiteral("--settings"),
                         settingsFile(home), QStringLiteral("--store"), store,
                         QStringLiteral("--port"),
                         QString::number(freeTcpPort(QHostAddress::LocalHost)),
                         QStringLiteral("--serial-port"), m_cable.slaveName()});
        if (!m_process.waitForStarted(5000))
            fail(QStringLiteral("%1 did not start").arg(path));
    }
    ~Station()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    static QString settingsFile(const QString &home)
    {
        return home + QStringLiteral("/lumstation.ini");
    }

    // Whether its log (standard error when headless) said `what` within ms.
    bool said(const QByteArray &what, int ms)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_out.contains(what) && waited.elapsed() < ms) {
            m_process.waitForReadyRead(100);
            m_out += m_process.readAllStandardError();
        }
        return m_out.contains(what);
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    PtyPair m_cable;
    QProcess m_process;
    QByteArray m_out;
};

// Madrid: sun entries have their times.
const QByteArray HousePlaceGroup = "[house]\nlatitude=40.42\nlongitude=-3.70\n";

// A store with `count` entries, as a full house would have them: clock
// times, some on chosen days or spread, and a quarter by the sun; none due
// within the next 10 minutes, so that the idle seconds stay idle.
void makeStore(const QString &path, int count)
{
    {
        HouseStore store(path);
        if (store.open() != HouseStore::Opened::Recording)
            fail(QStringLiteral("store %1: %2").arg(path, store.message()));
    }
    ScheduleBook book(path);
    if (!book.open())
        fail(book.errorString());
    const SunPlace place{40.42, -3.70};
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime quietUntil = QDateTime::currentDateTimeUtc().addSecs(10 * 60);
    const QStringList days{QString(), QStringLiteral("laborables"), QStringLiteral("fin de semana"),
                           QStringLiteral("lu,mi,vi")};
    int added = 0;
    for (int k = 0; added < count; ++k) {
        ScheduleFields fields;
        fields.name = QStringLiteral("horario %1").arg(k);
        if (k % 4 == 3)
            fields.when
                = QStringLiteral("%1%2%3")
                      .arg(k % 8 == 3 ? QStringLiteral("amanecer") : QStringLiteral("anochecer"),
                           k % 16 < 8 ? QStringLiteral("+") : QStringLiteral("-"))
                      .arg(k % 120);
        else
            fields.when = QTime(0, 0).addSecs((k * 37 % 1440) * 60).toString(u"HH:mm");
        fields.days = days[k % days.size()];
        fields.spread = k % 5 == 0 ? QStringLiteral("15") : QString();
        fields.command = QString::fromLatin1(Codes[k % Codes.size()]);
        const ScheduleEntry entry = entryOf(fields, true);
        const NextRun next = nextRun(entry, place, zone, QDateTime::currentDateTimeUtc());
        if (next.at.isValid() && next.at < quietUntil)
            continue;
        if (!book.add(entry))
            fail(book.errorString());
        ++added;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The schedule's lateness and idle figures."));
    parser.addHelpOption();
    const QCommandLineOption stationOption(QStringLiteral("station"), QStringLiteral("lumstation"),
                                           QStringLiteral("PATH"));
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("a few samples only, to prove it works"));
    const QCommandLineOption samplesOption(QStringLiteral("samples"),
                                           QStringLiteral("entries timed (100 by default)"),
                                           QStringLiteral("N"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("idle time measured (10 by default)"),
                                        QStringLiteral("S"));
    parser.addOptions({stationOption, quickOption, samplesOption, idleOption});
    parser.process(app);
    if (!parser.isSet(stationOption))
        parser.showHelp(2);
    const bool quick = parser.isSet(quickOption);
    const int samples = parser.isSet(samplesOption) ? parser.value(samplesOption).toInt()
        : quick                                     ? 5
                                                    : 100;
    const int idleSeconds = parser.isSet(idleOption) ? parser.value(idleOption).toInt()
        : quick                                      ? 2
                                                     : 10;

    QTemporaryDir home;
    if (!home.isValid())
        fail(QStringLiteral("no temporary folder"));
    // The core in this process keeps its log in a data folder of the bench's.
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());

    // Idle CPU first: two stations side by side, 200 entries and none.
    say(QStringLiteral("schedule: idle CPU of two headless stations, 200 entries and none, %1 s")
            .arg(idleSeconds));
    std::vector<std::unique_ptr<Station>> stations;
    for (const int count : {200, 0}) {
        const QString folder = home.path() + QStringLiteral("/idle%1").arg(count);
        QDir().mkpath(folder);
        QFile settings(Station::settingsFile(folder));
        if (!settings.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write the station's settings"));
        settings.write(OwnPasswordsSettings + HousePlaceGroup);
        settings.close();
        const QString store = folder + QStringLiteral("/casa.sqlite");
        makeStore(store, count);
        stations.push_back(std::make_unique<Station>(parser.value(stationOption), folder, store));
    }
    if (!stations[0]->said("[almacén] horarios leídos: 200", 10000))
        fail(QStringLiteral("the station did not read its 200 entries"));
    if (!stations[1]->said("[Esperando Conexión]", 10000))
        fail(QStringLiteral("the station with no entries did not start"));
    spin(2000); // start-up settles
    std::vector<qint64> before;
    for (const auto &station : stations)
        before.push_back(cpuNanos(station->pid())); // start-up's, so far
    spin(idleSeconds * 1000);
    std::vector<double> idleMs;
    for (size_t i = 0; i < stations.size(); ++i) {
        if (!stations[i]->running())
            fail(QStringLiteral("a station ended while idle"));
        idleMs.push_back(double(cpuNanos(stations[i]->pid()) - before[i]) / 1e6);
    }
    stations.clear();

    say(QStringLiteral("schedule: %1 entries due, each on a runner of 200").arg(samples));
    const Lateness lateness = measureLateness(samples, home.path());

    print(QString());
    print(QStringLiteral("The schedule: an entry's lateness to the serial line (%1 samples, each "
                         "a fresh runner of 200 entries, real clocks with the wall clock's origin "
                         "shifted; from the due moment to the read at the line's far end)")
              .arg(samples));
    print(QString());
    print(QStringLiteral("| span | p50 | p90 | p99 | max |"));
    print(QStringLiteral("|---|---|---|---|---|"));
    const auto row = [](const QString &span, const std::vector<double> &ms) {
        print(QStringLiteral("| %1 | %2 | %3 | %4 | %5 |")
                  .arg(span, milliseconds(quantile(ms, 0.5)), milliseconds(quantile(ms, 0.9)),
                       milliseconds(quantile(ms, 0.99)), milliseconds(quantile(ms, 1))));
    };
    row(QStringLiteral("due moment → code read at the far end"), lateness.ms);
    row(QStringLiteral("of which: due moment → the runner's due()"), lateness.toDueSignalMs);
    std::vector<double> afterSignal;
    for (size_t i = 0; i < lateness.ms.size(); ++i)
        afterSignal.push_back(lateness.ms[i] - lateness.toDueSignalMs[i]);
    row(QStringLiteral("of which: due() → code read at the far end"), afterSignal);
    print(QString());
    print(QStringLiteral("Not read within 5 s: %1. The runner woke more than once for its entry "
                         "(the wall clock, read to the millisecond, still short of the due "
                         "minute at the first wake): %2 of %3. setEntries() of the 200 entries: "
                         "%4 at p50.")
              .arg(lateness.late)
              .arg(lateness.wokeEarly)
              .arg(samples)
              .arg(milliseconds(quantile(lateness.setEntriesMs, 0.5))));
    print(QString());
    print(QStringLiteral("Idle: lumstation --headless, CPU of all its threads over %1 s, 2 s after "
                         "start (goal with 200 entries: under 10 ms in 10 s)")
              .arg(idleSeconds));
    print(QString());
    print(QStringLiteral("| entries | CPU in %1 s | per 10 s | CPU from start to the idle seconds "
                         "|")
              .arg(idleSeconds));
    print(QStringLiteral("|---|---|---|---|"));
    const QList<int> counts{200, 0};
    for (size_t i = 0; i < idleMs.size(); ++i)
        print(QStringLiteral("| %1 | %2 | %3 | %4 |")
                  .arg(counts[int(i)])
                  .arg(milliseconds(idleMs[i]), milliseconds(idleMs[i] * 10 / idleSeconds),
                       milliseconds(double(before[i]) / 1e6)));
    return 0;
}
