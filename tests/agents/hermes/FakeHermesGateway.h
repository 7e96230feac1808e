#pragma once

#include "AsyncTestSupport.h"
#include "HermesTUIConnection.h"

#include "foundation/time/ManualClock.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

namespace nemba::test {

// Actions of the fake gateway's scenario (see FakeScenario.h).
inline QJsonObject hermesAction(const char *type, QJsonValue payload = QJsonValue::Undefined, const char *session = nullptr)
{
    QJsonObject action{{QStringLiteral("event"), QString::fromUtf8(type)}};
    if (!payload.isUndefined())
        action.insert(QStringLiteral("payload"), payload);
    if (session)
        action.insert(QStringLiteral("session_id"), QString::fromUtf8(session));
    return action;
}

// A request of the gateway's own, waiting for the client's answer.
inline QJsonObject gatewayRequest(const char *method, const char *id, QJsonObject params)
{
    return {{QStringLiteral("request"), QString::fromUtf8(method)}, {QStringLiteral("id"), QString::fromUtf8(id)},
            {QStringLiteral("params"), params}};
}

inline QJsonObject replyWith(QJsonValue value, const char *to = nullptr)
{
    QJsonObject action{{QStringLiteral("reply"), value}};
    if (to)
        action.insert(QStringLiteral("to"), QString::fromUtf8(to));
    return action;
}

inline QJsonObject errorWith(qint64 code, const char *message = "", const char *to = nullptr)
{
    QJsonObject action{{QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), QString::fromUtf8(message)}}}};
    if (to)
        action.insert(QStringLiteral("to"), QString::fromUtf8(to));
    return action;
}

inline QJsonArray actions(std::initializer_list<QJsonObject> list)
{
    QJsonArray array;
    for (const QJsonObject &action : list)
        array.append(action);
    return array;
}

// A method whose first request runs the first list, its second the second, and so on.
inline QJsonObject calls(std::initializer_list<QJsonArray> lists)
{
    QJsonArray array;
    for (const QJsonArray &list : lists)
        array.append(list);
    return {{QStringLiteral("calls"), array}};
}

inline QJsonObject scenario(QJsonArray start, QJsonObject methods = {})
{
    return {{QStringLiteral("start"), start}, {QStringLiteral("methods"), methods}};
}

// Which clock times the carrier's shutdown: the real one, or the gateway's
// manual clock, whose deadlines the test steps to.
enum class CarrierClock { system, manual };

// One fake gateway process behind a real carrier, with the connection over
// it. Its home folder is a fresh temporary HERMES_HOME.
class FakeGateway
{
public:
    explicit FakeGateway(const QJsonObject &scenario, CarrierClock carrierClock = CarrierClock::system)
    {
        QFile file(QDir(m_home.path()).filePath(QStringLiteral("fake-hermes.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(scenario).toJson());
        file.close();
        BackendProcessTarget target;
        target.executable = QStringLiteral(NEMBA_FAKE_HERMES);
        target.arguments = {QStringLiteral("-m"), QStringLiteral("tui_gateway.entry")};
        target.environment = {{QStringLiteral("HERMES_HOME"), m_home.path()}};
        target.workingDirectory = m_home.path();
        carrier = BackendSpawnCarrier::create(target, {}, BackendSpawnCarrier::applicationEnvironment(),
                                              carrierClock == CarrierClock::manual ? static_cast<Clock &>(clock)
                                                                                   : Clock::system());
        connection = HermesTUIConnection::create(carrier, clock);
    }
    virtual ~FakeGateway()
    {
        connection.reset();
        runSync(carrier->shutdown());
    }
    FakeGateway(const FakeGateway &) = delete;
    FakeGateway &operator=(const FakeGateway &) = delete;

    // The fake's log lines.
    [[nodiscard]] QStringList log() const
    {
        QFile file(QDir(m_home.path()).filePath(QStringLiteral("fake-hermes.log")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    // Each request line as the fake received it.
    [[nodiscard]] QStringList requests() const
    {
        QStringList lines = log().filter(QRegularExpression(QStringLiteral("^request: ")));
        for (QString &line : lines)
            line.remove(0, 9);
        return lines;
    }
    // The methods of the requests, in order.
    [[nodiscard]] QStringList methods() const
    {
        QStringList names;
        for (const QString &line : requests())
            names.append(QJsonDocument::fromJson(line.toUtf8()).object().value(QLatin1String("method")).toString());
        return names;
    }
    // The parameters of every request of `method`, in order.
    [[nodiscard]] QList<QJsonObject> params(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QString &line : requests()) {
            const QJsonObject request = QJsonDocument::fromJson(line.toUtf8()).object();
            if (request.value(QLatin1String("method")).toString() == method)
                found.append(request.value(QLatin1String("params")).toObject());
        }
        return found;
    }
    // Every line the client sent to answer one of the fake's own requests, in order.
    [[nodiscard]] QList<QJsonObject> responses() const
    {
        QList<QJsonObject> found;
        for (const QString &line : log()) {
            if (line.startsWith(QLatin1String("response: ")))
                found.append(QJsonDocument::fromJson(line.mid(10).toUtf8()).object());
        }
        return found;
    }
    bool waitForResponses(qsizetype count)
    {
        return waitUntil([&] { return responses().size() >= count; });
    }
    bool waitForRequests(qsizetype count)
    {
        return waitUntil([&] { return requests().size() >= count; });
    }
    bool waitForMethod(const QString &method, qsizetype count = 1)
    {
        return waitUntil([&] { return methods().count(method) >= count; });
    }
    [[nodiscard]] QString home() const { return m_home.path(); }

    ManualClock clock;
    std::shared_ptr<BackendSpawnCarrier> carrier;
    std::shared_ptr<HermesTUIConnection> connection;

private:
    QTemporaryDir m_home;
};

} // namespace nemba::test
