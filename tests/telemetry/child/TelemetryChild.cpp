// A process that starts telemetry the way the application does, over a state
// folder and a collector given on its command line, then either dies of
// SIGSEGV or quits cleanly once what it sent has left:
//   nemba_telemetry_child crash|quit STATE_FOLDER COLLECTOR_URL
// It prints "enabled=<0|1> started=<0|1>" first.
#include "HttpTelemetrySink.h"
#include "Telemetry.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>

using namespace nemba;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4)
        return 2;
    HttpTelemetrySink sink{QUrl(args[3])};
    CrashReportClient client(std::shared_ptr<TelemetrySink>(&sink, [](TelemetrySink *) {}));
    Telemetry::Environment environment;
    environment.enabled = Telemetry::isEnabled();
    environment.stateFolder = args[2];
    environment.installsFatalSignalHandlers = true;
    environment.gitSHA = QStringLiteral("9fc20ab4e1d2");
    const std::unique_ptr<TelemetryRun> run =
        Telemetry::start(client, TelemetryRole::macClient, QStringLiteral("install-child"), environment);
    std::printf("enabled=%d started=%d\n", int(environment.enabled), int(run != nullptr));
    std::fflush(stdout);

    // What the start sent leaves before anything else happens.
    const QDeadlineTimer deadline(std::chrono::minutes(2));
    while (sink.isBusy() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    LogForwarding::install({});

    if (args[1] == QLatin1String("crash"))
        std::raise(SIGSEGV);
    if (run)
        run->quitCleanly();
    return 0;
}
