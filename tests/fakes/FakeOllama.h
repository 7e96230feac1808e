#pragma once

#include "FakeHttpServer.h"
#include "FakeModelScript.h"

#include "foundation/time/Clock.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>

namespace nemba::test {

// A local model server on loopback as Nemba's on-device model uses it: the
// installed models (/api/tags) and chat answers (/api/chat) streamed as lines
// of JSON, each with a piece of the answer. A chat asking for a `format`
// answers with the scripted object of the first script whose text occurs in
// the prompt, else an object made from the format (every property its first
// allowed value, or empty text); a scripted "@last" stands for the property's
// last allowed value. A chat without messages only loads the model.
class FakeOllama
{
public:
    struct Model
    {
        QString name;
        qint64 size = 0;
        QString family = QStringLiteral("llama");
    };

    FakeOllama();

    [[nodiscard]] QUrl url() const { return m_server.url(); }
    [[nodiscard]] FakeHttpServer &server() { return m_server; }

    void setModels(QList<Model> models) { m_models = std::move(models); }
    void addModel(Model model) { m_models.append(std::move(model)); }
    // Chats without a `format` stream the script's reply (and its thinking as
    // "thinking" when the request sets "think"), at its pace.
    void setScript(const FakeModelScript *script) { m_script = script; }
    // Answers a chat whose prompt contains `promptPart` with `content`.
    void answer(QString promptPart, QJsonObject content);
    // Answers every chat with this status and an error body instead.
    void failChats(int status) { m_chatFailure = status; }
    // Chats with messages to `model` begin their answer only once `delay`
    // has passed on `clock`, as a model too large for the machine does.
    void answerSlowly(QString model, Clock &clock, Duration delay);
    // Loads of the model wait until released.
    void holdLoads() { m_holdLoads = true; }
    void releaseLoads();
    // Requests the fake does not know go here (a 404 without one).
    void setFallback(FakeHttpServer::Handler fallback) { m_fallback = std::move(fallback); }

    // The bodies of the chat requests, in arrival order.
    [[nodiscard]] QList<QJsonObject> chats() const;

private:
    FakeHttpResponse respond(const FakeHttpRequest &request);
    FakeHttpResponse chat(const QJsonObject &body);

    FakeHttpServer m_server;
    QList<Model> m_models;
    QList<std::pair<QString, QJsonObject>> m_answers;
    int m_chatFailure = 0;
    QHash<QString, std::pair<Clock *, Duration>> m_slowModels;
    bool m_holdLoads = false;
    QList<std::function<void()>> m_heldLoads;
    FakeHttpServer::Handler m_fallback;
    const FakeModelScript *m_script = nullptr;
};

} // namespace nemba::test
