#pragma once

#include "JsonLine.h"
#include "ModelStream.h"

#include "services/SSEStreamReader.h"

namespace nemba::agent {

// A reply of Anthropic's Messages API, streamed as server-sent events: text
// and thinking deltas as they come, the end at "message_stop".
class AnthropicStream : public ModelStream
{
    Q_OBJECT

public:
    static inline const QString defaultServer = QStringLiteral("https://api.anthropic.com");

    AnthropicStream(QUrl server, QString key, ModelRequest request,
                    QObject *parent = nullptr);

    // The thinking budget of a reasoning effort; none turns thinking off.
    [[nodiscard]] static std::optional<int> thinkingBudget(const std::optional<QString> &effort);

protected:
    void prepare(ProviderCall &call) override;
    void read(QByteArrayView bytes) override;
    void answerEnded() override;
    [[nodiscard]] QString refusal(int status, const QByteArray &body) const override;

private:
    // An event's data: a delta read quickly, anything else as a document.
    void handle(QByteArrayView data);
    void handle(const QJsonObject &event);

    QUrl m_server;
    QString m_key;
    ModelRequest m_request;
    SSEStreamReader m_reader{4 * 1024 * 1024};
    ModelCompletion m_completion;
    JsonLine m_line;
};

} // namespace nemba::agent
