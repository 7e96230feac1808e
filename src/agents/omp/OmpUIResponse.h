#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// The answer to one of omp's user-interface requests. Not a request: it has
// no request id and gets no reply. The back end sends "value" alone, or
// "confirmed" alone, or "cancelled" true.
struct OmpUIResponse
{
    // The "id" of the request being answered.
    QString id;
    std::optional<QString> value;
    std::optional<bool> confirmed;
    std::optional<bool> cancelled;

    friend bool operator==(const OmpUIResponse &, const OmpUIResponse &) = default;
};

// The answer line, members in the order "type", "id", "value", "confirmed",
// "cancelled" (absent ones left out), ending in a line feed.
[[nodiscard]] QByteArray encodeOmpUIResponse(const OmpUIResponse &response);

} // namespace nemba
