#pragma once

#include "JsonLine.h"
#include "ModelStream.h"

#include "services/SSEStreamReader.h"

#include <functional>

namespace nemba::agent {

// A reply of OpenAI's Responses API, streamed as server-sent events: output
// text and reasoning summary deltas as they come, the end at
// "response.completed" (or "response.incomplete"). With an API key it asks
// the API; with a ChatGPT sign-in it asks ChatGPT's own Responses endpoint
// with the account's token, renewing the sign-in once when it is refused.
class OpenAIStream : public ModelStream
{
    Q_OBJECT

public:
    static inline const QString defaultServer = QStringLiteral("https://api.openai.com");
    static inline const QString defaultChatGPTServer = QStringLiteral("https://chatgpt.com/backend-api/codex");

    struct Access
    {
        QString bearer;
        // Set for a ChatGPT sign-in.
        QString accountID;
    };
    // Renews a refused sign-in: the new access, or the sentence why not.
    using Renewal = std::function<void(std::function<void(std::optional<Access>, QString)>)>;

    // `server`: the API's address, or ChatGPT's endpoint for a sign-in.
    OpenAIStream(QUrl server, Access access, ModelRequest request,
                 Renewal renewal = {}, QObject *parent = nullptr);

protected:
    void prepare(ProviderCall &call) override;
    void read(QByteArrayView bytes) override;
    void answerEnded() override;
    [[nodiscard]] bool recover(int status) override;
    [[nodiscard]] QString refusal(int status, const QByteArray &body) const override;

private:
    // An event's data: a delta read quickly, anything else as a document.
    void handle(QByteArrayView data);
    void handle(const QJsonObject &event);
    void feed(const QList<SSEFrames::Frame> &frames);
    [[nodiscard]] bool isSignIn() const { return !m_access.accountID.isEmpty(); }

    QUrl m_server;
    Access m_access;
    ModelRequest m_request;
    Renewal m_renewal;
    SSEStreamReader m_reader{16 * 1024 * 1024};
    bool m_summaryStarted = false;
    JsonLine m_line;
};

} // namespace nemba::agent
