#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace nemba::test {

// One request as the fake server received it, byte for byte.
struct FakeHttpRequest
{
    QByteArray method;
    // The request target as sent: the path with its query, still percent-encoded.
    QByteArray target;
    // In the order sent, names as written.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The target up to its "?".
    [[nodiscard]] QByteArray path() const;
    // The text after the first "?"; none when the target has no "?".
    [[nodiscard]] std::optional<QByteArray> query() const;
    // The first header of that name, compared without regard to case.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
    // "GET /v1/models": what a request log compares most often.
    [[nodiscard]] QByteArray line() const { return method + ' ' + target; }
};

} // namespace nemba::test
