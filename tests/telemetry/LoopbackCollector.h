#pragma once

#include "FakeHttpServer.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace nemba::test {

// The crash reporter's endpoint on loopback: takes every post, keeps the records.
class LoopbackCollector
{
public:
    LoopbackCollector() { server.route("POST", "/collect", FakeHttpResponse::empty(200)); }

    [[nodiscard]] QUrl endpoint() const { return server.url(QStringLiteral("/collect")); }

    // Every record posted so far, in order.
    [[nodiscard]] QList<QJsonObject> records() const
    {
        QList<QJsonObject> all;
        for (const FakeHttpRequest &request : server.requests()) {
            const QJsonArray records = QJsonDocument::fromJson(request.body).object().value("records").toArray();
            for (const QJsonValue &record : records)
                all.append(record.toObject());
        }
        return all;
    }

    [[nodiscard]] QList<QJsonObject> records(const QString &type) const
    {
        QList<QJsonObject> matching;
        for (const QJsonObject &record : records()) {
            if (record.value("type").toString() == type)
                matching.append(record);
        }
        return matching;
    }

    // Runs the event loop until `count` records of `type` arrived.
    [[nodiscard]] bool waitFor(const QString &type, qsizetype count)
    {
        return waitUntil([&] { return records(type).size() >= count; });
    }

    FakeHttpServer server;
};

} // namespace nemba::test
