#pragma once

#include "PairedPhone.h"

#include "foundation/data/Json.h"
#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// --- Records of the relay's protocol -------------------------------------------

struct PushGrantResponse
{
    QString grant;
    qint64 issuedAt = 0;
    qint64 expiresAt = 0;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PushGrantResponse fromJson(const JsonNode &node);
    friend bool operator==(const PushGrantResponse &, const PushGrantResponse &) = default;
};

// The part of a push its signature covers.
struct PushSignedFields
{
    QString grant;
    QString payload; // Base64 of the payload bytes
    qint64 timestamp = 0;
    std::optional<QString> pushType;
    std::optional<qint64> priority;
    std::optional<qint64> expiration;

    // Six items, each its UTF-8 byte count in decimal, ":" and its bytes; an
    // absent item is "0:". The JSON around it is not signed, so its layout is free.
    [[nodiscard]] QByteArray signingBytes() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static PushSignedFields fromJson(const JsonNode &node);
    friend bool operator==(const PushSignedFields &, const PushSignedFields &) = default;
};

// What the relay said to one push.
struct PushRelayOutcome
{
    enum class Kind { sent, grantInvalid, originMismatch, failed, unregistered };

    Kind kind = Kind::sent;
    std::optional<QString> apnsID;       // sent
    std::optional<QString> apnsUniqueID; // sent
    std::optional<QString> reason;       // grantInvalid, failed
    QString expected;                    // originMismatch
    QString actual;                      // originMismatch
    int status = 0;                      // failed

    [[nodiscard]] static PushRelayOutcome sent(std::optional<QString> apnsID = {},
                                               std::optional<QString> apnsUniqueID = {});
    [[nodiscard]] static PushRelayOutcome grantInvalid(std::optional<QString> reason);
    [[nodiscard]] static PushRelayOutcome originMismatch(QString expected, QString actual);
    [[nodiscard]] static PushRelayOutcome failed(int status, std::optional<QString> reason);
    [[nodiscard]] static PushRelayOutcome unregistered();

    // For log lines: the case and what it carries.
    [[nodiscard]] QString text() const;
    friend bool operator==(const PushRelayOutcome &, const PushRelayOutcome &) = default;
};

class PushRelayError : public NembaError
{
public:
    enum class Kind { rejected, invalidRelayURL, notHTTP, answerTooLarge };

    [[nodiscard]] static PushRelayError rejected(int status, std::optional<QString> reason);
    explicit PushRelayError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const std::optional<QString> &reason() const { return m_reason; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
    int m_status = 0;
    std::optional<QString> m_reason;
};

class PushRelayURLError : public NembaError
{
public:
    enum class Kind { insecureNonLocalhost, malformed };

    PushRelayURLError(Kind kind, QString url)
        : m_kind(kind)
        , m_url(std::move(url))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &url() const { return m_url; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
    QString m_url;
};

// Throws PushRelayURLError::insecureNonLocalhost unless the scheme is https
// (in any letter case): plain http is refused even to this computer.
void validatePushRelayURL(const QUrl &url);
// Scheme, "://", host and, only when the URL names one, ":" and the port.
[[nodiscard]] QString pushRelayOrigin(const QUrl &url);
// The relay of this build (NEMBA_PUSH_RELAY_URL); empty unless the build names one.
[[nodiscard]] QUrl defaultPushRelayURL();

// True when the phone must be registered (again) before a push: no or an empty
// grant, no expiry, or three days or less left.
[[nodiscard]] bool needsPushGrantRenewal(const PairedPhone &phone, const QDateTime &now);

// --- Transport -----------------------------------------------------------------

struct PushRelayRequest
{
    QUrl url;
    QByteArray body; // JSON, posted
};

struct PushRelayResponse
{
    // None when the answer was not an HTTP response.
    std::optional<int> status;
    QByteArray body;
};

class PushRelayTransport
{
public:
    // No bytes for this long, or the whole request past it, ends it.
    static constexpr int timeoutMilliseconds = 60'000;
    // The relay answers with a small object; a longer answer is not read.
    static constexpr qint64 answerLimit = 64 * 1024;

    virtual ~PushRelayTransport() = default;
    // One POST; throws the network's error when no answer came, and
    // PushRelayError answerTooLarge for an answer past answerLimit.
    [[nodiscard]] virtual QCoro::Task<PushRelayResponse> send(PushRelayRequest request) = 0;

protected:
    PushRelayTransport() = default;
    PushRelayTransport(const PushRelayTransport &) = delete;
    PushRelayTransport &operator=(const PushRelayTransport &) = delete;
};

// Over the network access manager of the calling thread, with no redirects.
[[nodiscard]] std::shared_ptr<PushRelayTransport> networkPushRelayTransport();

// --- The client of one operation ------------------------------------------------

struct PushRegistration
{
    PushGrantResponse grant;
    QString origin;
};

class GatewayPushRelayClient
{
public:
    using SecondsClock = std::function<qint64()>;

    // Throws PushRelayURLError for a base URL that is not https, and the
    // crypto library's error for a key other than 32 bytes.
    GatewayPushRelayClient(QUrl baseURL, std::shared_ptr<PushRelayTransport> transport, const QByteArray &identityKey,
                           SecondsClock now = {});

    [[nodiscard]] const QString &origin() const { return m_origin; }

    [[nodiscard]] QCoro::Task<PushRegistration> register_(QByteArray deviceToken, std::optional<QString> environment,
                                                          std::optional<QString> topic);
    [[nodiscard]] QCoro::Task<PushRelayOutcome> push(QString grant, QString grantOrigin, QByteArray payload,
                                                     std::optional<QString> pushType, std::optional<qint64> priority,
                                                     std::optional<qint64> expiration);

private:
    [[nodiscard]] QCoro::Task<PushRelayResponse> post(QString path, QByteArray body);

    QUrl m_baseURL;
    std::shared_ptr<PushRelayTransport> m_transport;
    QByteArray m_identityKey;
    QByteArray m_publicKey;
    SecondsClock m_now;
    QString m_origin;
};

// The relay's two operations, each given the gateway's 32-byte identity key.
class PushRelayRegistering
{
public:
    virtual ~PushRelayRegistering() = default;

    [[nodiscard]] virtual QCoro::Task<PushRegistration> register_(QByteArray deviceToken,
                                                                  std::optional<QString> environment,
                                                                  std::optional<QString> topic,
                                                                  QByteArray identityKey) = 0;
    [[nodiscard]] virtual QCoro::Task<PushRelayOutcome> push(QString grant, QString grantOrigin, QByteArray payload,
                                                             std::optional<QString> pushType,
                                                             std::optional<qint64> priority,
                                                             std::optional<qint64> expiration,
                                                             QByteArray identityKey) = 0;

protected:
    PushRelayRegistering() = default;
    PushRelayRegistering(const PushRelayRegistering &) = delete;
    PushRelayRegistering &operator=(const PushRelayRegistering &) = delete;
};

// A fresh client per call, on the build's relay and the network, unless a test
// names its own.
class LivePushRelayRegistering final : public PushRelayRegistering
{
public:
    struct Overrides
    {
        std::optional<QUrl> baseURL;
        std::shared_ptr<PushRelayTransport> transport;
        GatewayPushRelayClient::SecondsClock now;
    };

    explicit LivePushRelayRegistering(Overrides overrides = {});

    QCoro::Task<PushRegistration> register_(QByteArray deviceToken, std::optional<QString> environment,
                                            std::optional<QString> topic, QByteArray identityKey) override;
    QCoro::Task<PushRelayOutcome> push(QString grant, QString grantOrigin, QByteArray payload,
                                       std::optional<QString> pushType, std::optional<qint64> priority,
                                       std::optional<qint64> expiration, QByteArray identityKey) override;

private:
    [[nodiscard]] GatewayPushRelayClient client(const QByteArray &identityKey) const;

    Overrides m_overrides;
};

} // namespace nemba
