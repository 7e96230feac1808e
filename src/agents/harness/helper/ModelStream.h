#pragma once

#include "ProviderRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba::agent {

struct ModelImage
{
    QString mimeType;
    QByteArray bytes;
};

struct ModelMessage
{
    enum class Role { user, assistant };
    Role role = Role::user;
    QString text;
    QList<ModelImage> images;
};

// One turn as a provider is asked for it: the conversation so far, the
// newest message last.
struct ModelRequest
{
    QString model;
    QString instructions;
    QList<ModelMessage> messages;
    std::optional<QString> reasoningEffort;
};

struct ModelUsage
{
    qint64 input = 0;
    qint64 cachedInput = 0;
    qint64 output = 0;
    qint64 reasoningOutput = 0;
    qint64 total = 0;

    [[nodiscard]] QJsonObject toJson() const;
};

// A provider request as a stream builds it: always a POST of JSON.
struct ProviderCall
{
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void header(QByteArray name, QByteArray value) { headers.append({std::move(name), std::move(value)}); }
};

struct ModelCompletion
{
    QString stopReason;
    ModelUsage usage;
    QString responseModel;
};

// One streamed reply of a model provider. Subclasses speak the provider's
// API: they build the request and read the body as it arrives, reporting
// reasoning and text as they come (UTF-8, valid during the signal) and, once,
// the end of the reply or why it failed, in a sentence a person can act on.
// Nothing is reported after the end or after cancel().
class ModelStream : public QObject
{
    Q_OBJECT

public:
    // An error answer is read up to this much for its message.
    static constexpr qint64 errorBodyLimit = 64 * 1024;
    // No byte for this long ends the reply.
    static constexpr int silenceLimitMs = 5 * 60 * 1000;

    ~ModelStream() override;

    void start();
    void cancel();
    [[nodiscard]] bool isDone() const { return m_done; }
    // While held, what the provider sends waits unread; let go, it is read at
    // once (see ProviderRequest::holdReads).
    void holdReads(bool hold);
    // What the provider sent meanwhile, read now; held reads stay held.
    void readWaiting();

Q_SIGNALS:
    void reasoning(QByteArrayView delta);
    void text(QByteArrayView delta);
    void completed(const ModelCompletion &completion);
    void failed(const QString &sentence);

protected:
    ModelStream(QString title, QObject *parent);

    // The request; called by start().
    virtual void prepare(ProviderCall &call) = 0;
    // Bytes of a successful answer as they arrive.
    virtual void read(QByteArrayView bytes) = 0;
    // The successful answer ended as its framing says.
    virtual void answerEnded() = 0;
    // The sentence for an error answer.
    [[nodiscard]] virtual QString refusal(int status, const QByteArray &body) const = 0;
    // Whether the subclass takes over an error answer (to try again after
    // renewing a sign-in, say) instead of failing with its refusal.
    [[nodiscard]] virtual bool recover(int status)
    {
        Q_UNUSED(status)
        return false;
    }
    // The sentence when the provider cannot be reached at all.
    [[nodiscard]] virtual QString unreachable() const;

    void complete(const ModelCompletion &completion);
    void fail(const QString &sentence);
    // The provider ended the reply with an error of its own.
    [[nodiscard]] QString streamFailure(const QString &message) const;
    // The reply broke off before its end.
    [[nodiscard]] QString cutOff() const;
    [[nodiscard]] const QString &title() const { return m_title; }

    // Sends the request again from prepare(); for recover().
    void restart();

private:
    void received(QByteArrayView bytes);
    void bodyEnded();
    void broke(ProviderRequest::Failure failure);
    void release();

    QString m_title;
    QPointer<ProviderRequest> m_request;
    int m_status = 0;
    QByteArray m_errorBody;
    bool m_done = false;
    bool m_held = false;
};

// The text of an error answer's message: "error" as text, or the "message"
// of an "error" object; empty when the body holds neither.
[[nodiscard]] QString errorMessageOf(const QByteArray &body);

// The sentence for an error status of a hosted provider, with the model and
// the provider's own message.
[[nodiscard]] QString hostedRefusal(const QString &title, int status, const QString &model, const QString &message);

} // namespace nemba::agent
