#pragma once

#include "BackendInteraction.h"
#include "foundation/async/AsyncResult.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace nemba::test {

class FakeHttpServer;
class ScriptedResponsesGateway;

// The far end of a managed bot: a scripted gateway that streams one turn with
// tools, reasoning, a two-question request and, once that is answered, an
// approval; it completes after the approval's answer. It answers the pending
// list from what is still open and prints each answer it receives.
class ManagedGateway
{
public:
    ManagedGateway();
    ~ManagedGateway();
    ManagedGateway(const ManagedGateway &) = delete;
    ManagedGateway &operator=(const ManagedGateway &) = delete;

    [[nodiscard]] std::shared_ptr<ScriptedResponsesGateway> streams() const { return m_streams; }

private:
    struct State
    {
        QHash<QString, BackendInteraction> pending;
        QHash<QString, AsyncResult<void>> answered;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::shared_ptr<ScriptedResponsesGateway> m_streams;
};

// A direct bot at an HTTPS endpoint in this process. Each reply streams its
// first events and then stays open until release(); the first asks for
// approval, the ones after it ask a question. Every request is printed.
class DirectPeer
{
public:
    DirectPeer();
    ~DirectPeer();
    DirectPeer(const DirectPeer &) = delete;
    DirectPeer &operator=(const DirectPeer &) = delete;

    [[nodiscard]] QString url() const;
    // Sends the rest of the reply that is open, if one is.
    void release();

private:
    std::unique_ptr<FakeHttpServer> m_server;
    int m_replies = 0;
    std::function<void()> m_held;
};

} // namespace nemba::test
