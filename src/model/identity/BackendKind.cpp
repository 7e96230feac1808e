/*
 * Turns the raw text of a kind into what the interface and the bot selector get. A kind the
 * lookups don't list still works: it gets a generated name and no strengths.
 */
#include "BackendKind.h"

#include "foundation/text/Text.h"

namespace nemba {

QList<BackendKind> BackendKind::known()
{
    return {nemba(), hermes(), openclaw(), responses(), omp()};
}

QString BackendKind::displayName() const
{
    // These lookups compare exactly and by case, unlike operator==, so "HERMES" falls through to
    // the last return.
    if (rawValue == u"hermes")
        return QStringLiteral("Hermes");
    if (rawValue == u"nemba")
        return QStringLiteral("Nemba");
    if (rawValue == u"openclaw")
        return QStringLiteral("OpenClaw");
    if (rawValue == u"responses")
        return QStringLiteral("Responses");
    if (rawValue == u"omp")
        return QStringLiteral("OMP");
    return capitalizedWords(rawValue);
}

std::optional<QString> BackendKind::defaultStrengths() const
{
    if (rawValue == u"hermes")
        return QStringLiteral("Long-running coding and research tasks. Can read and edit files, run shell commands, "
                              "and search the web.");
    if (rawValue == u"omp")
        return QStringLiteral("Coding and terminal tasks in local projects. Can read and edit files, run shell "
                              "commands, and search the web.");
    // The other listed kinds, such as openclaw, end here too: callers get none, not an empty text.
    return std::nullopt;
}

bool operator==(const BackendKind &a, const BackendKind &b)
{
    return canonicallyEqual(a.rawValue, b.rawValue);
}

size_t qHash(const BackendKind &kind, size_t seed)
{
    return canonicalHash(kind.rawValue, seed);
}

} // namespace nemba
