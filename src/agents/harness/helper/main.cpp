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
    const QStringList given = application.arguments().mid(1);
    if (given.value(0) == QLatin1String("provider") && given.value(1) == QLatin1String("login")) {
        // The app shows this line where the sign-in's code would be.
        std::fputs("Signing in with ChatGPT is not available in this version of Nemba. Use an OpenAI API key instead.\n",
                   stderr);
        return 1;
    }
    QString problem;
    std::optional<nemba::agent::HelperArguments> arguments =
        nemba::agent::HelperArguments::parse(given, problem);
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
