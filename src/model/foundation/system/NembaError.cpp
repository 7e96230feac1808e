/*
 * Turns exceptions into text, whether they come as a reference or as an exception_ptr.
 */
#include "NembaError.h"

namespace nemba {

const char *NembaError::what() const noexcept
{
    try {
        // Stored in the object so that the returned pointer outlives this call; another what() on
        // the same object replaces it.
        m_what = description().toUtf8();
    } catch (...) {
        return "nemba error";
    }
    return m_what.constData();
}

QString describeError(const std::exception &error)
{
    if (const auto *ours = dynamic_cast<const NembaError *>(&error))
        return ours->description();
    return QString::fromUtf8(error.what());
}

QString describeError(std::exception_ptr error)
{
    // Rethrowing a null pointer is not allowed, so it yields an empty text.
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

} // namespace nemba
