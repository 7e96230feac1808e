#pragma once

#include "foundation/system/NembaError.h"

namespace nemba {

// A bot's route could not be built; the message is the sentence for the user.
class RouteSetupError : public NembaError
{
public:
    explicit RouteSetupError(QString message)
        : m_message(std::move(message))
    {
    }

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] QString description() const override { return m_message; }

private:
    QString m_message;
};

} // namespace nemba
