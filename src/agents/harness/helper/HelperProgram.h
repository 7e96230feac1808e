#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nemba::agent {

class AgentApi;
class ChatGPTAccess;
class HostTools;
class HttpServer;

// How the app starts the helper:
//   nemba-agent app-server --agent-id <id> --state-dir <folder> --listen 127.0.0.1:0
struct HelperArguments
{
    QString agentID;
    QString stateDirectory;
    QHostAddress host;
    quint16 port = 0;

    // None, with the reason in `problem`, when the command line is not one of these.
    [[nodiscard]] static std::optional<HelperArguments> parse(const QStringList &arguments, QString &problem);
};

// The running helper: the agent API on its address, the readiness line once
// it listens, and the end when the app closes standard input. Besides what
// the app sets, NEMBA_CHATGPT_API_URL moves ChatGPT's Responses endpoint
// elsewhere (a test's), as ChatGPTAuthService's variables move its sign-in.
class HelperProgram : public QObject
{
    Q_OBJECT

public:
    explicit HelperProgram(HelperArguments arguments, QObject *parent = nullptr);
    ~HelperProgram() override;

    // Listens and writes the readiness line; false (the reason on standard
    // error) when it cannot listen.
    [[nodiscard]] bool start();

Q_SIGNALS:
    void ended();

private:
    HelperArguments m_arguments;
    HostTools *m_hostTools;
    ChatGPTAccess *m_chatGPT;
    AgentApi *m_api;
    HttpServer *m_server;
};

} // namespace nemba::agent
