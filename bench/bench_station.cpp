// How much the hot paths cost: a room check box's handler (plan colour and
// picture) and the recognition of a command text. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/bench/bench_station
#include "shared/core/rooms.h"
#include "station/panel/control_panel.h"

#include <QCheckBox>
#include <QTest>

class BenchStation : public QObject
{
    Q_OBJECT

private slots:
    void roomBoxHandler()
    {
        ControlPanel panel(std::make_unique<StationCore>(StationOptions{}));
        QCheckBox *box = panel.roomBox(RoomId::cuarto1);
        QBENCHMARK
        {
            box->setChecked(!box->isChecked());
        }
    }

    void panelCreation()
    {
        QBENCHMARK
        {
            ControlPanel panel(std::make_unique<StationCore>(StationOptions{}));
        }
    }

    void parseLightCommand_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("room code") << QStringLiteral("c1");
        QTest::newRow("last off code") << QStringLiteral("as");
        QTest::newRow("unrecognized") << QStringLiteral("hola, casa");
    }

    void parseLightCommand()
    {
        QFETCH(QString, text);
        LightCommand command;
        QBENCHMARK
        {
            command = ParseLightCommand(text);
        }
        Q_UNUSED(command);
    }
};

QTEST_MAIN(BenchStation)
#include "bench_station.moc"
