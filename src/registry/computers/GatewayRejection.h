#pragma once

#include "GatewayAdmissionStatus.h"

#include "foundation/system/NembaError.h"

namespace nemba {

// A computer's gateway refused this device. It carries no sentence of its own:
// whoever shows it to the user words it from the status.
class GatewayRejection : public NembaError
{
public:
    explicit GatewayRejection(GatewayAdmissionStatus status)
        : m_status(status)
    {
    }

    [[nodiscard]] GatewayAdmissionStatus status() const { return m_status; }

    // A diagnostic text for logs, naming the status.
    [[nodiscard]] QString description() const override;

    friend bool operator==(const GatewayRejection &a, const GatewayRejection &b) { return a.m_status == b.m_status; }

private:
    GatewayAdmissionStatus m_status;
};

} // namespace nemba
