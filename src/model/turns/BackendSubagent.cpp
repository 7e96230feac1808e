/*
 * Shortens a sub-agent's title and detail on construction and compares all its fields. Assigning
 * title or detail later bypasses the limit.
 */
#include "BackendSubagent.h"

#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

namespace nemba {

namespace {
constexpr qsizetype kLineLimit = 240;
}

// The parameters share the members' names; inside the parentheses each name means the parameter,
// so previewLine receives the caller's full text.
BackendSubagent::BackendSubagent(QString id, const QString &title, QString agent, const QString &detail, Status status,
                                 qint64 index)
    : id(std::move(id))
    , title(previewLine(title, kLineLimit))
    , agent(std::move(agent))
    , detail(previewLine(detail, kLineLimit))
    , status(status)
    , index(index)
{
}

bool operator==(const BackendSubagent &a, const BackendSubagent &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.title, b.title) && canonicallyEqual(a.agent, b.agent)
        && canonicallyEqual(a.detail, b.detail) && a.status == b.status && a.index == b.index;
}

} // namespace nemba
