/*
 * Gives settings tests a chat coordinator that logs calls as text, a ticket for building pairing
 * codes, and a builder for direct bots with a label. The log keeps call order, so a test can
 * compare whole sequences.
 */
#pragma once

#include "RegistryTestSupport.h"

#include "Bot.h"
#include "ChatSceneCoordinating.h"

#include "foundation/async/AsyncResult.h"

#include <QSet>
#include <QStringList>

namespace nemba::test {

// Records what the main window's root asks of the chat coordinator.
class FakeSceneCoordinator final : public ChatSceneCoordinating
{
public:
    QStringList log;
    QSet<QUuid> activeScenes;
    // Left unset, a background refresh completes at once. When set, the refresh stays pending
    // until the test resolves it.
    std::optional<AsyncResult<void>> refreshGate;

    // Releases a refresh that is still waiting, so its coroutine is not left suspended when the
    // test ends.
    ~FakeSceneCoordinator() override
    {
        if (refreshGate)
            refreshGate->resolve();
    }

    bool sceneBecameActive(const QUuid &scene) override
    {
        activeScenes.insert(scene);
        log.append(QStringLiteral("sceneBecameActive"));
        // True when the set holds exactly one scene: the first scene gives true, a second gives
        // false. Adding the only scene again gives true again, since a set ignores duplicates.
        return activeScenes.size() == 1;
    }
    // Leaves no log entry; its effect shows through hasActiveScenes.
    void removeActiveScene(const QUuid &scene) override { activeScenes.remove(scene); }
    bool hasActiveScenes() const override { return !activeScenes.isEmpty(); }
    void setSceneActive(bool active) override { log.append(QStringLiteral("isSceneActive %1").arg(active)); }
    void enterBackground() override { log.append(QStringLiteral("enterBackground")); }
    void persistNow() override { log.append(QStringLiteral("persistNow")); }
    void prewarmAgents() override { log.append(QStringLiteral("prewarmAgents")); }
    QCoro::Task<> refreshFromBackground() override
    {
        log.append(QStringLiteral("refreshFromBackground"));
        if (refreshGate)
            return refreshGate->task();
        return done();
    }
    void showBot(const Bot &bot) override { log.append(QStringLiteral("showBot ") + bot.id().rawValue); }
    void showRoutines(const std::optional<BackendID> &focus) override
    {
        log.append(QStringLiteral("showRoutines ") + (focus ? focus->rawValue : QStringLiteral("all")));
    }

private:
    // The co_return makes this a coroutine, which gives a task that has nothing to wait for.
    static QCoro::Task<> done() { co_return; }
};

// A real peer ticket, for pairing codes that must read as codes.
inline const QString sampleTicket = QStringLiteral(
    "endpointadlvvgabqkyqvn6vjp7nhslea45a5yls6pnkmizfv4bbu2hxa5iruayaczuhi5dqom5c6l3smvwgc6jomv4gc3lqnrss6aiabiaaaaifaeambkaaalmdm");

inline BackendConfiguration labelledDirectBot(const QString &id, const QString &endpoint,
                                              const std::optional<QString> &label, const QString &name = QStringLiteral("Web"))
{
    return BackendConfiguration::direct(BackendID{id}, BackendKind::responses(), name, QStringLiteral("ns"),
                                        QStringLiteral("s"), endpoint, label);
}

} // namespace nemba::test
