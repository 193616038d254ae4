// The users' passwords: hashes, the check, damaged entries, and
// lumstation --set-password on a pipe and on a terminal.
#include "password_hash.h"
#include "users.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pty.h>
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

Run setPassword(const QString &settings, const QString &login, const QByteArray &input,
                bool closeInput = true)
{
    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    station.setProcessEnvironment(environment);
    station.start(
        QStringLiteral(LUMSTATION),
        {QStringLiteral("--settings"), settings, QStringLiteral("--set-password"), login});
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
    void setPasswordRefuses_data();
    void setPasswordRefuses();
    void setPasswordOnATerminalDoesNotEcho();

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
    // Unquoted, as the README shows it, base64's '=' and '/' and all.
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
    QCOMPARE(setPassword(settings, QStringLiteral("quiloma"), "otra").status, 0);
    QVERIFY(accepts(UserDirectory(settings), "quiloma", QStringLiteral("otra")));
    QVERIFY(!accepts(UserDirectory(settings), "quiloma", QStringLiteral("nueva clave")));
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

QTEST_GUILESS_MAIN(TestPasswords)
#include "tst_passwords.moc"
