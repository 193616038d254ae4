#include "ways_in.h"

#include "station_core.h"
#include "web_remote.h"

QString checkWaysIn(const ProgramOptions &options)
{
    QString error;
    WebRemote::loadTls(options.webCertificate, options.webKey, error);
    return error;
}

void openWaysIn(StationCore &core)
{
    const ProgramOptions &options = core.options();
    if (options.webPort != 0) {
        QString error; // checked at start already
        new WebRemote(core, WebRemote::loadTls(options.webCertificate, options.webKey, error));
    }
}
