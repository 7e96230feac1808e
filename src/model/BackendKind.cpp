/*
 * Turns a back end's raw identifier into a display name and, for two identifiers, a default
 * description of its strengths. Identifiers outside the fixed set are still valid and get a name
 * derived from their own text.
 */
#include "BackendKind.h"

#include "foundation/Text.h"

namespace nemba {

namespace {

// Upper-cases the first character of every white-space-separated word and
// lower-cases the rest.
QString capitalizedWords(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // A high surrogate is taken together with the unit after it, so that a character stored as
        // a pair is case-mapped whole. At the very end of the text it is taken alone, which keeps
        // mid() and the index in range.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QString unit = text.mid(i, length);
        if (unit.at(0).isSpace()) {
            result += unit;
            atWordStart = true;
        } else {
            // Case mapping can lengthen the text ("ß" becomes "SS"), so the reserved size is only
            // an estimate.
            result += atWordStart ? unit.toUpper() : unit.toLower();
            atWordStart = false;
        }
        i += length;
    }
    return result;
}

} // namespace

QList<BackendKind> BackendKind::known()
{
    return {nemba(), hermes(), openclaw(), responses(), omp()};
}

QString BackendKind::displayName() const
{
    // The match is exact and case-sensitive: "omp" gives "OMP", but "OMP" misses every branch and
    // comes out of capitalizedWords as "Omp".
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
