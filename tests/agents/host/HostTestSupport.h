#pragma once

#include "NembaResponsesService.h"
#include "ScriptedBackend.h"
#include "TestSupport.h"

#include "ResponsesTransportError.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/time/ManualClock.h"

#include <QImage>
#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// The outcome of a task that runs while the test goes on.
template<typename T>
struct Collected
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template<typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<Collected<T>> collected)
{
    try {
        collected->value = co_await std::move(task);
    } catch (...) {
        collected->error = std::current_exception();
    }
    collected->done = true;
}

template<typename T>
std::shared_ptr<Collected<T>> collect(QCoro::Task<T> task)
{
    auto collected = std::make_shared<Collected<T>>();
    collectInto(std::move(task), collected);
    return collected;
}

// The outcome of a task, once it has settled.
template<typename T>
std::shared_ptr<Collected<T>> settled(QCoro::Task<T> task)
{
    auto collected = collect(std::move(task));
    EXPECT_TRUE(waitUntil([&] { return collected->done; }));
    return collected;
}

// A task without a result as one that gives true when it succeeds.
inline QCoro::Task<bool> succeeded(QCoro::Task<> task)
{
    co_await std::move(task);
    co_return true;
}

// "<code> / <message>" of a failure, "CancellationError", or "(none)".
inline QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("(none)");
    try {
        std::rethrow_exception(error);
    } catch (const ResponsesTransportError &failure) {
        return failure.code() + QStringLiteral(" / ") + failure.message();
    } catch (const CancellationError &) {
        return QStringLiteral("CancellationError");
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    }
}

// A service over a temporary inbox whose agents are scripted back ends, one
// made per build and counted; a build can be held at a gate or made to fail.
class HostFixture : public ::testing::Test
{
protected:
    HostFixture()
        : service(GatewayInbox(folder.path() + QStringLiteral("/Inbox")), buildFunction(), clock)
    {
    }

    NembaResponsesService::BuildBackend buildFunction()
    {
        return [this](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
            ++builds;
            lifecycle->append(QStringLiteral("build %1").arg(builds));
            const int number = builds;
            if (buildGate) {
                const AsyncResult<void> gate = *buildGate;
                co_await gate;
            }
            if (buildError)
                std::rethrow_exception(buildError);
            auto backend = std::make_shared<ScriptedBackend>(
                BackendID::managed(QStringLiteral("local"), agentID),
                BackendDescriptor{BackendKind::hermes(), QStringLiteral("Agent %1").arg(number), QString()});
            backend->lifecycle = lifecycle;
            if (prepare)
                prepare(*backend);
            made.append(backend);
            co_return backend;
        };
    }

    static ResponseCreate request(const QString &text, const QString &model = QStringLiteral("gpt-large"))
    {
        ResponseCreate create;
        create.model = model;
        create.input = {ResponseInputItem::userMessage(text, {})};
        return create;
    }

    // Starts createResponse, collecting its events; the outcome lands in the returned record.
    struct Call
    {
        QList<ResponseStreamEvent> events;
        std::optional<OpenResponse> response;
        std::exception_ptr error;
        bool done = false;
        CancellationToken token = CancellationToken::create();
    };

    std::shared_ptr<Call> start(ResponseCreate create, const QString &key = QStringLiteral("key-1"),
                                const QString &session = QStringLiteral("session-1"),
                                const QString &agent = QStringLiteral("agent"),
                                const QString &owner = QStringLiteral("local"))
    {
        auto call = std::make_shared<Call>();
        runDetachedCall(service, std::move(create), session, key, agent, owner, call);
        return call;
    }

    static QCoro::Task<> runDetachedCall(NembaResponsesService &service, ResponseCreate create, QString session,
                                         QString key, QString agent, QString owner, std::shared_ptr<Call> call)
    {
        // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
        ResponseEventHandler collect = [call](ResponseStreamEvent event) -> QCoro::Task<> {
            call->events.append(std::move(event));
            co_return;
        };
        try {
            QCoro::Task<OpenResponse> creating = service.createResponse(std::move(create), session, key, agent, owner,
                                                                        std::move(collect), call->token);
            call->response = co_await std::move(creating);
        } catch (...) {
            call->error = std::current_exception();
        }
        call->done = true;
    }

    static void waitFor(const std::shared_ptr<Call> &call)
    {
        ASSERT_TRUE(waitUntil([&] { return call->done; }));
    }

    static QByteArray png(int width, int height)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }

    std::shared_ptr<ScriptedBackend> backend(int index = 0) const { return made.value(index); }

    QTemporaryDir folder;
    ManualClock clock;
    int builds = 0;
    std::optional<AsyncResult<void>> buildGate;
    std::exception_ptr buildError;
    std::function<void(ScriptedBackend &)> prepare;
    QList<std::shared_ptr<ScriptedBackend>> made;
    std::shared_ptr<QStringList> lifecycle = std::make_shared<QStringList>();
    NembaResponsesService service;
};

} // namespace nemba::test
