#pragma once

#include "ProviderSettings.h"
#include "SessionStore.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>

namespace nemba::agent {

class AgentTurn;
class ChatGPTAccess;
class HttpExchange;

// The agent API the app speaks to a built-in bot's helper: capabilities,
// models, sessions with their messages and files, and turns streamed as
// events. Every request must carry the agent's bearer key.
class AgentApi : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString stateDirectory;
        // The key every request must carry; with none every request is refused.
        QByteArray apiKey;
        ProviderSources providers;
        // ChatGPT's Responses endpoint for a sign-in, unless the install names one.
        QUrl chatGPTServer;
    };

    AgentApi(Options options, ChatGPTAccess &chatGPT, QObject *parent = nullptr);

    void handle(HttpExchange *exchange);

private:
    [[nodiscard]] bool isAuthorized(const HttpExchange &exchange) const;
    void route(HttpExchange *exchange, const QList<QString> &segments);
    void capabilities(HttpExchange *exchange);
    void models(HttpExchange *exchange);
    void createSession(HttpExchange *exchange);
    void sessionRoute(HttpExchange *exchange, const StoredSession &session, const QList<QString> &rest);
    void startTurn(HttpExchange *exchange, const StoredSession &session);
    bool cancelTurn(const QString &sessionID);
    [[nodiscard]] QJsonObject sessionJSON(const StoredSession &session) const;

    Options m_options;
    QByteArray m_keyDigest;
    ChatGPTAccess &m_chatGPT;
    SessionStore m_sessions;
    QHash<QString, QPointer<AgentTurn>> m_turns;
};

} // namespace nemba::agent
