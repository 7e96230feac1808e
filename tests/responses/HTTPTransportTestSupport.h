#pragma once

#include "FakeHttpServer.h"
#include "TestSupport.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/ManualClock.h"
#include "transport/HTTPResponsesTransport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {

// The error `task` failed with, when it is an `Error`; a test failure otherwise.
template<typename Error, typename T>
std::optional<Error> failureOf(QCoro::Task<T> task)
{
    std::exception_ptr error;
    try {
        runSync(std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        ADD_FAILURE() << "the operation succeeded";
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const Error &expected) {
        return expected;
    } catch (...) {
    }
    ADD_FAILURE() << "it failed otherwise: " << describeError(error).toStdString();
    return std::nullopt;
}

// A transport against a fake server on loopback, with numbered UUIDs and a
// clock that moves only when a test moves it.
class HTTPTransportTest : public ::testing::Test
{
public:
    FakeHttpServer server;
    ManualClock clock;
    QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    int uuids = 0;

    [[nodiscard]] HTTPResponsesTransport::Options options()
    {
        HTTPResponsesTransport::Options options;
        options.makeUUID = [this] {
            return QUuid::fromString(QStringLiteral("0000000a-000b-000c-000d-%1").arg(++uuids, 12, 10, QLatin1Char('0')));
        };
        options.now = [this] { return now; };
        options.clock = &clock;
        return options;
    }

    [[nodiscard]] std::unique_ptr<HTTPResponsesTransport> make(const QString &path = {},
                                                               const QString &apiKey = QStringLiteral("sk-test"),
                                                               const BackendKind &kind = BackendKind::responses())
    {
        return std::make_unique<HTTPResponsesTransport>(server.url(path), apiKey, kind, options());
    }

    [[nodiscard]] static QJsonObject capabilitiesJson(const QString &agentID, const QJsonObject &features = {})
    {
        return QJsonObject{{"object", "nemba:capabilities"}, {"agent_id", agentID}, {"models", QJsonArray{}},
                           {"features", features},           {"limits", QJsonObject{}}, {"endpoints", QJsonObject{}}};
    }

    // An endpoint with the extension, reporting `agentID`.
    void serveExtension(const QString &agentID = QStringLiteral("agent-remote"), const QJsonObject &features = {})
    {
        server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilitiesJson(agentID, features)));
    }

    // A plain Responses endpoint, with no model routes.
    void servePlain()
    {
        server.route("GET", "/v1/nemba/capabilities", FakeHttpResponse::bytes(404, "not found", "text/plain"));
        server.route("HEAD", "/v1/responses", FakeHttpResponse::empty(405));
    }

    [[nodiscard]] static QJsonObject sessionJson(const QString &id, const QString &agentID = QStringLiteral("agent"))
    {
        return QJsonObject{{"id", id}, {"agent_id", agentID}, {"title", "T"}};
    }

    [[nodiscard]] static QJsonObject listJson(const QJsonArray &data, bool hasMore)
    {
        return QJsonObject{{"object", "list"}, {"data", data}, {"limit", 100}, {"offset", 0}, {"has_more", hasMore}};
    }

    [[nodiscard]] static QJsonValue bodyJson(const FakeHttpRequest &request)
    {
        const QJsonDocument document = QJsonDocument::fromJson(request.body);
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
};

} // namespace nemba::test
