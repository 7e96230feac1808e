// Capability discovery: the Nemba extension, else a plain Responses endpoint
// described from its model list, which the transport keeps and refreshes.

#include "HTTPResponsesTransport.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "transport/HTTPError.h"
#include "http/HttpClient.h"

#include <QJsonArray>
#include <QJsonObject>

namespace nemba {

namespace {

// An element of a model list: an object with a string "id", named by its
// string "name" or else by its id.
std::optional<NembaModel> listedModel(const QJsonValue &element)
{
    // toObject gives an empty object for anything that is not one, so a bare string or number in
    // the list fails the id test below and is skipped. The entry {"id":"m1"} becomes a model with
    // id and name "m1", while a string "name" is taken as it is, even when empty.
    const QJsonObject object = element.toObject();
    if (!object.value(QLatin1String("id")).isString())
        return std::nullopt;
    NembaModel model;
    model.id = object.value(QLatin1String("id")).toString();
    const QJsonValue name = object.value(QLatin1String("name"));
    model.name = name.isString() ? name.toString() : model.id;
    return model;
}

NembaModel namedModel(const QString &id)
{
    NembaModel model;
    model.id = id;
    model.name = id;
    return model;
}

// Shared by connectionCheck and discoverModels. Through tolerantGet it also serves as a key in
// m_refusedRoutes, which connectionCheck does not consult.
const QString modelsPath = QStringLiteral("/v1/models");

} // namespace

BackendError HTTPResponsesTransport::keyRefused(int status)
{
    return BackendError::unsupported(
        QStringLiteral("The bot refused its API key (HTTP %1). Check the key in the bot's settings.").arg(status));
}

// The description of an endpoint that cannot describe itself. Only "responses" is set, so a lookup
// of any other feature with a default of false finds it off. The agent id is the caller's own.
NembaCapabilities HTTPResponsesTransport::describedEndpoint(const QString &agentID, QList<NembaModel> models) const
{
    NembaCapabilities capabilities;
    capabilities.object = QStringLiteral("nemba:capabilities");
    capabilities.agentID = agentID;
    capabilities.models = std::move(models);
    capabilities.features.insert(QStringLiteral("responses"), true);
    return capabilities;
}

// With no fallback model the description is still returned, with an empty model list.
NembaCapabilities HTTPResponsesTransport::fallbackDescription(const QString &agentID) const
{
    QList<NembaModel> models;
    if (m_fallbackModel)
        models.append(namedModel(*m_fallbackModel));
    return describedEndpoint(agentID, std::move(models));
}

// Built anew on each call from the kept models, so callers with different agent ids share one list
// and each gets its own id back.
NembaCapabilities HTTPResponsesTransport::plainDescription(const QString &agentID) const
{
    return m_models.isEmpty() ? fallbackDescription(agentID) : describedEndpoint(agentID, m_models);
}

QCoro::Task<> HTTPResponsesTransport::refreshModels(CancellationToken cancellation)
{
    // Set first: a refresh that finds nothing waits its minute like any other.
    m_modelsAskedAt = clock().now();
    // Other calls can run during this wait. They see the time set above and answer from the old
    // models instead of starting a second discovery. If discovery throws, m_models keeps what it
    // held.
    QList<NembaModel> models = co_await discoverModels(std::move(cancellation));
    if (!models.isEmpty())
        m_models = std::move(models);
}

QCoro::Task<NembaCapabilities> HTTPResponsesTransport::capabilities(QString agentID, CancellationToken cancellation)
{
    // An unset optional does not equal false, so only an endpoint known to be plain is answered
    // here. Both an unknown endpoint and one with the extension go on to the request below.
    if (m_hasNemba == false) {
        // The models found stay for later calls, asked for again once a minute.
        const Instant now = clock().now();
        // With the 60 second interval, a list asked for at 10:00:00 still serves a call at
        // 10:00:59, and a call at 10:01:00 asks again.
        if (!m_modelsAskedAt || now - *m_modelsAskedAt >= modelRefreshInterval)
            co_await refreshModels(cancellation);
        co_return plainDescription(agentID);
    }

    try {
        const QByteArray reply = co_await send("GET", QStringLiteral("/v1/nemba/capabilities"), {}, {}, std::nullopt,
                                          cancellation);
        // Decoded before either member is set, so a reply that does not decode leaves discovery
        // where it was. The agent id stored next takes precedence over the caller's in
        // effectiveAgentID.
        NembaCapabilities capabilities = decodeBody<NembaCapabilities>(reply);
        m_hasNemba = true;
        m_nembaAgentID = capabilities.agentID;
        co_return capabilities;
    } catch (const HTTPError &error) {
        // Only a 404 says the extension is missing; anything else leaves it unknown.
        if (error.status() != 404)
            throw;
    }

    // Reached only after a 404. The rest of discovery stands outside the handler because C++
    // allows no co_await inside one. This throw comes before m_hasNemba changes, so the next call
    // asks the extension route again.
    if (m_requiresNembaSessions) {
        throw BackendError::unsupported(QStringLiteral(
            "This saved Hermes connection needs Nemba sessions. Add its Hermes from Add Bot on its computer, or replace "
            "it with a direct Responses bot."));
    }
    // Final for this transport, also when the probe below fails.
    m_hasNemba = false;
    // A probe that throws ends the call before any models are asked for. Later calls take the
    // branch at the top and do not probe again.
    co_await probeResponses(cancellation);
    co_await refreshModels(cancellation);
    co_return plainDescription(agentID);
}

QCoro::Task<NembaCapabilities> HTTPResponsesTransport::connectionCheck(QString agentID, CancellationToken cancellation)
{
    // Here capabilities always sends a request, so it serves as the live check. A 401 or 403
    // passes on as HTTPError, unlike on the first discovery.
    if (m_hasNemba == true)
        co_return co_await capabilities(std::move(agentID), std::move(cancellation));
    // The probe and the model requests already turn 401 and 403 into keyRefused. This handler is
    // for the extension route, whose HTTPError leaves capabilities unchanged.
    if (!m_hasNemba) {
        std::optional<int> refusedStatus;
        try {
            co_return co_await capabilities(agentID, cancellation);
        } catch (const HTTPError &error) {
            if (error.status() != 401 && error.status() != 403)
                throw;
            refusedStatus = error.status();
        }
        throw keyRefused(*refusedStatus);
    }

    // Uses start instead of send because send throws for every status outside 2xx, while here a
    // 404 or 429 still counts as a working connection.
    const auto reader = start(makeRequest(modelsPath, {}, {}), "GET", std::nullopt, cancellation);
    const std::optional<int> status = co_await reader->status();
    if (!status)
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    if (*status == 401 || *status == 403)
        throw keyRefused(*status);
    if (*status >= 500) {
        // A server that fails even its model list (a proxy whose server is
        // down answers 502) cannot take a turn either.
        const std::optional<QByteArray> errorBody = co_await reader->readAll(errorBodyLimit);
        throw statusError(*reader, *status, errorSummary(errorBody));
    }
    if (*status >= 200 && *status <= 299) {
        const std::optional<QByteArray> body = co_await reader->readAll(replyLimit);
        // Stays unset when the body was not read whole or is not JSON. Neither fails the check;
        // they only leave the models alone.
        std::optional<QJsonValue> listing;
        try {
            if (body)
                listing = parseJson(*body);
        } catch (const DecodingError &) {
        }
        if (listing) {
            if (QList<NembaModel> models = listedModels(*listing); !models.isEmpty()) {
                // List and time change together, so capabilities can use this list for the next
                // minute without a request. An empty listing touches neither, and the next
                // capabilities call may still run the whole discovery.
                m_models = std::move(models);
                m_modelsAskedAt = clock().now();
            }
        }
    }
    // Any other answer still shows the endpoint is there; the models stay as they were.
    co_return plainDescription(agentID);
}

// HEAD asks whether the route exists without creating a response. Returning normally means it
// does; every other outcome throws.
QCoro::Task<> HTTPResponsesTransport::probeResponses(CancellationToken cancellation)
{
    const auto reader = start(makeRequest(QStringLiteral("/v1/responses"), {}, {}), "HEAD", std::nullopt, cancellation);
    const std::optional<int> status = co_await reader->status();
    if (!status)
        throw BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP."));
    if (*status == 401 || *status == 403)
        throw keyRefused(*status);
    // A 400 or 405 comes from a route that is there but does not accept this request, so both
    // pass.
    if ((*status >= 200 && *status <= 299) || *status == 400 || *status == 405)
        co_return;
    if (*status == 404) {
        throw BackendError::unsupported(
            QStringLiteral("This direct bot does not expose /v1/responses. Update its API server before reconnecting."));
    }
    // What is left, such as 429 or 500, says nothing certain about the route and is reported as it
    // came.
    const std::optional<QByteArray> errorBody = co_await reader->readAll(errorBodyLimit);
    throw statusError(*reader, *status, errorSummary(errorBody));
}

// An empty result means no usable answer, whatever the cause. A refused key and a cancelled call
// are the failures that get out.
QCoro::Task<std::optional<QJsonValue>> HTTPResponsesTransport::tolerantGet(QString path,
                                                                          CancellationToken cancellation)
{
    if (m_refusedRoutes.contains(path))
        co_return std::nullopt;
    std::optional<QByteArray> body;
    try {
        // The keyRefused thrown in the first handler is not caught by the catch (...) beside it,
        // which sees only what the try block throws. A 500 or a network failure leaves the body
        // unset without marking the route, so the next refresh tries it again.
        body = co_await send("GET", path, {}, {}, std::nullopt, cancellation);
    } catch (const HTTPError &error) {
        // A refused key is no missing route: discovery ends with the key error.
        if (error.status() == 401 || error.status() == 403)
            throw keyRefused(error.status());
        // The endpoint has no such route: asking again every refresh only fills its log.
        if (error.status() == 404 || error.status() == 405)
            m_refusedRoutes.insert(path);
    } catch (...) {
        // Model discovery never fails, but a cancelled call still ends as cancelled.
        if (cancellation.isCancelled())
            throw CancellationError();
    }
    if (!body)
        co_return std::nullopt;
    try {
        const QJsonValue value = parseJson(*body);
        if (value.isNull())
            co_return std::nullopt;
        co_return value;
    } catch (const DecodingError &) {
        co_return std::nullopt;
    }
}

QList<NembaModel> HTTPResponsesTransport::listedModels(const QJsonValue &listing)
{
    QList<NembaModel> models;
    const QJsonObject object = listing.toObject();
    QJsonArray list;
    // An array under "data" wins even when it is empty; "models" is then not looked at.
    if (object.value(QLatin1String("data")).isArray())
        list = object.value(QLatin1String("data")).toArray();
    else if (object.value(QLatin1String("models")).isArray())
        list = object.value(QLatin1String("models")).toArray();
    // as_const keeps the range-for from detaching the shared Qt container.
    for (const QJsonValue &element : std::as_const(list)) {
        if (auto model = listedModel(element))
            models.append(std::move(*model));
    }
    return models;
}

QCoro::Task<QList<NembaModel>> HTTPResponsesTransport::discoverModels(CancellationToken cancellation)
{
    QList<NembaModel> models;
    if (const std::optional<QJsonValue> listing = co_await tolerantGet(modelsPath, cancellation); listing)
        models = listedModels(*listing);
    if (!models.isEmpty())
        co_return models;

    // Asked only when the model list gave nothing usable, so an endpoint that lists its models
    // costs one request per refresh.
    const std::optional<QJsonValue> described = co_await tolerantGet(QStringLiteral("/v1/capabilities"), cancellation);
    if (!described)
        co_return models;
    // A body that is no object counts as an empty one.
    const QJsonObject object = described->toObject();
    // The first member of the right type decides: {"model":null,"model_id":"m1"} gives m1.
    if (object.value(QLatin1String("model")).isString()) {
        models.append(namedModel(object.value(QLatin1String("model")).toString()));
    } else if (object.value(QLatin1String("model_id")).isString()) {
        models.append(namedModel(object.value(QLatin1String("model_id")).toString()));
    } else if (object.value(QLatin1String("models")).isArray()) {
        const QJsonArray list = object.value(QLatin1String("models")).toArray();
        // Strings and objects may be mixed: ["a",{"id":"b"},5] gives a and b.
        for (const QJsonValue &element : list) {
            if (element.isString())
                models.append(namedModel(element.toString()));
            else if (auto model = listedModel(element))
                models.append(std::move(*model));
        }
    }
    co_return models;
}

} // namespace nemba
