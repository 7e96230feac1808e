#pragma once

#include "FakeHttpServer.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

namespace nemba::test {

// One server-sent event carrying a JSON object.
inline QByteArray sse(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

// A direct bot at the fake server with one model and one session: what it
// answers before any response is streamed.
inline void routeDirectBotWithSession(FakeHttpServer &server, const QJsonObject &session)
{
    server.route("GET", "/v1/nemba/capabilities",
                 FakeHttpResponse::json(200, QJsonObject{{"object", "nemba:capabilities"},
                                                         {"agent_id", "agent-remote"},
                                                         {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "M"}}}},
                                                         {"features", QJsonObject{}},
                                                         {"limits", QJsonObject{}},
                                                         {"endpoints", QJsonObject{}}}));
    server.route("POST", "/v1/nemba/sessions", FakeHttpResponse::json(201, session));
    server.route("GET", "/v1/nemba/sessions",
                 FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                         {"data", QJsonArray{session}},
                                                         {"limit", 100},
                                                         {"offset", 0},
                                                         {"has_more", false}}));
}

} // namespace nemba::test
