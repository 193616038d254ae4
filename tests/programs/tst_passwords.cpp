// The users' passwords: hashes, the check, damaged entries, and
// lumstation --set-password on a pipe and on a terminal, on real settings
// files: comments, links, files it must not touch.
#include "station/core/password_hash.h"
#include "station/core/users.h"
#include "tests/support/free_port.h"
#include "tests/support/no_display.h"
#include "tests/support/read_only_path.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The passwords the station ships with, typed as their users would.
const QStringList ShippedPasswords{"pemrunt", "tesmorol", "valbek", "polvatin", "murenzia"};

const UserEntry &user(const char *loginName)
{
    return *findUser(QString::fromLatin1(loginName));
}

bool accepts(const UserDirectory &users, const char *loginName, const QString &password)
{
    return users.checkPassword(user(loginName), password).match == PasswordVerdict::Matches;
}

// lumstation --settings FILE --set-password USER, fed from a pipe, with no
// display at hand.
struct Run
{
    int status = -1;
    QString errors;
};

// With no settings file named, the default one under configHome.
Run setPassword(const QString &settings, const QString &login, const QByteArray &input,
                bool closeInput = true, const QString &configHome = QString())
{
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!configHome.isEmpty())
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    station.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--set-password"), login};
    if (!settings.isEmpty())
        arguments << QStringLiteral("--settings") << settings;
    station.start(QStringLiteral(LUMSTATION), arguments);
    if (!station.waitForStarted(5000))
        return {};
    station.write(input);
    if (closeInput)
        station.closeWriteChannel();
    if (!station.waitForFinished(10000)) {
        station.kill();
        station.waitForFinished();
        return {};
    }
    return {station.exitStatus() == QProcess::NormalExit ? station.exitCode() : -1,
            QString::fromLocal8Bit(station.readAllStandardError())};
}

// The permission bits, as ls shows them in octal.
int modeOf(const QString &path)
{
    struct stat status
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                     : -1;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                  | QDir::NoDotAndDotDot);
}

} // namespace

class TestPasswords : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void shippedPasswordsOpenTheirOwnUserOnly();
    void hashesAreSaltedAndSlow();
    void damagedHashes_data();
    void damagedHashes();
    void damagedEntryRefusesThatUserOnly();
    void entryWrittenByHand();
    void constantTimeEquals_data();
    void constantTimeEquals();

    void setPasswordChangesOneUser();
    void setPasswordKeepsTheRestOfTheFile_data();
    void setPasswordKeepsTheRestOfTheFile();
    void setPasswordLeavesTheFileAlone_data();
    void setPasswordLeavesTheFileAlone();
    void setPasswordMakesTheDefaultFile();
    void setPasswordRefuses_data();
    void setPasswordRefuses();
    void setPasswordOnATerminalDoesNotEcho();
    void hashesReadableByOthersAreReported_data();
    void hashesReadableByOthersAreReported();

private:
    QString createSettings(const QByteArray &contents = {});

    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestPasswords::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QString TestPasswords::createSettings(const QByteArray &contents)
{
    const QString path = m_folder->filePath(QStringLiteral("lumstation.conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

void TestPasswords::shippedPasswordsOpenTheirOwnUserOnly()
{
    // A settings file without [users] keeps the shipped passwords.
    const UserDirectory users(createSettings("[network]\nport=5007\n"));
    for (int i = 0; i < UserCount; ++i) {
        for (int j = 0; j < UserCount; ++j) {
            const PasswordVerdict verdict = users.checkPassword(UserTable[i], ShippedPasswords[j]);
            QCOMPARE(verdict.match, i == j ? PasswordVerdict::Matches : PasswordVerdict::Differs);
        }
        // Exactly as typed: case and blanks count.
        QCOMPARE(users.checkPassword(UserTable[i], ShippedPasswords[i].toUpper()).match,
                 PasswordVerdict::Differs);
        QCOMPARE(users.checkPassword(UserTable[i], ShippedPasswords[i] + ' ').match,
                 PasswordVerdict::Differs);
        QCOMPARE(users.checkPassword(UserTable[i], QString()).match, PasswordVerdict::Differs);
        QVERIFY(!UserTable[i].defaultPasswordHash.contains(ShippedPasswords[i]));
    }
}

void TestPasswords::hashesAreSaltedAndSlow()
{
    const QString first = hashPassword(QStringLiteral("clave"));
    const QString second = hashPassword(QStringLiteral("clave"));
    QVERIFY(first != second); // a fresh salt each time
    const QStringList parts = first.split('$');
    QCOMPARE(parts.size(), 4);
    QCOMPARE(parts[0], QStringLiteral("pbkdf2-sha256"));
    QCOMPARE(parts[1].toInt(), PasswordIterations);
    QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).size(), PasswordSaltBytes);
    QCOMPARE(QByteArray::fromBase64(parts[3].toLatin1()).size(), PasswordKeyBytes);
    QVERIFY(!first.contains(QStringLiteral("clave")));
    QCOMPARE(checkPassword(QStringLiteral("clave"), first).match, PasswordVerdict::Matches);
    QCOMPARE(checkPassword(QStringLiteral("clave"), second).match, PasswordVerdict::Matches);
    QCOMPARE(checkPassword(QStringLiteral("llave"), first).match, PasswordVerdict::Differs);
    for (const UserEntry &entry : UserTable)
        QVERIFY(entry.defaultPasswordHash.startsWith(
            QStringLiteral("pbkdf2-sha256$%1$").arg(PasswordIterations)));
}

void TestPasswords::damagedHashes_data()
{
    QTest::addColumn<QString>("stored");
    const QString good = UserTable[0].defaultPasswordHash.toString();
    const QStringList parts = good.split('$');
    const auto with = [&parts](int index, const QString &part) {
        QStringList changed = parts;
        changed[index] = part;
        return changed.join('$');
    };
    QTest::newRow("empty") << QString();
    QTest::newRow("a password in the clear") << QStringLiteral("pemrunt");
    QTest::newRow("a field missing") << QStringList(parts.mid(0, 3)).join('$');
    QTest::newRow("a field too many") << good + QStringLiteral("$x");
    QTest::newRow("another scheme") << with(0, QStringLiteral("pbkdf2-sha1"));
    QTest::newRow("iterations not a number") << with(1, QStringLiteral("mucho"));
    QTest::newRow("too few iterations") << with(1, QStringLiteral("1"));
    QTest::newRow("too many iterations") << with(1, QStringLiteral("2000000000"));
    QTest::newRow("negative iterations") << with(1, QStringLiteral("-40000"));
    QTest::newRow("salt not base64") << with(2, QStringLiteral("%%%%"));
    QTest::newRow("salt too short") << with(2, QStringLiteral("AAAA"));
    QTest::newRow("key not base64")
        << with(3, parts[3].left(10) + QStringLiteral("*") + parts[3].mid(11));
    QTest::newRow("key cut short") << with(3, parts[3].left(20));
    QTest::newRow("key empty") << with(3, QString());
}

void TestPasswords::damagedHashes()
{
    QFETCH(QString, stored);
    const PasswordVerdict verdict = checkPassword(QStringLiteral("pemrunt"), stored);
    QCOMPARE(verdict.match, PasswordVerdict::Damaged);
    QVERIFY(!verdict.damage.isEmpty());
}

void TestPasswords::damagedEntryRefusesThatUserOnly()
{
    const QString settings = createSettings("[users]\nquiloma=tesmorol\n");
    const UserDirectory users(settings);
    const PasswordVerdict verdict = users.checkPassword(user("quiloma"), ShippedPasswords[1]);
    QCOMPARE(verdict.match, PasswordVerdict::Damaged);
    QVERIFY2(verdict.damage.contains(QString::fromUtf8("«quiloma»"))
                 && verdict.damage.contains(settings)
                 && verdict.damage.contains(QStringLiteral("--set-password quiloma")),
             qPrintable(verdict.damage));
    QVERIFY(!verdict.damage.contains(QStringLiteral("tesmorol")));
    QVERIFY(accepts(users, "tobiel", ShippedPasswords[0]));
    QVERIFY(accepts(users, "fenorita", ShippedPasswords[4]));
}

void TestPasswords::entryWrittenByHand()
{
    // Unquoted, as docs/operations.md shows it, base64's '=' and '/' and all.
    const QByteArray hash = hashPassword(QStringLiteral("a/b=c")).toLatin1();
    const UserDirectory users(createSettings("[users]\nosvan=" + hash + "\n"));
    QVERIFY(accepts(users, "osvan", QStringLiteral("a/b=c")));
    QVERIFY(!accepts(users, "osvan", ShippedPasswords[3]));
}

void TestPasswords::constantTimeEquals_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << QByteArray("abcdef") << QByteArray("abcdef") << true;
    QTest::newRow("both empty") << QByteArray() << QByteArray() << true;
    QTest::newRow("first byte") << QByteArray("xbcdef") << QByteArray("abcdef") << false;
    QTest::newRow("last byte") << QByteArray("abcdex") << QByteArray("abcdef") << false;
    QTest::newRow("one bit") << QByteArray("\x01", 1) << QByteArray("\x00", 1) << false;
    QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcdef") << false;
}

void TestPasswords::constantTimeEquals()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(::constantTimeEquals(a, b), equal);
    QCOMPARE(::constantTimeEquals(b, a), equal);
}

void TestPasswords::setPasswordChangesOneUser()
{
    const QString settings = createSettings("[network]\nport=5007\n");
    const Run run = setPassword(settings, QStringLiteral("quiloma"), "nueva clave\n");
    QCOMPARE(run.status, 0);
    QVERIFY(!run.errors.contains(QStringLiteral("nueva clave")));

    const UserDirectory users(settings);
    QVERIFY(accepts(users, "quiloma", QStringLiteral("nueva clave")));
    QVERIFY(!accepts(users, "quiloma", ShippedPasswords[1])); // the old one stops working
    const QList<int> others{0, 2, 3, 4};
    for (int i : others)
        QVERIFY(accepts(users, UserTable[i].loginName.toLatin1().constData(), ShippedPasswords[i]));

    // The file keeps its other settings and no password in the clear.
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY(contents.contains("port=5007"));
    QVERIFY(contents.contains("quiloma="));
    QVERIFY(!contents.contains("nueva clave"));
    for (const QString &password : ShippedPasswords)
        QVERIFY(!contents.contains(password.toLatin1()));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    // A second change replaces the first; input without a line end will do.
    QCOMPARE(setPassword(settings, QStringLiteral("quiloma"), "otra clave").status, 0);
    QVERIFY(accepts(UserDirectory(settings), "quiloma", QStringLiteral("otra clave")));
    QVERIFY(!accepts(UserDirectory(settings), "quiloma", QStringLiteral("nueva clave")));
}

void TestPasswords::setPasswordKeepsTheRestOfTheFile_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after"); // HASH stands for the new hash
    QTest::addColumn<bool>("throughLink"); // --settings names a link to the file

    const QByteArray commented = "# la casa de Ana\n[network]\nport=5007 ; la del router\n"
                                 "; sin cliente fijo\n\n[users]\n# quien entra\ntobiel=x\n\n"
                                 "[otra]\na=1\n";
    const QByteArray commentedAfter = "# la casa de Ana\n[network]\nport=5007 ; la del router\n"
                                      "; sin cliente fijo\n\n[users]\n# quien entra\ntobiel=x\n"
                                      "osvan=\"HASH\"\n\n[otra]\na=1\n";
    QTest::newRow("comments kept, key added to [users]") << commented << commentedAfter << false;
    QTest::newRow("through a link: the link stays") << commented << commentedAfter << true;
    QTest::newRow("key replaced where it is, its comment kept")
        << QByteArray("[users]\nosvan = viejo ; cambiada en mayo\nfenorita=y\n")
        << QByteArray("[users]\nosvan=\"HASH\" ; cambiada en mayo\nfenorita=y\n") << false;
    QTest::newRow("no [users]: added at the end")
        << QByteArray("[network]\nport=5007")
        << QByteArray("[network]\nport=5007\n\n[users]\nosvan=\"HASH\"\n") << false;
    QTest::newRow("CRLF line ends kept")
        << QByteArray("[network]\r\nport=5007\r\n")
        << QByteArray("[network]\r\nport=5007\r\n\r\n[users]\r\nosvan=\"HASH\"\r\n") << false;
    QTest::newRow("empty file") << QByteArray() << QByteArray("[users]\nosvan=\"HASH\"\n") << false;
}

void TestPasswords::setPasswordKeepsTheRestOfTheFile()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, throughLink);
    const QString file = createSettings(before);
    QVERIFY(QFile::setPermissions(
        file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QString named = file;
    if (throughLink) {
        named = m_folder->filePath(QStringLiteral("enlace.conf"));
        QVERIFY(QFile::link(QStringLiteral("lumstation.conf"), named));
    }
    const QStringList entries = entriesOf(m_folder->path());

    const Run run = setPassword(named, QStringLiteral("osvan"), "clave nueva\n");
    QCOMPARE(run.status, 0);
    QVERIFY2(run.errors.contains(QStringLiteral("cambiada")), qPrintable(run.errors));
    const QString hash
        = QSettings(file, QSettings::IniFormat).value(QStringLiteral("users/osvan")).toString();
    QCOMPARE(contentsOf(file), QByteArray(after).replace("HASH", hash.toLatin1()));
    QVERIFY(accepts(UserDirectory(named), "osvan", QStringLiteral("clave nueva")));
    QCOMPARE(modeOf(file), 0600);
    // Nothing left beside it, no temporary file or lock; a link still links.
    QCOMPARE(entriesOf(m_folder->path()), entries);
    if (throughLink)
        QCOMPARE(QFileInfo(named).symLinkTarget(), file);
}

void TestPasswords::setPasswordLeavesTheFileAlone_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("folderLocked"); // nothing can be written beside the file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("a line the settings reader skips")
        << QByteArray("[network]\nport=5007\nbasura sin igual\n[users]\n") << false << 1
        << QString::fromUtf8("la línea 3 de");
    QTest::newRow("a group never closed, refused as every program refuses it")
        << QByteArray("[network]\nport=5007\n[users\n") << false << 2 << "no se entiende";
    QTest::newRow("a folder nothing can be written in")
        << QByteArray("# mía\n[network]\nport=5007\n") << true << 1
        << "no se puede escribir en la carpeta";
}

void TestPasswords::setPasswordLeavesTheFileAlone()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, folderLocked);
    QFETCH(int, status);
    QFETCH(QString, message);
    const QString file = createSettings(before);
    QVERIFY(QFile::setPermissions(
        file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QStringList entries = entriesOf(m_folder->path());
    std::unique_ptr<ReadOnlyPath> locked;
    if (folderLocked) {
        locked = std::make_unique<ReadOnlyPath>(m_folder->path());
        if (!locked->isReadOnly())
            LUM_SKIP_UNLESS_CI("this file system cannot make a folder read-only for root");
    }

    const Run run = setPassword(file, QStringLiteral("osvan"), "clave nueva\n");
    QCOMPARE(run.status, status);
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    if (status == 1)
        QVERIFY2(run.errors.contains(QStringLiteral("no se cambia nada")), qPrintable(run.errors));
    QCOMPARE(contentsOf(file), before);
    QCOMPARE(modeOf(file), 0644);
    QCOMPARE(entriesOf(m_folder->path()), entries);
    QVERIFY(accepts(UserDirectory(file), "osvan", ShippedPasswords[3])); // the old one still works
}

void TestPasswords::setPasswordMakesTheDefaultFile()
{
    // No settings file named, none yet, not even its folder.
    const QString home = m_folder->filePath(QStringLiteral("config"));
    const Run run = setPassword(QString(), QStringLiteral("dalumir"), "otra clave\n", true, home);
    QCOMPARE(run.status, 0);
    const QString file = home + QStringLiteral("/lum/lumstation.ini");
    QVERIFY2(run.errors.contains(file), qPrintable(run.errors));
    QVERIFY(accepts(UserDirectory(file), "dalumir", QStringLiteral("otra clave")));
    QCOMPARE(modeOf(file), 0600);
}

void TestPasswords::setPasswordRefuses_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown user") << "Tobiel" << QByteArray("clave\n")
                                  << QString::fromUtf8("«Tobiel» no es un usuario");
    QTest::newRow("greeting, not login")
        << "rinka" << QByteArray("clave\n") << QString::fromUtf8("«rinka» no es un usuario");
    QTest::newRow("empty password") << "tobiel" << QByteArray("\n") << "no puede estar vacía";
    QTest::newRow("no input at all") << "tobiel" << QByteArray() << "no se pudo leer";
    QTest::newRow("seven characters")
        << "tobiel" << QByteArray("casa123\n")
        << QString::fromUtf8("tiene 7 caracteres y necesita al menos 8");
    QTest::newRow("seven letters, two bytes each")
        << "tobiel" << QByteArray("ñññññññ\n") << QString::fromUtf8("tiene 7 caracteres");
    QTest::newRow("the factory password")
        << "osvan" << QByteArray("polvatin\n") << QString::fromUtf8("contraseña de fábrica");
}

void TestPasswords::setPasswordRefuses()
{
    QFETCH(QString, login);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    const QString settings = createSettings("[network]\nport=5007\n");
    const Run run = setPassword(settings, login, input);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.errors.startsWith(QStringLiteral("lumstation: ")) && run.errors.contains(message),
             qPrintable(run.errors));
    QFile file(settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[network]\nport=5007\n")); // untouched
}

void TestPasswords::setPasswordOnATerminalDoesNotEcho()
{
    // A terminal in its usual mode: lines, and echo on.
    int master = -1;
    int slave = -1;
    char name[256] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        ::close(slave);
    });
    QByteArray screen; // what the terminal shows
    const auto readScreen = [&] {
        char buffer[512];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            screen.append(buffer, n);
    };
    const auto type = [&](const QByteArray &line) {
        return ::write(master, line.constData(), size_t(line.size())) == line.size();
    };

    const QString settings = createSettings();
    QProcess station;
    station.setStandardInputFile(QString::fromLocal8Bit(name));
    station.start(QStringLiteral(LUMSTATION), {"--settings", settings, "--set-password", "osvan"});
    QVERIFY(station.waitForStarted(5000));
    QString asked;
    const auto waitFor = [&](const QString &prompt) {
        for (int i = 0; i < 100 && !asked.contains(prompt); ++i) {
            station.waitForReadyRead(50);
            asked += QString::fromLocal8Bit(station.readAllStandardError());
        }
        return asked.contains(prompt);
    };
    QVERIFY2(waitFor(QString::fromUtf8("Nueva contraseña de osvan: ")), qPrintable(asked));
    QVERIFY(type("secreto1\n"));
    QVERIFY2(waitFor(QString::fromUtf8("Repítala: ")), qPrintable(asked));
    QVERIFY(type("secreto1\n"));
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(station.exitCode(), 0);
    readScreen();
    QVERIFY2(!screen.contains("secreto"), screen.constData());
    QVERIFY(accepts(UserDirectory(settings), "osvan", QStringLiteral("secreto1")));

    // Asked twice on a terminal: two different answers change nothing.
    station.start(QStringLiteral(LUMSTATION), {"--settings", settings, "--set-password", "osvan"});
    QVERIFY(station.waitForStarted(5000));
    asked.clear();
    QVERIFY(waitFor(QString::fromUtf8("Nueva contraseña de osvan: ")));
    QVERIFY(type("secreto2\n"));
    QVERIFY(waitFor(QString::fromUtf8("Repítala: ")));
    QVERIFY(type("secreto3\n"));
    QVERIFY(station.waitForFinished(10000));
    QCOMPARE(station.exitCode(), 2);
    QVERIFY(accepts(UserDirectory(settings), "osvan", QStringLiteral("secreto1")));
    // The terminal has its echo back.
    readScreen();
    screen.clear();
    QVERIFY(type("visible\n"));
    QTest::qWait(100);
    readScreen();
    QVERIFY2(screen.contains("visible"), screen.constData());
}

void TestPasswords::hashesReadableByOthersAreReported_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reported");

    const QByteArray hashes
        = "[users]\nosvan=\"" + hashPassword(QStringLiteral("casa1")).toLatin1() + "\"\n";
    QTest::newRow("hashes, readable by all") << hashes << 0644 << true;
    QTest::newRow("hashes, readable by the group") << hashes << 0640 << true;
    QTest::newRow("hashes, owner only") << hashes << 0600 << false;
    QTest::newRow("no hashes, readable by all")
        << QByteArray("[network]\nport=5007\n") << 0644 << false;
}

// The station says once at start, naming the file and the chmod to run,
// and goes on with the file as it is.
void TestPasswords::hashesReadableByOthersAreReported()
{
    QFETCH(QByteArray, settings);
    QFETCH(int, mode);
    QFETCH(bool, reported);
    const QString file = createSettings(settings);
    QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(mode)) == 0);

    const quint16 port = freeTcpPort(QHostAddress::LocalHost);
    QVERIFY(port != 0);
    QProcess station;
    station.setProcessEnvironment(noDisplayEnvironment(m_folder->path()));
    station.start(QStringLiteral(LUMSTATION),
                  {QStringLiteral("--headless"), QStringLiteral("--settings"), file,
                   QStringLiteral("--port"), QString::number(port), QStringLiteral("--serial-port"),
                   m_folder->filePath(QStringLiteral("none"))});
    QVERIFY(station.waitForStarted(5000));
    QByteArray errors;
    // The factory-password line comes last at start.
    QVERIFY(QTest::qWaitFor(
        [&] {
            errors += station.readAllStandardError();
            return errors.contains("--set-password NOMBRE");
        },
        10000));
    ::kill(pid_t(station.processId()), SIGTERM);
    QVERIFY(station.waitForFinished(5000));
    errors += station.readAllStandardError();
    QCOMPARE(station.exitCode(), 0);
    // One line names every user still on the factory password.
    QCOMPARE(errors.count(QString::fromUtf8("contraseña de fábrica").toUtf8()), 1);

    const QByteArray fix = "chmod 600 " + QFile::encodeName(file); // a plain path, unquoted
    QCOMPARE(errors.count(fix), reported ? 1 : 0);
    if (reported)
        QVERIFY2(errors.contains("lo pueden leer otros usuarios"), errors.constData());
    QCOMPARE(modeOf(file), mode); // used as it is, not changed behind the user's back
}

QTEST_GUILESS_MAIN(TestPasswords)
#include "tst_passwords.moc"
