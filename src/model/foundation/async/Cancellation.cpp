/*
 * Implements the error types and the test that tells a requested stop from a real failure.
 */
#include "Cancellation.h"

#include <utility>

namespace nemba {

QString CancellationError::description() const
{
    return QStringLiteral("The operation was cancelled.");
}

NetworkError::NetworkError(QNetworkReply::NetworkError code, QString message)
    : m_code(code)
    , m_message(std::move(message))
{
}

QNetworkReply::NetworkError NetworkError::code() const
{
    return m_code;
}

QString NetworkError::description() const
{
    return m_message;
}

bool isCancellation(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error))
        return true;
    // An aborted request gives true here, while a NetworkError with TimeoutError gives false.
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return network->code() == QNetworkReply::OperationCanceledError;
    return false;
}

bool isCancellation(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        // An exception_ptr cannot be inspected directly; catching by reference keeps the dynamic
        // type that the casts in the other overload need.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isCancellation(e);
    } catch (...) {
        return false;
    }
}

} // namespace nemba
