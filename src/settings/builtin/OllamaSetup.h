#pragma once

#include "NembaBotForm.h"

#include "foundation/async/CancellationToken.h"
#include "foundation/system/NembaError.h"
#include "ollama/OllamaClient.h"

#include <QCoro/QCoroTask>

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace nemba {

// Why a local model could not be prepared; the description is shown as it is.
class OllamaSetupError : public NembaError
{
public:
    enum class Kind { server, toolsMissing, toolCheckFailed, unavailable, updateRequired, invalidResponse };

    [[nodiscard]] static OllamaSetupError server(QString message) { return {Kind::server, std::move(message)}; }
    [[nodiscard]] static OllamaSetupError toolsMissing(QString model) { return {Kind::toolsMissing, std::move(model)}; }
    [[nodiscard]] static OllamaSetupError toolCheckFailed(QString model, std::optional<QString> detail)
    {
        return {Kind::toolCheckFailed, std::move(model), std::move(detail)};
    }
    [[nodiscard]] static OllamaSetupError unavailable() { return {Kind::unavailable}; }
    [[nodiscard]] static OllamaSetupError updateRequired() { return {Kind::updateRequired}; }
    [[nodiscard]] static OllamaSetupError invalidResponse() { return {Kind::invalidResponse}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The server's message or the model name.
    [[nodiscard]] const QString &payload() const { return m_payload; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    [[nodiscard]] QString description() const override;

    friend bool operator==(const OllamaSetupError &a, const OllamaSetupError &b)
    {
        return a.m_kind == b.m_kind && a.m_payload == b.m_payload && a.m_detail == b.m_detail;
    }

private:
    OllamaSetupError(Kind kind, QString payload = {}, std::optional<QString> detail = std::nullopt)
        : m_kind(kind)
        , m_payload(std::move(payload))
        , m_detail(std::move(detail))
    {
    }

    Kind m_kind;
    QString m_payload;
    std::optional<QString> m_detail;
};

using OllamaProgressHandler = std::function<void(const OllamaSetupProgress &)>;

// Makes a local model ready for a built-in bot on an Ollama server.
class OllamaPreparing
{
public:
    virtual ~OllamaPreparing() = default;

    // Checks the server, downloads `model` when it is missing and checks that
    // it calls tools; reports each step on the calling (main) thread. Gives
    // the server's version. Throws OllamaSetupError, CancellationError, or a
    // network failure raised while the download streams.
    [[nodiscard]] virtual QCoro::Task<QString> prepare(QString model, QUrl baseURL, OllamaProgressHandler progress,
                                                       CancellationToken token) = 0;
};

// The preparation over Ollama's HTTP API, through OllamaClient and its
// bounds. Keeps nothing between preparations.
class LiveOllamaSetup final : public OllamaPreparing
{
public:
    // Every request's transfer time-out, and the bound of a whole request
    // (a download of a large model may take hours).
    static constexpr std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    static constexpr std::chrono::milliseconds resourceTimeout = std::chrono::hours(4);
    // An answer longer than this is not one we could read.
    static constexpr qint64 bodyLimit = OllamaClient::bodyLimit;
    // A download progress line is a small object; a longer one is not read.
    static constexpr qsizetype pullLineLimit = OllamaClient::lineLimit;
    // The longest detail of a failed tool check, in user-perceived characters.
    static constexpr qsizetype detailLimit = 500;

    // Null: the one session all preparations share, made on first use.
    explicit LiveOllamaSetup(std::shared_ptr<QNetworkAccessManager> session = nullptr);

    [[nodiscard]] QCoro::Task<QString> prepare(QString model, QUrl baseURL, OllamaProgressHandler progress,
                                               CancellationToken token) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_session;
};

} // namespace nemba
