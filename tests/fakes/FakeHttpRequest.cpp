/*
 * Splits a request's target at its first "?" and finds headers by a scan in sending order, working
 * on the raw bytes without decoding them.
 */
#include "FakeHttpRequest.h"

namespace nemba::test {

QByteArray FakeHttpRequest::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

std::optional<QByteArray> FakeHttpRequest::query() const
{
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return std::nullopt;
    // "/v1/models?" gives an empty query here, unlike the nullopt for "/v1/models".
    return target.mid(mark + 1);
}

std::optional<QByteArray> FakeHttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

} // namespace nemba::test
