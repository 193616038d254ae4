// The reference for the programs' memory and idle figures: the smallest Qt
// window program there is, one label in one window.
#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("bare"));
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(320, 240);
    window.show();
    return app.exec();
}
