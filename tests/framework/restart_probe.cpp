// Stands in for the program in the restart test: the first run calls CheckExit with the
// code and restart arguments from its environment; the run it starts writes down the
// arguments it got.

#include <QCoreApplication>
#include <QFile>

#include "framework/Application.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString out = qEnvironmentVariable("RESTART_PROBE_OUT");
    if (qEnvironmentVariableIsSet("RESTART_PROBE_CHILD")) {
        QFile file(out);
        if (!file.open(QIODevice::WriteOnly)) {
            return 1;
        }
        file.write(app.arguments().mid(1).join('\n').toUtf8());
        file.close();
        QFile done(out + ".done");
        return done.open(QIODevice::WriteOnly) ? 0 : 1;
    }
    qputenv("RESTART_PROBE_CHILD", "1");
    const QString with = qEnvironmentVariable("RESTART_PROBE_WITH");
    if (!with.isEmpty()) {
        gui::s_restartArguments = with.split(' ');
    }
    gui::CheckExit(qEnvironmentVariableIntValue("RESTART_PROBE_CODE"));
    return 0;
}
