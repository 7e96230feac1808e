// A phone for the person's test of the Devices pane: reads a pairing code,
// dials the gateway in it with the scripted test device as "Test Phone",
// asks until it is admitted, then stays connected until the gateway closes
// the connection. Prints each step on its own line.
//
//   nemba_try_phone PAIRING-CODE [HOLD-FILE]
//
// While HOLD-FILE exists the phone asks no more (it prints "holding" once and
// its connection stays alive): a test can then look at the computer between
// an approval and the phone's next request.

#include "EndpointTicket.h"
#include "GatewayAdmissionStatus.h"
#include "GatewayRequestType.h"
#include "OvriError.h"
#include "SendStream.h"
#include "PairingCode.h"
#include "TestDevice.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>

namespace {

using namespace nemba;

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<int> pair(QString codeText, QString holdFile)
{
    const PairingCode code = PairingCode::parse(codeText);
    const ovri::EndpointAddr gateway = ovri::EndpointTicket::from_string(code.ticket).endpoint_addr();
    test::TestDevice device;
    co_await device.connect(gateway);
    say(QStringLiteral("dialled"));
    const QByteArray proof = device.proofFor(code.secret, gateway.id().to_bytes());
    const QByteArray descriptor(R"({"name":"Test Phone","family":"iPhone"})");
    bool first = true;
    // Asks every second until the person approves or denies it.
    for (int attempt = 0; attempt < 300; ++attempt) {
        // Named before the await: GCC 12 destroys a temporary built inside a
        // co_await expression twice (here the descriptor, a shared buffer).
        const auto type = first ? GatewayRequestType::listAgentsWithDevice : GatewayRequestType::listAgentsWithStatus;
        std::optional<QByteArray> reported;
        if (first)
            reported = descriptor;
        QByteArray header = test::TestDevice::header(proof, std::uint8_t(type), reported);
        // The gateway stops reading once it has the header, so the finish may
        // come too late for it: the answer is read all the same.
        const std::shared_ptr<ovri::BiStream> stream = co_await device.open(std::move(header), false);
        const std::shared_ptr<ovri::SendStream> send = stream->send();
        try {
            co_await send->finish();
        } catch (const ovri::OvriError &) {
        }
        const test::StreamAnswer answer = co_await test::TestDevice::readAnswer(stream);
        first = false;
        const int status = answer.bytes.isEmpty() ? -1 : std::uint8_t(answer.bytes.at(0));
        if (status == int(GatewayAdmissionStatus::admitted)) {
            say(QStringLiteral("admitted"));
            const QString reason = co_await device.closed();
            say(QStringLiteral("closed: ") + reason);
            co_return 0;
        }
        if (status != int(GatewayAdmissionStatus::pendingApproval)) {
            say(QStringLiteral("refused: %1").arg(status));
            co_return 1;
        }
        say(QStringLiteral("waiting"));
        co_await QCoro::sleepFor(std::chrono::seconds(1));
        bool holding = false;
        while (!holdFile.isEmpty() && QFileInfo::exists(holdFile)) {
            if (!holding)
                say(QStringLiteral("holding"));
            holding = true;
            co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        }
    }
    co_return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        say(QStringLiteral("usage: nemba_try_phone PAIRING-CODE [HOLD-FILE]"));
        return 2;
    }
    const QString code = QString::fromUtf8(argv[1]).trimmed();
    const QString holdFile = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    QTimer::singleShot(0, &app, [code, holdFile] {
        auto run = [](QString text, QString hold) -> QCoro::Task<> {
            int status = 1;
            try {
                status = co_await pair(std::move(text), std::move(hold));
            } catch (const std::exception &error) {
                say(QStringLiteral("failed: ") + QString::fromUtf8(error.what()));
            }
            QCoreApplication::exit(status);
        };
        run(code, holdFile);
    });
    return app.exec();
}
