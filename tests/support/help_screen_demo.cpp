// Shows one help screen in a real window, for looking at it:
//   help_screen_demo [station|remote]
#include "help/help_screen.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const bool remote = app.arguments().value(1) == QLatin1String("remote");
    HelpScreen screen(remote ? HelpScreenVariant::remote() : HelpScreenVariant::station());
    screen.show();
    return app.exec();
}
