#pragma once

#include "JsonLine.h"
#include "ModelStream.h"

namespace nemba::agent {

// A reply of a local Ollama server's /api/chat, streamed as lines of JSON:
// each a piece of the message (its "content", and its "thinking" for a model
// that thinks aloud), the last one "done".
class OllamaStream : public ModelStream
{
    Q_OBJECT

public:
    // A line longer than this is not one Ollama writes.
    static constexpr qsizetype lineLimit = 4 * 1024 * 1024;

    OllamaStream(QUrl server, ModelRequest request, QObject *parent = nullptr);

    // What a person should do when the server has no such model.
    [[nodiscard]] static QString missingModel(const QString &model);
    // ... and when no server answers at its address.
    [[nodiscard]] static QString notRunning(const QUrl &server);

protected:
    void prepare(ProviderCall &call) override;
    void read(QByteArrayView bytes) override;
    void answerEnded() override;
    [[nodiscard]] QString refusal(int status, const QByteArray &body) const override;
    [[nodiscard]] QString unreachable() const override;

private:
    void handle(QByteArrayView line);
    // The whole line as a document: the last one, an error, or one the quick reading left.
    void handleDocument(QByteArrayView line);

    QUrl m_server;
    ModelRequest m_request;
    QByteArray m_pending;
    JsonLine m_line;
};

} // namespace nemba::agent
