// A phone for the person's test of the Devices pane: reads a pairing code,
// dials the gateway in it with the scripted test device as "Test Phone",
// asks until it is admitted, then stays connected until the gateway closes
// the connection. Prints each step on its own line.

#include "EndpointTicket.h"
#include "GatewayAdmissionStatus.h"
#include "GatewayRequestType.h"
#include "PairingCode.h"
#include "TestDevice.h"

#include <QCoreApplication>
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

QCoro::Task<int> pair(QString codeText)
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
        const test::StreamAnswer answer = co_await device.request(std::move(header));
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
    }
    co_return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        say(QStringLiteral("usage: nemba_try_phone PAIRING-CODE"));
        return 2;
    }
    const QString code = QString::fromUtf8(argv[1]).trimmed();
    QTimer::singleShot(0, &app, [code] {
        auto run = [](QString text) -> QCoro::Task<> {
            int status = 1;
            try {
                status = co_await pair(std::move(text));
            } catch (const std::exception &error) {
                say(QStringLiteral("failed: ") + QString::fromUtf8(error.what()));
            }
            QCoreApplication::exit(status);
        };
        run(code);
    });
    return app.exec();
}
