#pragma once

// Header-only: it builds on the Responses peer-stream interface, which this
// folder's library does not link; the test executables that use it do.

#include "peer/JSONFraming.h"
#include "peer/RemoteStream.h"
#include "peer/ResponsesStreamOpening.h"
#include "peer/StreamReader.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nemba::test {

// A peer reset the stream's sending side.
class StreamResetError final : public NembaError
{
public:
    [[nodiscard]] QString description() const override { return QStringLiteral("The peer reset the stream."); }
};

// One direction of a duplex stream: what one end wrote and the other has not read.
struct InMemoryPipe
{
    QByteArray bytes;
    bool finished = false;
    bool reset = false;
    std::optional<AsyncResult<void>> waiter;

    void wake()
    {
        if (waiter) {
            waiter->resolve();
            waiter.reset();
        }
    }
};

// One end of an in-memory duplex stream. A read hands out at most the size
// asked for; `finish` ends the peer's reads once it has read everything. What
// the end was asked to do is recorded, and failures can be injected.
class InMemoryStreamEnd final : public RemoteStream
{
public:
    InMemoryStreamEnd(std::shared_ptr<InMemoryPipe> out, std::shared_ptr<InMemoryPipe> in)
        : m_out(std::move(out))
        , m_in(std::move(in))
    {
    }

    // --- Injected failures -------------------------------------------------
    std::exception_ptr writeFailure;
    // Writes after this many succeed fail with writeFailure; every write when unset.
    std::optional<int> failWritesAfter;
    std::exception_ptr readFailure;
    std::exception_ptr finishFailure;
    // cancel() swallows these: a reset or a stop that fails is still recorded.
    bool resetFails = false;
    bool stopFails = false;
    // Writes after the first `keptWrites` are counted and then dropped, so
    // large transfers cost no memory.
    std::optional<int> keptWrites;

    // --- Records -------------------------------------------------------------
    QList<qint64> writeSizes;
    qint64 largestReadAsked = 0;
    bool finishCalled = false;
    bool resetCalled = false;
    bool stopCalled = false;

    QCoro::Task<> write(QByteArray data, CancellationToken token = {}) override
    {
        token.throwIfCancelled();
        if (writeFailure && (!failWritesAfter || writeSizes.size() >= *failWritesAfter))
            std::rethrow_exception(writeFailure);
        if (m_out->reset)
            throw StreamResetError();
        writeSizes.append(data.size());
        if (!keptWrites || writeSizes.size() <= *keptWrites)
            m_out->bytes.append(data);
        m_out->wake();
        co_return;
    }

    QCoro::Task<> finish() override
    {
        finishCalled = true;
        if (finishFailure)
            std::rethrow_exception(finishFailure);
        m_out->finished = true;
        m_out->wake();
        co_return;
    }

    QCoro::Task<QByteArray> read(qint64 maxLength, CancellationToken token = {}) override
    {
        largestReadAsked = std::max(largestReadAsked, maxLength);
        while (true) {
            token.throwIfCancelled();
            if (readFailure)
                std::rethrow_exception(readFailure);
            if (!m_in->bytes.isEmpty()) {
                const qint64 size = std::min<qint64>(maxLength, m_in->bytes.size());
                QByteArray chunk = m_in->bytes.left(size);
                m_in->bytes.remove(0, size);
                co_return chunk;
            }
            if (m_in->reset)
                throw StreamResetError();
            if (m_in->finished || stopCalled)
                co_return QByteArray();
            AsyncResult<void> arrived;
            m_in->waiter = arrived;
            {
                const auto registration = token.onCancel([arrived] { arrived.resolve(); });
                co_await arrived;
            }
        }
    }

    QCoro::Task<> cancel() override
    {
        resetCalled = true;
        if (!resetFails) {
            m_out->reset = true;
            m_out->wake();
        }
        stopCalled = true;
        if (!stopFails) {
            m_in->bytes.clear();
            m_in->wake();
        }
        co_return;
    }

    // Both cancel steps happened.
    [[nodiscard]] bool wasClosed() const { return resetCalled && stopCalled; }
    // Bytes the other end wrote that this end has not read yet.
    [[nodiscard]] qsizetype unread() const { return m_in->bytes.size(); }

private:
    std::shared_ptr<InMemoryPipe> m_out;
    std::shared_ptr<InMemoryPipe> m_in;
};

// Two connected ends: what one writes, the other reads.
struct InMemoryDuplexStream
{
    std::shared_ptr<InMemoryStreamEnd> client;
    std::shared_ptr<InMemoryStreamEnd> gateway;

    [[nodiscard]] static InMemoryDuplexStream make()
    {
        auto toGateway = std::make_shared<InMemoryPipe>();
        auto toClient = std::make_shared<InMemoryPipe>();
        return {std::make_shared<InMemoryStreamEnd>(toGateway, toClient),
                std::make_shared<InMemoryStreamEnd>(toClient, toGateway)};
    }
};

// The far end of a relayed operation, as a gateway drives it.
class GatewayEnd
{
public:
    explicit GatewayEnd(std::shared_ptr<InMemoryStreamEnd> end)
        : m_end(end)
        , m_reader(std::move(end))
    {
    }

    [[nodiscard]] InMemoryStreamEnd &end() { return *m_end; }
    [[nodiscard]] StreamReader &reader() { return m_reader; }

    QCoro::Task<ResponsesOperationHeader> readHeader()
    {
        const QByteArray body = co_await JSONFraming::readFrameBody(m_reader, JSONFraming::operationLimit);
        const JsonDateScope dates(JsonDateCoding::secondsSinceReferenceDate);
        co_return decodeJson<ResponsesOperationHeader>(body);
    }
    // Everything the client sends until it finishes.
    QCoro::Task<QByteArray> readToEnd()
    {
        QByteArray all = m_reader.take(m_reader.buffered());
        while (true) {
            const QByteArray chunk = co_await m_end->read(StreamReader::chunkSize);
            if (chunk.isEmpty())
                co_return all;
            all.append(chunk);
        }
    }
    QCoro::Task<> reply(ResponsesOperationReply reply)
    {
        QByteArray frame = JSONFraming::encodeReply(reply);
        co_await m_end->write(std::move(frame));
    }
    QCoro::Task<> writeRaw(QByteArray bytes) { co_await m_end->write(std::move(bytes)); }
    QCoro::Task<> finish() { co_await m_end->finish(); }

private:
    std::shared_ptr<InMemoryStreamEnd> m_end;
    StreamReader m_reader;
};

// A paired computer's gateway in memory: every stream it opens runs `script`
// at the far end. Records the agent each stream names and the client ends.
class ScriptedResponsesGateway final : public ResponsesStreamOpening
{
public:
    using Script = std::function<QCoro::Task<>(std::shared_ptr<GatewayEnd>)>;

    Script script;
    std::exception_ptr openFailure;
    // Applied to each new client end before the operation uses it.
    std::function<void(InMemoryStreamEnd &)> prepareClient;
    QStringList agentIDs;
    QList<std::shared_ptr<InMemoryStreamEnd>> clients;
    QList<std::shared_ptr<GatewayEnd>> gateways;

    QCoro::Task<std::shared_ptr<RemoteStream>> openResponsesStream(QString agentID, CancellationToken token) override
    {
        token.throwIfCancelled();
        agentIDs.append(agentID);
        if (openFailure)
            std::rethrow_exception(openFailure);
        InMemoryDuplexStream duplex = InMemoryDuplexStream::make();
        if (prepareClient)
            prepareClient(*duplex.client);
        clients.append(duplex.client);
        auto gateway = std::make_shared<GatewayEnd>(duplex.gateway);
        gateways.append(gateway);
        if (script)
            run(script, gateway);
        co_return std::shared_ptr<RemoteStream>(duplex.client);
    }

private:
    // Runs on its own; a script that fails because the client went away ends quietly.
    static QCoro::Task<> run(Script script, std::shared_ptr<GatewayEnd> gateway)
    {
        try {
            co_await script(gateway);
        } catch (const std::exception &) {
        }
    }
};

} // namespace nemba::test
