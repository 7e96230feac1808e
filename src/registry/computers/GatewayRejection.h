#pragma once

#include "GatewayAdmissionStatus.h"

#include "foundation/system/NembaError.h"

namespace nemba {

// A computer's gateway refused this device. Its description is what the
// person is to do about it, as the computer's status says it too.
class GatewayRejection : public NembaError
{
public:
    explicit GatewayRejection(GatewayAdmissionStatus status)
        : m_status(status)
    {
    }

    [[nodiscard]] GatewayAdmissionStatus status() const { return m_status; }

    static inline const QString notPairedSentence
        = QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.");

    [[nodiscard]] QString description() const override;

    friend bool operator==(const GatewayRejection &a, const GatewayRejection &b) { return a.m_status == b.m_status; }

private:
    GatewayAdmissionStatus m_status;
};

} // namespace nemba
