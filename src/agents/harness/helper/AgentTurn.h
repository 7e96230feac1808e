#pragma once

#include "ModelStream.h"
#include "ProviderSettings.h"
#include "SessionStore.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace nemba::agent {

class ChatGPTAccess;
class HttpExchange;

// What a turn needs of the helper.
struct TurnContext
{
    SessionStore &sessions;
    ChatGPTAccess &chatGPT;
    ProviderSettings providers;
    AgentSettings agent;
    QUrl chatGPTServer;
};

// One turn of a session: takes the app's input, keeps the user's message,
// asks the model's provider and streams what it says to the app as it
// arrives, as the helper's events, then keeps the reply. Cancelled (or left
// by the app), it stops the provider at once and keeps what came so far.
class AgentTurn : public QObject
{
    Q_OBJECT

public:
    // The longest reply kept; a model that goes on is stopped there.
    static constexpr qsizetype replyLimit = 8 * 1024 * 1024;
    // Pieces that come closer together than this reach the app as one event,
    // read from the provider at once: the app shows a stream at most once a
    // frame, and an event per token costs both sides a write and a read. The
    // first piece after a pause goes out at once.
    static constexpr std::chrono::milliseconds batchWindow{16};
    // Attachments past these are not sent.
    static constexpr qint64 attachmentLimit = 32 * 1024 * 1024;
    static constexpr qint64 textFileLimit = 256 * 1024;
    static constexpr int attachmentCountLimit = 16;

    AgentTurn(TurnContext context, QString sessionID, QJsonObject body, HttpExchange *exchange,
              QObject *parent = nullptr);

    void start();
    void cancel();

Q_SIGNALS:
    void finished();

private:
    struct Input
    {
        QString text;
        // What the model reads besides the text (the contents of text files).
        QString context;
        QList<ModelImage> images;
        QList<StoredFile> files;
    };

    [[nodiscard]] Input readInput();
    void keepAttachment(Input &input, const QString &mimeType, const QString &name, const QByteArray &bytes);
    [[nodiscard]] ModelRequest modelRequest(const QList<StoredMessage> &history, const Input &input) const;
    void begin(ModelStream *stream);
    void send(QByteArrayView name, const QJsonObject &payload);
    // A piece of the reply ("assistant.delta") or of its reasoning, batched;
    // `event` is a literal.
    void stream(QByteArrayView event, QByteArrayView piece);
    void flushPending();
    // An event of the form {"<member>":"<text>"}, written here: one goes out
    // with every batch.
    void sendText(QByteArrayView event, QByteArrayView member, QByteArrayView escaped);
    void openWindow();
    void batchDue();
    void fail(const QString &sentence);
    void end();

    TurnContext m_context;
    QString m_sessionID;
    QJsonObject m_body;
    QPointer<HttpExchange> m_exchange;
    QString m_provider;
    QString m_model;
    QPointer<ModelStream> m_stream;
    // The reply so far, in UTF-8.
    QByteArray m_reply;
    QByteArrayView m_pendingEvent;
    // What waits for the window's end, escaped as JSON string text.
    QByteArray m_pending;
    QByteArray m_data;
    // The session's change is kept in memory while the turn runs and saved at its end.
    bool m_touched = false;
    QTimer *m_batch = nullptr;
    // Reading what came within the window: pieces wait for its end.
    bool m_gathering = false;
    bool m_ended = false;
};

} // namespace nemba::agent
