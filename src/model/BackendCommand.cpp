/*
 * Compares and hashes slash commands together with the tree beneath them. Arguments and choices
 * reach each other's operators through their lists, so both walks go to full depth and end at
 * empty lists. A field may enter a qHash only if the matching operator== compares it, or equal
 * commands would get different hashes.
 */
#include "BackendCommand.h"

#include "CanonicalFields.h"

namespace nemba {

namespace {

template<typename T>
size_t hashList(const QList<T> &values, size_t seed)
{
    // The length goes in first, so an empty list still folds a 0. Each element is then seeded with
    // the result so far, which makes order count: for [a, b] the result is qHash(b, qHash(a, s)),
    // where s is the seed after folding the size 2.
    seed = ::qHash(values.size(), seed);
    for (const T &value : values)
        seed = qHash(value, seed);
    return seed;
}

} // namespace

bool operator==(const BackendCommandArgument &a, const BackendCommandArgument &b)
{
    return canonicallyEqual(a.name, b.name) && canonicallyEqual(a.summary, b.summary) && a.choices == b.choices;
}

bool operator==(const BackendCommandChoice &a, const BackendCommandChoice &b)
{
    return canonicallyEqual(a.name, b.name) && canonicallyEqual(a.summary, b.summary)
        && canonicallyEqual(a.hint, b.hint) && a.arguments == b.arguments;
}

bool operator==(const BackendCommand &a, const BackendCommand &b)
{
    return canonicallyEqual(a.name, b.name) && canonicallyEqual(a.summary, b.summary)
        && canonicallyEqual(a.hint, b.hint) && canonicallyEqual(a.aliases, b.aliases) && a.arguments == b.arguments;
}

size_t qHash(const BackendCommandArgument &argument, size_t seed)
{
    seed = canonical::hash(argument.name, seed);
    seed = canonical::hash(argument.summary, seed);
    return hashList(argument.choices, seed);
}

size_t qHash(const BackendCommandChoice &choice, size_t seed)
{
    seed = canonical::hash(choice.name, seed);
    seed = canonical::hash(choice.summary, seed);
    seed = canonical::hash(choice.hint, seed);
    return hashList(choice.arguments, seed);
}

size_t qHash(const BackendCommand &command, size_t seed)
{
    seed = canonical::hash(command.name, seed);
    seed = canonical::hash(command.summary, seed);
    seed = canonical::hash(command.hint, seed);
    seed = canonical::hash(command.aliases, seed);
    return hashList(command.arguments, seed);
}

} // namespace nemba
