// A command's source in the system's own words: the history's "origen", the
// log's "[...]" and the metrics' way label, whatever language the screens use.
#include "station/core/command_source.h"

#include <QTest>

Q_DECLARE_METATYPE(WayIn)

class TestCommandSource : public QObject
{
    Q_OBJECT

private slots:
    void words_data();
    void words();
};

void TestCommandSource::words_data()
{
    QTest::addColumn<WayIn>("way");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("label");
    QTest::newRow("panel") << WayIn::Panel << ""
                           << "panel"
                           << "panel";
    QTest::newRow("client") << WayIn::Client << "127.0.0.1"
                            << "cliente 127.0.0.1"
                            << "cliente";
    QTest::newRow("web") << WayIn::Web << "tobiel"
                         << "web tobiel"
                         << "web";
    QTest::newRow("api") << WayIn::Api << "domótica"
                         << "api domótica"
                         << "api";
    QTest::newRow("mqtt") << WayIn::Mqtt << ""
                          << "mqtt"
                          << "mqtt";
    QTest::newRow("local") << WayIn::Local << ""
                           << "local"
                           << "local";
    QTest::newRow("schedule") << WayIn::Schedule << "luz del jardín"
                              << "horario luz del jardín"
                              << "horario";
    QTest::newRow("away") << WayIn::Away << ""
                          << "ausente"
                          << "ausente";
    QTest::newRow("start") << WayIn::Start << ""
                           << "arranque"
                           << "arranque";
}

void TestCommandSource::words()
{
    QFETCH(WayIn, way);
    QFETCH(QString, detail);
    QFETCH(QString, text);
    QFETCH(QString, label);
    const CommandSource source{way, detail};
    QCOMPARE(source.text(), text);
    QCOMPARE(wayWord(way).toString(), label);
}

QTEST_GUILESS_MAIN(TestCommandSource)
#include "tst_command_source.moc"
