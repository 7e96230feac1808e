#pragma once

#include "NembaHarnessBackend.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

namespace nemba::test {

// The real nemba-agent program run as the app runs it, over a state folder
// and provider files that a test writes, with the app's half of its standard
// streams: the readiness line, host-tool requests on its output, answers on
// its input.
class RunningHelper
{
public:
    struct Setup
    {
        // "<provider>/<model>" for the agent's "config.json"; none when empty.
        QString model;
        QString name = QStringLiteral("Nemba");
        // The providers of the providers' "config.json", by id.
        QJsonObject installs;
        // NEMBA_PROVIDER_KEYS and NEMBA_PROVIDER_CREDENTIALS; left out when empty.
        QJsonObject keys;
        QJsonObject credentials;
        QStringList ollamaModels;
        QString apiKey = QStringLiteral("agent-key-123");
        QMap<QString, QString> environment;
    };

    // `folder` holds the state folder ("agent") and the provider files.
    RunningHelper(QString folder, Setup setup);
    ~RunningHelper();

    // Starts the program and waits for its readiness line.
    [[nodiscard]] bool start();
    // Closes its standard input and waits for it to end; false when it does not.
    bool stop();

    [[nodiscard]] QString stateDirectory() const { return m_folder + QStringLiteral("/agent"); }
    [[nodiscard]] QUrl url() const { return m_url; }
    [[nodiscard]] const QJsonObject &readiness() const { return m_readiness; }
    [[nodiscard]] QProcess &process() { return *m_process; }
    // The back end the app would build over it, with the agent's key.
    [[nodiscard]] NembaHarnessBackend &backend() { return *m_backend; }

    // The lines the program wrote after its readiness line.
    [[nodiscard]] QList<QJsonObject> lines();
    void answer(const QJsonObject &line);

    // Writes the agent's and the providers' files again (the app's editor does so while it runs).
    void writeFiles();

    Setup setup;

private:
    void readOutput();

    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    QList<QJsonObject> m_lines;
    QJsonObject m_readiness;
    QUrl m_url;
    std::unique_ptr<NembaHarnessBackend> m_backend;
};

// A turn of `backend` run in the event loop while the test watches its updates.
class WatchedTurn
{
public:
    WatchedTurn(AgentBackend &backend, QString sessionID, BackendInput input);

    [[nodiscard]] const QList<BackendUpdate> &updates() const { return m_updates; }
    // The reply text of the deltas so far.
    [[nodiscard]] QString streamedText() const;
    [[nodiscard]] QStringList thinking() const;
    // Waits for the turn's end and gives its result (or rethrows its failure).
    [[nodiscard]] BackendResult result();
    [[nodiscard]] bool isDone() const { return m_done; }

private:
    QCoro::Task<> run(AgentBackend &backend, QString sessionID, BackendInput input);

    QList<BackendUpdate> m_updates;
    std::optional<BackendResult> m_result;
    std::exception_ptr m_failure;
    bool m_done = false;
    QCoro::Task<> m_task;
};

} // namespace nemba::test
