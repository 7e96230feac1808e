#pragma once

#include "foundation/async/CancellationToken.h"
#include "foundation/system/NembaError.h"

#include <QNetworkReply>
#include <QString>

#include <exception>

namespace nemba {

// The one error that means "stopped on request"; every cancellable operation
// ends with it when its token is cancelled.
class CancellationError : public NembaError
{
public:
    [[nodiscard]] QString description() const override;
};

// A failed network request. A reply aborted on request carries
// QNetworkReply::OperationCanceledError and counts as a cancellation.
class NetworkError : public NembaError
{
public:
    explicit NetworkError(QNetworkReply::NetworkError code, QString message);

    [[nodiscard]] QNetworkReply::NetworkError code() const;
    [[nodiscard]] QString description() const override;

private:
    QNetworkReply::NetworkError m_code;
    QString m_message;
};

// True for a CancellationError and for a NetworkError whose request was aborted.
[[nodiscard]] bool isCancellation(const std::exception &error);
[[nodiscard]] bool isCancellation(std::exception_ptr error);

} // namespace nemba
