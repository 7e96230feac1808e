/*
 * Compares and hashes slash commands and their nested arguments and choices, chaining each
 * record's fields through one RecordHasher. Fields are folded in a fixed order, and equality and
 * hash cover the same ones, so equal commands hash alike.
 */
#include "BackendCommand.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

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
    // The list goes through Qt's QList hash, which calls the qHash of each choice, and that in
    // turn hashes the choice's arguments. The recursion ends at empty lists, and each nested list
    // is hashed from seed 0 before it is folded in here.
    return RecordHasher(seed).add(argument.name).add(argument.summary).add(argument.choices).value();
}

size_t qHash(const BackendCommandChoice &choice, size_t seed)
{
    return RecordHasher(seed).add(choice.name).add(choice.summary).add(choice.hint).add(choice.arguments).value();
}

size_t qHash(const BackendCommand &command, size_t seed)
{
    // An absent summary or hint folds one 0, a present one folds 1 and then its text. Aliases fold
    // their count before their texts, so their number and order both matter.
    return RecordHasher(seed)
        .add(command.name)
        .add(command.summary)
        .add(command.hint)
        .add(command.aliases)
        .add(command.arguments)
        .value();
}

} // namespace nemba
