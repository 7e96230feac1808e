#include "NullDeviceTokenProvider.h"

namespace nemba {

QCoro::Task<std::optional<QByteArray>> NullDeviceTokenProvider::deviceToken()
{
    co_return std::nullopt;
}

} // namespace nemba
