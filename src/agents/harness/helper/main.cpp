// nemba-agent: the built-in bot's helper program, started by Nemba once for
// each built-in bot (see HelperProgram), and by the provider settings as
//   nemba-agent provider login --provider openai-codex --device-code
// to sign in with ChatGPT (see ChatGPTSignIn).
#include "ChatGPTSignIn.h"
#include "HelperProgram.h"
#include "HostTools.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

// The sign-in's lines for the app: the code to show, then the credential;
// or one sentence on standard error and status 1. Nothing else is printed:
// the tokens go to the app alone.
int signIn(QCoreApplication &application)
{
    nemba::agent::ChatGPTSignIn signIn(nemba::agent::ChatGPTAuthService::fromEnvironment());
    QObject::connect(&signIn, &nemba::agent::ChatGPTSignIn::codeReady, [](const QString &code, const QUrl &page) {
        nemba::agent::HostTools::writeLine(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("provider.login")},
                        {QStringLiteral("event"), QJsonObject{{QStringLiteral("type"), QStringLiteral("device_code")},
                                                              {QStringLiteral("userCode"), code},
                                                              {QStringLiteral("verificationUri"),
                                                               page.toString(QUrl::FullyEncoded)}}}});
    });
    QObject::connect(&signIn, &nemba::agent::ChatGPTSignIn::signedIn,
                     [&application](const nemba::ChatGPTCredential &credential) {
                         nemba::agent::HostTools::writeLine(
                             QJsonObject{{QStringLiteral("type"), QStringLiteral("provider.credential")},
                                         {QStringLiteral("credential"), credential.toJson()}});
                         application.exit(0);
                     });
    QObject::connect(&signIn, &nemba::agent::ChatGPTSignIn::failed, [&application](const QString &sentence) {
        std::fprintf(stderr, "%s\n", qPrintable(sentence));
        application.exit(1);
    });
    signIn.start();
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    // A client gone mid-write must not end the helper.
    std::signal(SIGPIPE, SIG_IGN);
    // Qt's own event loop rather than GLib's: GLib wakes its loop each time a
    // descriptor is watched or let go, which a stream's reads do every 16 ms.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    const QStringList given = application.arguments().mid(1);
    if (given.value(0) == QLatin1String("provider") && given.value(1) == QLatin1String("login")) {
        if (given.mid(2)
            != QStringList{QStringLiteral("--provider"), QStringLiteral("openai-codex"), QStringLiteral("--device-code")}) {
            std::fputs("usage: nemba-agent provider login --provider openai-codex --device-code\n", stderr);
            return 2;
        }
        return signIn(application);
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
