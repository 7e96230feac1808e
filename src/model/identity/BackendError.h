#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

namespace nemba {

// The error back ends and their callers raise. Every case describes itself with
// a complete sentence for the user, which callers show unchanged.
class BackendError : public NembaError
{
public:
    enum class Kind { badResponse, server, unsupported, notConfigured, unreachable, invalidEndpoint };

    [[nodiscard]] static BackendError badResponse(QString message) { return {Kind::badResponse, std::move(message)}; }
    [[nodiscard]] static BackendError server(QString message) { return {Kind::server, std::move(message)}; }
    [[nodiscard]] static BackendError unsupported(QString message) { return {Kind::unsupported, std::move(message)}; }
    // `name` is the bot's display name.
    [[nodiscard]] static BackendError notConfigured(QString name) { return {Kind::notConfigured, std::move(name)}; }
    [[nodiscard]] static BackendError unreachable(QString message) { return {Kind::unreachable, std::move(message)}; }
    [[nodiscard]] static BackendError invalidEndpoint() { return {Kind::invalidEndpoint, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The case's payload: the message, or the bot's name for notConfigured.
    [[nodiscard]] const QString &payload() const { return m_payload; }

    [[nodiscard]] QString description() const override;

private:
    BackendError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    Kind m_kind;
    QString m_payload;
};

} // namespace nemba
