#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

namespace nemba {

// Why a call on a Hermes gateway connection got no answer. The Hermes back
// end words it for users; the description is a plain sentence for wherever
// the error is shown as it stands.
class HermesTUIConnectionError : public NembaError
{
public:
    enum class Kind { timedOut, disconnected, closed };

    // `method` got no answer in time; "gateway.ready" for the readiness wait.
    [[nodiscard]] static HermesTUIConnectionError timedOut(QString method) { return {Kind::timedOut, std::move(method)}; }
    // The gateway's output ended.
    [[nodiscard]] static HermesTUIConnectionError disconnected() { return {Kind::disconnected, QString()}; }
    // The back end shut the connection down.
    [[nodiscard]] static HermesTUIConnectionError closed() { return {Kind::closed, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &method() const { return m_method; }

    // A sentence without the wire detail (the method is logged when the call times out).
    [[nodiscard]] QString description() const override;

    friend bool operator==(const HermesTUIConnectionError &a, const HermesTUIConnectionError &b)
    {
        return a.m_kind == b.m_kind && a.m_method == b.m_method;
    }

private:
    HermesTUIConnectionError(Kind kind, QString method)
        : m_kind(kind)
        , m_method(std::move(method))
    {
    }

    Kind m_kind;
    QString m_method;
};

} // namespace nemba
