/*
 * Registers devices with the push relay and sends signed pushes through it over HTTPS. A
 * registration returns a grant together with the relay's origin, and a later push must present
 * both, because a grant is only used with the relay that issued it. Both calls go through one post
 * step, which joins the path to the base URL and hands the request to a replaceable transport.
 * Registration throws when the relay refuses, whereas a push reports a refusal as an outcome;
 * transport errors are thrown from both. The live registrar builds a new client for each call from
 * the caller's identity key and its own overrides.
 */
#include "PushRelay.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Crypto.h"
#include "PushRecords.h"
#include "http/HttpClient.h"

namespace nemba {

namespace {

// Three days, in seconds: how long before its expiry a grant already counts as due for renewal.
constexpr qint64 renewalWindowSeconds = 259'200;

// Prefixes the bytes with their length so that neighbouring fields cannot run into each other:
// "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc". Empty bytes give "0:".
QByteArray signingItem(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

// An absent number signs as "0:", which differs from the number 0, signed as "1:0".
QByteArray signingItem(const std::optional<qint64> &value)
{
    return signingItem(value ? QByteArray::number(*value) : QByteArray());
}

// The "error" of a relay's refusal, when the body has one.
std::optional<QString> relayErrorText(const QByteArray &body)
{
    // The body of a refusal may be anything, such as an HTML page. Parse errors are swallowed so
    // that the caller can still report the status, just without a reason.
    try {
        const QJsonValue value = parseJson(body);
        if (!value.isObject())
            return std::nullopt;
        const QJsonValue error = value.toObject().value(QStringLiteral("error"));
        return error.isString() ? std::optional(error.toString()) : std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

class NetworkPushRelayTransport final : public PushRelayTransport
{
public:
    // The request is taken by value because a coroutine outlives the caller's full expression; a
    // reference could dangle after the first suspension.
    QCoro::Task<PushRelayResponse> send(PushRelayRequest request) override
    {
        // One client a request: the transport is called from whichever thread the gateway runs on.
        const HttpClient http(&lcGatewayPush());
        HttpRequest post;
        post.method = QByteArrayLiteral("POST");
        post.url = request.url;
        post.headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
        post.body = request.body;
        // Redirects are not followed, so the grant and signature go to no other address. A 3xx
        // answer comes back as an ordinary status, which register_ throws as rejected and push
        // reports as failed.
        post.redirects = QNetworkRequest::ManualRedirectPolicy;
        post.idleLimit = std::chrono::milliseconds(timeoutMilliseconds);
        post.limit = std::chrono::milliseconds(timeoutMilliseconds);
        // Qt holds no more of the answer than it may be long.
        post.readBufferSize = answerLimit;
        const std::unique_ptr<HTTPReplyReader> reader = http.start(post, CancellationToken());
        // Named before it is returned: GCC 12 destroys a temporary of a co_return twice.
        PushRelayResponse response;
        // Only BackendError is turned into a response without a status, which
        // GatewayPushRelayClient::post then throws as notHTTP. Other exceptions pass through to
        // the caller.
        try {
            response.status = co_await reader->status();
        } catch (const BackendError &) {
            // The reader's answer that was not HTTP.
            http.logFailure(post, std::current_exception());
        }
        if (!response.status)
            co_return response;
        // An absent body here means that the answer went over answerLimit. It is refused whole
        // rather than cut, since a cut JSON text could not be parsed anyway.
        const std::optional<QByteArray> body = co_await reader->readAll(answerLimit);
        if (!body)
            throw PushRelayError(PushRelayError::Kind::answerTooLarge);
        response.body = *body;
        co_return response;
    }
};

} // namespace

// --- Records -------------------------------------------------------------------

QJsonObject PushGrantResponse::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("grant"), grant)
        .set(QStringLiteral("issuedAt"), issuedAt)
        .set(QStringLiteral("expiresAt"), expiresAt)
        .object();
}

PushGrantResponse PushGrantResponse::fromJson(const JsonNode &node)
{
    // The three fields are all required. A 200 answer that lacks one makes register_ throw instead
    // of returning half a grant.
    const JsonObject object = node.object();
    PushGrantResponse response;
    response.grant = object.required<QString>(QStringLiteral("grant"));
    response.issuedAt = object.required<qint64>(QStringLiteral("issuedAt"));
    response.expiresAt = object.required<qint64>(QStringLiteral("expiresAt"));
    return response;
}

// The exact bytes that the signature covers: six items in a fixed order, present or not, so an
// absent field still leaves its "0:". Grant "g", payload "cA==", timestamp 100 and nothing else
// give "1:g4:cA==3:1000:0:0:". An absent pushType signs the same as an empty one. Changing the
// order or adding a field changes the signature, so the relay's check must change with it.
QByteArray PushSignedFields::signingBytes() const
{
    return signingItem(grant.toUtf8()) + signingItem(payload.toUtf8()) + signingItem(std::optional(timestamp))
        + signingItem(pushType.value_or(QString()).toUtf8()) + signingItem(priority) + signingItem(expiration);
}

QJsonObject PushSignedFields::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("grant"), grant)
        .set(QStringLiteral("payload"), payload)
        .set(QStringLiteral("timestamp"), timestamp)
        .setOptional(QStringLiteral("pushType"), pushType)
        .setOptional(QStringLiteral("priority"), priority)
        .setOptional(QStringLiteral("expiration"), expiration)
        .object();
}

PushSignedFields PushSignedFields::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    PushSignedFields fields;
    fields.grant = object.required<QString>(QStringLiteral("grant"));
    fields.payload = object.required<QString>(QStringLiteral("payload"));
    fields.timestamp = object.required<qint64>(QStringLiteral("timestamp"));
    fields.pushType = object.optional<QString>(QStringLiteral("pushType"));
    fields.priority = object.optional<qint64>(QStringLiteral("priority"));
    fields.expiration = object.optional<qint64>(QStringLiteral("expiration"));
    return fields;
}

PushRelayOutcome PushRelayOutcome::sent(std::optional<QString> apnsID, std::optional<QString> apnsUniqueID)
{
    // The kind is not set here, so the default of PushRelayOutcome has to stay Kind::sent.
    PushRelayOutcome outcome;
    outcome.apnsID = std::move(apnsID);
    outcome.apnsUniqueID = std::move(apnsUniqueID);
    return outcome;
}

PushRelayOutcome PushRelayOutcome::grantInvalid(std::optional<QString> reason)
{
    PushRelayOutcome outcome;
    outcome.kind = Kind::grantInvalid;
    outcome.reason = std::move(reason);
    return outcome;
}

PushRelayOutcome PushRelayOutcome::originMismatch(QString expected, QString actual)
{
    // `expected` is the client's own origin and `actual` is the one stored with the grant, as push
    // passes them.
    PushRelayOutcome outcome;
    outcome.kind = Kind::originMismatch;
    outcome.expected = std::move(expected);
    outcome.actual = std::move(actual);
    return outcome;
}

PushRelayOutcome PushRelayOutcome::failed(int status, std::optional<QString> reason)
{
    PushRelayOutcome outcome;
    outcome.kind = Kind::failed;
    outcome.status = status;
    outcome.reason = std::move(reason);
    return outcome;
}

PushRelayOutcome PushRelayOutcome::unregistered()
{
    PushRelayOutcome outcome;
    outcome.kind = Kind::unregistered;
    return outcome;
}

QString PushRelayOutcome::text() const
{
    const QString because = reason ? QStringLiteral(" (%1)").arg(*reason) : QString();
    switch (kind) {
    case Kind::sent:
        return QStringLiteral("delivered") + (apnsID ? QStringLiteral(" (%1)").arg(*apnsID) : QString());
    case Kind::grantInvalid:
        return QStringLiteral("grant invalid") + because;
    case Kind::originMismatch:
        // The two-argument form of arg fills both places in one pass, so a "%2" inside the first
        // origin is not taken for a placeholder.
        return QStringLiteral("origin mismatch (expected %1, got %2)").arg(expected, actual);
    case Kind::failed:
        return QStringLiteral("failed with status %1").arg(status) + because;
    case Kind::unregistered:
        break;
    }
    return QStringLiteral("unregistered");
}

PushRelayError PushRelayError::rejected(int status, std::optional<QString> reason)
{
    PushRelayError error(Kind::rejected);
    error.m_status = status;
    error.m_reason = std::move(reason);
    return error;
}

QString PushRelayError::description() const
{
    switch (m_kind) {
    case Kind::rejected:
        return QStringLiteral("The push relay refused the request with status %1%2.")
            .arg(m_status)
            .arg(m_reason ? QStringLiteral(" (%1)").arg(*m_reason) : QString());
    case Kind::invalidRelayURL:
        return QStringLiteral("The push relay's address is not valid.");
    case Kind::answerTooLarge:
        return QStringLiteral("The push relay sent an answer longer than %1 KB.").arg(PushRelayTransport::answerLimit / 1024);
    case Kind::notHTTP:
        break;
    }
    return QStringLiteral("The push relay did not answer over HTTP.");
}

QString PushRelayURLError::description() const
{
    switch (m_kind) {
    case Kind::insecureNonLocalhost:
        return QStringLiteral("The push relay address “%1” is not https.").arg(m_url);
    case Kind::malformed:
        break;
    }
    return QStringLiteral("The push relay address “%1” is malformed.").arg(m_url);
}

void validatePushRelayURL(const QUrl &url)
{
    // Applies to every host: plain http to localhost is refused too, and so is an empty URL, as
    // its scheme is empty.
    if (url.scheme().toLower() != QLatin1String("https"))
        throw PushRelayURLError(PushRelayURLError::Kind::insecureNonLocalhost, url.toString());
}

// The text that ties a grant to its relay. The path is left out, so moving the relay to another
// base path keeps old grants usable. The port appears only when the URL spells it out; adding an
// explicit 443 therefore changes the origin, and grants stored before then mismatch.
QString pushRelayOrigin(const QUrl &url)
{
    QString origin = url.scheme() + QStringLiteral("://") + url.host();
    if (url.port() != -1)
        origin += QLatin1Char(':') + QString::number(url.port());
    return origin;
}

QUrl defaultPushRelayURL()
{
    static const QUrl url(QStringLiteral(NEMBA_PUSH_RELAY_URL));
    return url;
}

bool needsPushGrantRenewal(const PairedPhone &phone, const QDateTime &now)
{
    // A grant without a known expiry is renewed, as nothing tells how long it will last. The
    // grant's origin is not looked at here; push compares it.
    if (!phone.pushGrant || phone.pushGrant->isEmpty() || !phone.pushGrantExpiresAt)
        return true;
    // With four days left the grant is kept; with exactly three days left, or fewer, or already
    // expired, it is renewed.
    return now >= phone.pushGrantExpiresAt->addSecs(-renewalWindowSeconds);
}

std::shared_ptr<PushRelayTransport> networkPushRelayTransport()
{
    return std::make_shared<NetworkPushRelayTransport>();
}

// --- Client --------------------------------------------------------------------

GatewayPushRelayClient::GatewayPushRelayClient(QUrl baseURL, std::shared_ptr<PushRelayTransport> transport,
                                               const QByteArray &identityKey, SecondsClock now)
    : m_baseURL(std::move(baseURL))
    , m_transport(std::move(transport))
    , m_identityKey(identityKey)
    , m_publicKey(crypto::ed25519PublicKey(identityKey))
    , m_now(now ? std::move(now) : SecondsClock([] { return QDateTime::currentSecsSinceEpoch(); }))
{
    // Runs before the client can be used, so a base URL without https never yields a client: the
    // constructor throws. The origin is computed once here, and both register_ and push use that
    // same value.
    validatePushRelayURL(m_baseURL);
    m_origin = pushRelayOrigin(m_baseURL);
}

QCoro::Task<PushRelayResponse> GatewayPushRelayClient::post(QString path, QByteArray body)
{
    if (!m_baseURL.isValid())
        throw PushRelayError(PushRelayError::Kind::invalidRelayURL);
    QUrl url = m_baseURL;
    QString basePath = url.path();
    // The paths passed in begin with a slash, so the trailing ones of the base are removed first:
    // "/relay//" with "/v1/push" gives "/relay/v1/push", and a bare "/" gives "/v1/push".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    if (!url.isValid())
        throw PushRelayError(PushRelayError::Kind::invalidRelayURL);
    PushRelayRequest request{url, std::move(body)};
    const PushRelayResponse response = co_await m_transport->send(std::move(request));
    // Past this check the status is set, which is why register_ and push may dereference it
    // without looking.
    if (!response.status)
        throw PushRelayError(PushRelayError::Kind::notHTTP);
    co_return response;
}

QCoro::Task<PushRegistration> GatewayPushRelayClient::register_(QByteArray deviceToken,
                                                                std::optional<QString> environment,
                                                                std::optional<QString> topic)
{
    // The token goes out as lowercase hex, so the bytes 0A FF become "0aff", while the public key
    // goes as Base64. This request carries no signature; the public key in it belongs to the
    // private key that push signs with.
    const QJsonObject request = JsonWriter()
                                    .set(QStringLiteral("deviceToken"), QString::fromLatin1(deviceToken.toHex()))
                                    .set(QStringLiteral("platform"), QStringLiteral("apns"))
                                    .set(QStringLiteral("publicKey"), QString::fromLatin1(m_publicKey.toBase64()))
                                    .setOptional(QStringLiteral("environment"), environment)
                                    .setOptional(QStringLiteral("topic"), topic)
                                    .object();
    const QString path = QStringLiteral("/v1/register");
    QByteArray body = serializeJson(request);
    const PushRelayResponse response = co_await post(path, std::move(body));
    // Only 200 counts as success; a 201 or 204 would be thrown as rejected as well.
    if (*response.status != 200)
        throw PushRelayError::rejected(*response.status, relayErrorText(response.body));
    // The origin is returned with the grant so that the caller can store both. Push needs it back
    // unchanged.
    co_return PushRegistration{decodeJson<PushGrantResponse>(response.body), m_origin};
}

QCoro::Task<PushRelayOutcome> GatewayPushRelayClient::push(QString grant, QString grantOrigin, QByteArray payload,
                                                           std::optional<QString> pushType,
                                                           std::optional<qint64> priority,
                                                           std::optional<qint64> expiration)
{
    // Checked before anything is signed or sent, so a grant from one relay is not shown to
    // another. This happens, for example, when the configured relay changes while an old grant is
    // still stored.
    if (grantOrigin != m_origin)
        co_return PushRelayOutcome::originMismatch(m_origin, grantOrigin);
    PushSignedFields fields;
    fields.grant = grant;
    // The Base64 text itself is what gets signed and sent, not the raw payload bytes.
    fields.payload = QString::fromLatin1(payload.toBase64());
    fields.timestamp = m_now();
    fields.pushType = pushType;
    fields.priority = priority;
    fields.expiration = expiration;
    // All fields must be filled in before this point, the timestamp included, because the
    // signature covers signingBytes and not the JSON. The key order of the JSON body therefore
    // does not matter, but a value changed after this line would no longer match.
    const QByteArray signature = crypto::ed25519Sign(m_identityKey, fields.signingBytes());
    QJsonObject body = fields.toJson();
    body.insert(QStringLiteral("signature"), QString::fromLatin1(signature.toBase64()));

    const QString path = QStringLiteral("/v1/push");
    QByteArray bytes = serializeJson(body);
    const PushRelayResponse response = co_await post(path, std::move(bytes));
    switch (*response.status) {
    case 200: {
        // The relay has already accepted the push at this point, so an unreadable body only costs
        // the two ids. A null value turns into an empty object below, and both lookups then find
        // nothing.
        const QJsonValue sent = [&] {
            try {
                return parseJson(response.body);
            } catch (const std::exception &) {
                return QJsonValue();
            }
        }();
        const QJsonObject object = sent.toObject();
        const auto text = [&](const QString &key) -> std::optional<QString> {
            const QJsonValue value = object.value(key);
            return value.isString() ? std::optional(value.toString()) : std::nullopt;
        };
        co_return PushRelayOutcome::sent(text(QStringLiteral("apnsId")), text(QStringLiteral("apnsUniqueId")));
    }
    // The device token is no longer in use. This is kept apart from the 401 cases, where the grant
    // or the request is at fault and the token may still be good.
    case 410:
        co_return PushRelayOutcome::unregistered();
    case 401: {
        const std::optional<QString> error = relayErrorText(response.body);
        // Only these two codes say that the grant itself is unusable. Another 401, or one without
        // a readable "error", stays a plain failure with its status, so it is not mistaken for a
        // spent grant. An absent error equals neither text.
        if (error == QStringLiteral("grant_expired") || error == QStringLiteral("invalid_grant"))
            co_return PushRelayOutcome::grantInvalid(error);
        co_return PushRelayOutcome::failed(401, error);
    }
    default:
        // A refusal is returned here, not thrown as in register_, so the caller sees one result
        // type for each answer that the relay gave.
        co_return PushRelayOutcome::failed(*response.status, relayErrorText(response.body));
    }
}

// --- The live registrar ---------------------------------------------------------

LivePushRelayRegistering::LivePushRelayRegistering(Overrides overrides)
    : m_overrides(std::move(overrides))
{
}

GatewayPushRelayClient LivePushRelayRegistering::client(const QByteArray &identityKey) const
{
    // An override replaces the network transport, the base URL or the clock independently of the
    // others. Without a clock the client's constructor falls back to the system time.
    auto transport = m_overrides.transport ? m_overrides.transport : networkPushRelayTransport();
    return GatewayPushRelayClient(m_overrides.baseURL.value_or(defaultPushRelayURL()), std::move(transport),
                                  identityKey, m_overrides.now);
}

QCoro::Task<PushRegistration> LivePushRelayRegistering::register_(QByteArray deviceToken,
                                                                  std::optional<QString> environment,
                                                                  std::optional<QString> topic, QByteArray identityKey)
{
    // The client must live in this coroutine's frame until the inner task ends, as that task uses
    // its members after suspending. Returning the inner task directly, without co_await, would
    // destroy the client too early.
    GatewayPushRelayClient relay = client(identityKey);
    co_return co_await relay.register_(std::move(deviceToken), std::move(environment), std::move(topic));
}

QCoro::Task<PushRelayOutcome> LivePushRelayRegistering::push(QString grant, QString grantOrigin, QByteArray payload,
                                                             std::optional<QString> pushType,
                                                             std::optional<qint64> priority,
                                                             std::optional<qint64> expiration, QByteArray identityKey)
{
    // Built anew for each push, so the identity key passed with this call is the one that signs
    // it. It is held here until the push ends, as in register_.
    GatewayPushRelayClient relay = client(identityKey);
    co_return co_await relay.push(std::move(grant), std::move(grantOrigin), std::move(payload), std::move(pushType),
                                  priority, expiration);
}

} // namespace nemba
