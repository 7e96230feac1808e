// A stand-alone fake of OpenAI's sign-in service, for a person's run of
// signing in with ChatGPT by a code through our bot helper:
//   nemba_fake_openai_auth <port-file> <client-id> [--pending <polls>] [--interval <seconds>]
// Listens on 127.0.0.1 (an ephemeral port, written to <port-file> once it
// listens) and answers as FakeOpenAIAuth does: the code, "not yet" for the
// first <polls> questions (3 unless given, one every <seconds>, 1 unless
// given), then the approval and the account's tokens.

#include "FakeOpenAIAuth.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() < 2) {
        std::fputs("usage: nemba_fake_openai_auth <port-file> <client-id> [--pending <polls>] [--interval <seconds>]\n",
                   stderr);
        return 2;
    }
    nemba::test::FakeHttpServer server;
    nemba::test::FakeOpenAIAuth auth(server, arguments.at(1));
    auth.pendingPolls = 3;
    auth.interval = QStringLiteral("1");
    for (qsizetype i = 2; i + 1 < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--pending"))
            auth.pendingPolls = arguments.at(i + 1).toInt();
        else if (arguments.at(i) == QLatin1String("--interval"))
            auth.interval = arguments.at(i + 1);
    }
    QFile portFile(arguments.at(0));
    if (!portFile.open(QIODevice::WriteOnly))
        return 1;
    portFile.write(QByteArray::number(server.port()));
    portFile.close();
    return application.exec();
}
