#pragma once

#include "GatewaySide.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/time/Clock.h"
#include "services/ProcessTree.h"

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace nemba {

class GatewayAgentStore;
class HostLocating;
class NembaProviderStore;
struct GatewayAgent;

// Runs one bot helper process per built-in agent of the roster: launches it
// with its identity, state folder, key and provider settings, publishes its
// loopback address once it says it is ready, answers the host tools it asks
// for on its standard streams, and restarts it with a back-off when it ends.
// Lives on the main thread.
class HarnessController final : public QObject, public HelperProcesses
{
    Q_OBJECT

public:
    struct Options
    {
        // "NEMBA_APP_VERSION".
        QString appVersion;
        // The helper to run; none when it is missing. Default: executableURL().
        std::function<std::optional<QString>()> executable;
        // What every helper's environment starts from (never a copy of ours:
        // it would hand our secrets on). Default: helperBaseEnvironment().
        std::optional<QMap<QString, QString>> baseEnvironment;
        Clock *clock = nullptr;
        // Null: the system's positioning, made on first use.
        HostLocating *location = nullptr;
        // How long a helper told to terminate has before its group is killed.
        std::chrono::milliseconds killDelay = std::chrono::seconds(2);
    };

    // The line, in bytes, past which helper output is dropped unread.
    static constexpr qsizetype lineLimit = 1024 * 1024;
    static constexpr int protocolVersion = 4;

    HarnessController(GatewayAgentStore &store, NembaProviderStore &providers, Options options,
                      QObject *parent = nullptr);
    ~HarnessController() override;

    // "NEMBA_HARNESS_EXECUTABLE" when it names an executable file, else
    // "nemba-agent" in the package's private folder (../lib/nemba beside the
    // application's folder) when that is executable; none otherwise.
    [[nodiscard]] static std::optional<QString> executableURL();
    // The child base environment, and the helper's own settings of where
    // OpenAI's sign-in and ChatGPT services are when this app was given them
    // (NEMBA_CHATGPT_AUTH_URL, NEMBA_CHATGPT_CLIENT_ID, NEMBA_CHATGPT_API_URL):
    // a person's test points them at its own servers. No other agent gets them.
    [[nodiscard]] static QMap<QString, QString> helperBaseEnvironment();
    // What a person is told when there is no helper, naming where it is looked for.
    [[nodiscard]] static QString missingHelperSentence();

    // Clears stopping, syncs, then follows the roster.
    void start();
    void clearStopping() override;
    void sync() override;
    void observeRoster() override;
    // Closes every helper's standard input and terminates its tree, waits up
    // to `timeout` for the helpers to end, then kills what is left of every
    // tree: the helper's group and what descends from it.
    void stop(std::chrono::milliseconds timeout) override;

    // Ends the agent's helper without a restart.
    void stopAgent(const QString &agentID);
    // Ends the agent's helper and launches it again at once.
    void restartAgent(const QString &agentID);

    // For the tests and the views: what runs.
    [[nodiscard]] bool isStopping() const { return m_stopping; }
    [[nodiscard]] QStringList runningAgents() const;
    [[nodiscard]] bool isReady(const QString &agentID) const;
    [[nodiscard]] qint64 processId(const QString &agentID) const;
    [[nodiscard]] bool hasPendingRestart(const QString &agentID) const { return m_restarts.contains(agentID); }
    [[nodiscard]] int restartCount(const QString &agentID) const { return m_restartCounts.value(agentID); }

Q_SIGNALS:
    // A helper started, ended, became ready, or a restart was scheduled.
    void changed();

private:
    struct HostTask
    {
        quint64 serial = 0;
        CancellationToken token;
    };
    struct Child
    {
        // Null while the launch reads the keys.
        QProcess *process = nullptr;
        QByteArray outputBuffer;
        // An overlong line is being dropped up to its line feed.
        bool skippingLine = false;
        bool ready = false;
        QHash<QString, HostTask> hostTasks;
    };
    struct Secrets
    {
        QString agentKey;
        std::optional<QString> providerKeys;
        std::optional<QString> providerCredentials;
    };

    [[nodiscard]] std::optional<GatewayAgent> builtInAgent(const QString &agentID) const;
    void launch(const QString &agentID);
    void spawn(const QString &agentID, const std::shared_ptr<Child> &child, const QString &executable,
               const QString &stateDirectory, const Secrets &secrets);
    void readOutput(const QString &agentID, const std::shared_ptr<Child> &child);
    void processLine(const QString &agentID, const std::shared_ptr<Child> &child, const QByteArray &line);
    // False when the line failed the readiness and the helper was terminated.
    bool acceptReadiness(const QString &agentID, const std::shared_ptr<Child> &child, const QByteArray &line);
    void handleTermination(const QString &agentID, const std::shared_ptr<Child> &child);
    void recordFailure(const QString &agentID, const QString &sentence);
    void scheduleRestart(const QString &agentID);
    void cancelHostTasks(Child &child);
    // Detaches the process from the controller and lets it end on its own.
    void release(Child &child, bool terminate);
    // Ends the helper's tree: terminated now, killed at the kill delay.
    void terminateGroup(QProcess *process);
    void terminateTree(QProcess *process, ProcessTreeStop tree);

    void handleHostRecord(const QString &agentID, const std::shared_ptr<Child> &child, const QJsonObject &record);
    void handleHostTool(const QString &agentID, const std::shared_ptr<Child> &child, const QString &requestID,
                        const QString &name, const QJsonObject &arguments);
    void startLocationTask(const std::shared_ptr<Child> &child, const QString &requestID);
    void updateCredential(const QString &agentID, const std::shared_ptr<Child> &child, const QString &requestID,
                          const QJsonObject &arguments);
    static void sendResponse(const Child &child, const QString &requestID, const QJsonObject &member);
    [[nodiscard]] HostLocating &location();

    GatewayAgentStore &m_store;
    NembaProviderStore &m_providers;
    Options m_options;
    Clock &m_clock;
    std::unique_ptr<HostLocating> m_ownLocation;
    QHash<QString, std::shared_ptr<Child>> m_children;
    QHash<QString, TimerId> m_restarts;
    QHash<QString, int> m_restartCounts;
    bool m_stopping = false;
    bool m_observing = false;
    quint64 m_nextHostTask = 0;
};

} // namespace nemba
