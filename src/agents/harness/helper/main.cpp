// nemba-agent: the built-in bot's helper program, started by Nemba once for
// each built-in bot (see HelperProgram).
#include "HelperProgram.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // A client gone mid-write must not end the helper.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication application(argc, argv);
    QString problem;
    std::optional<nemba::agent::HelperArguments> arguments =
        nemba::agent::HelperArguments::parse(application.arguments().mid(1), problem);
    if (!arguments) {
        std::fprintf(stderr, "nemba-agent: %s\n", qPrintable(problem));
        return 2;
    }
    nemba::agent::HelperProgram program(std::move(*arguments));
    QObject::connect(&program, &nemba::agent::HelperProgram::ended, &application, &QCoreApplication::quit);
    if (!program.start())
        return 1;
    return application.exec();
}
