#pragma once

#include "CronJobOriginStore.h"
#include "FakeHermesGateway.h"
#include "HermesSinkTestSupport.h"
#include "HermesTUIBackend.h"

#include "foundation/async/Cancellation.h"
#include "foundation/system/NembaError.h"
#include "platform/UserDefaults.h"

#include <memory>

namespace nemba::test {

inline const QJsonObject gatewayReady = hermesAction("gateway.ready");
inline const QString modelSeparator = QString(QChar(0x1F));

// A Hermes back end over the fake gateway, with its own origin store and
// the fixed clock of the sink tests.
class BackendHarness : public FakeGateway
{
public:
    explicit BackendHarness(const QJsonObject &scenario, QStringList mediaFolders = {},
                            CarrierClock carrierClock = CarrierClock::system)
        : FakeGateway(scenario, carrierClock)
        , defaults(UserDefaults::inMemory())
        , origins(*defaults)
        , backend(std::make_shared<HermesTUIBackend>(
              BackendID{QStringLiteral("managed.local.hermes")},
              BackendDescriptor{BackendKind::hermes(), QStringLiteral("Hermes Desk"), QString()}, connection,
              std::move(mediaFolders), origins, [] { return fixedNow(); }))
    {
    }
    ~BackendHarness() override { backend.reset(); }

    std::unique_ptr<UserDefaults> defaults;
    CronJobOriginStore origins;
    std::shared_ptr<HermesTUIBackend> backend;
};

// Collects a turn's updates as transcript lines.
struct UpdateLog
{
    [[nodiscard]] BackendUpdateSink sink()
    {
        return [lines = lines](BackendUpdate update) -> QCoro::Task<> {
            if (std::optional<QString> line = describeUpdate(update))
                lines->append(*line);
            co_return;
        };
    }
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
};

// The sentence of a failure; empty when there was none.
inline QString sentenceOf(const std::exception_ptr &error)
{
    return error ? describeError(error) : QString();
}

inline bool isCancellationFailure(const std::exception_ptr &error)
{
    return error && isCancellation(error);
}

// A text-only input.
inline BackendInput textInput(const char *text)
{
    BackendInput input;
    input.text = QString::fromUtf8(text);
    return input;
}

} // namespace nemba::test
