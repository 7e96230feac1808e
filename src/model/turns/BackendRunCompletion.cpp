/*
 * Reads a routine's last run out of a job object and keeps equality and hashing in step over the
 * three cases.
 */
#include "BackendRunCompletion.h"

#include "RecordHasher.h"
#include "services/WireHelpers.h"

#include <QJsonObject>

namespace nemba {

std::optional<QDateTime> BackendRunCompletion::instant() const
{
    if (m_kind == Kind::at)
        return m_instant;
    return std::nullopt;
}

BackendRunCompletion BackendRunCompletion::fromLastRun(const QJsonObject &job)
{
    const auto it = job.constFind(QStringLiteral("last_run_at"));
    // This test must precede the null test: the end iterator can't be dereferenced, and a missing
    // key means something other than null.
    if (it == job.constEnd())
        return unreported();
    if (it->isNull())
        return never();
    if (const auto date = parseBackendDate(*it))
        return at(*date);
    return unreported();
}

bool operator==(const BackendRunCompletion &a, const BackendRunCompletion &b)
{
    return a.m_kind == b.m_kind && a.m_instant == b.m_instant;
}

size_t qHash(const BackendRunCompletion &completion, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(completion.kind());
    // Only the at case carries an instant; the kind alone tells the others apart.
    if (const auto instant = completion.instant())
        hasher.add(*instant);
    return hasher.value();
}

} // namespace nemba
