#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

namespace nemba {

// A failure that a Responses transport reports in words of its own: a
// machine-readable "nemba:<name>" code and a sentence for the user. Callers
// that act on a failure compare the code, never the message.
class ResponsesTransportError : public NembaError
{
public:
    ResponsesTransportError(QString code, QString message)
        : m_code(std::move(code))
        , m_message(std::move(message))
    {
    }

    [[nodiscard]] const QString &code() const { return m_code; }
    [[nodiscard]] const QString &message() const { return m_message; }

    // "<code>: <message>".
    [[nodiscard]] QString description() const override;

    friend bool operator==(const ResponsesTransportError &a, const ResponsesTransportError &b)
    {
        return a.m_code == b.m_code && a.m_message == b.m_message;
    }

private:
    QString m_code;
    QString m_message;
};

} // namespace nemba
