/*
 * Converts commands, their arguments and the arguments' choices between three forms: these
 * records, their backend counterparts and JSON. Arguments hold choices and choices hold arguments
 * again, so the conversions and comparisons of the two call each other until they reach an empty
 * list. A command sits on top and starts that descent through its own arguments. All list
 * conversions to and from the backend types go through mapped, which keeps order and length.
 */
#include "NembaCommand.h"

namespace nemba {

namespace {

// To cannot be deduced from the parameters, so callers name it; From and Convert are deduced.
// Convert may be a lambda or a plain function such as a static fromBackend.
template<typename To, typename From, typename Convert>
QList<To> mapped(const QList<From> &values, Convert convert)
{
    QList<To> result;
    result.reserve(values.size());
    for (const From &value : values)
        result.append(convert(value));
    return result;
}

} // namespace

// Descends through backendChoice, which calls backendArgument for the choice's own arguments. An
// argument without choices ends the descent.
BackendCommandArgument NembaCommandArgument::backendArgument() const
{
    return {name, summary,
            mapped<BackendCommandChoice>(choices, [](const NembaCommandChoice &c) { return c.backendChoice(); })};
}

NembaCommandArgument NembaCommandArgument::fromBackend(const BackendCommandArgument &argument)
{
    return {argument.name, argument.summary,
            mapped<NembaCommandChoice>(argument.choices, &NembaCommandChoice::fromBackend)};
}

// "choices" is written even when empty, whereas a missing summary is left out.
QJsonObject NembaCommandArgument::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("summary"), summary)
        .set(QStringLiteral("choices"), choices)
        .object();
}

// Missing choices read as an empty list, so {"name":"x"} is written back as
// {"name":"x","choices":[]}.
NembaCommandArgument NembaCommandArgument::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("name")), object.optional<QString>(QStringLiteral("summary")),
            object.optional<QList<NembaCommandChoice>>(QStringLiteral("choices")).value_or(QList<NembaCommandChoice>())};
}

// Comparing the choices leads into the operator for NembaCommandChoice and from there back here,
// so whole trees are compared. List order counts: the same choices in another order are not equal.
bool operator==(const NembaCommandArgument &a, const NembaCommandArgument &b)
{
    return a.name == b.name && a.summary == b.summary && a.choices == b.choices;
}

BackendCommandChoice NembaCommandChoice::backendChoice() const
{
    return {name, summary, hint,
            mapped<BackendCommandArgument>(arguments, [](const NembaCommandArgument &a) { return a.backendArgument(); })};
}

// The fields are filled by position. summary and hint have the same type, so exchanging them would
// compile and mix up the two texts; this holds for the other braced returns with both fields as
// well.
NembaCommandChoice NembaCommandChoice::fromBackend(const BackendCommandChoice &choice)
{
    return {choice.name, choice.summary, choice.hint,
            mapped<NembaCommandArgument>(choice.arguments, &NembaCommandArgument::fromBackend)};
}

QJsonObject NembaCommandChoice::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("summary"), summary)
        .setOptional(QStringLiteral("hint"), hint)
        .set(QStringLiteral("arguments"), arguments)
        .object();
}

// Only the name is required. A missing summary or hint stays absent, while missing arguments
// become an empty list.
NembaCommandChoice NembaCommandChoice::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("name")), object.optional<QString>(QStringLiteral("summary")),
            object.optional<QString>(QStringLiteral("hint")),
            object.optional<QList<NembaCommandArgument>>(QStringLiteral("arguments"))
                .value_or(QList<NembaCommandArgument>())};
}

// A field added to the choice must be added here too, or choices that differ only in it would
// compare equal.
bool operator==(const NembaCommandChoice &a, const NembaCommandChoice &b)
{
    return a.name == b.name && a.summary == b.summary && a.hint == b.hint && a.arguments == b.arguments;
}

BackendCommand NembaCommand::backendCommand() const
{
    return {name, summary, hint, aliases,
            mapped<BackendCommandArgument>(arguments, [](const NembaCommandArgument &a) { return a.backendArgument(); })};
}

// The inverse of backendCommand, field by field; aliases are handed over unconverted.
NembaCommand NembaCommand::fromBackend(const BackendCommand &command)
{
    return {command.name, command.summary, command.hint, command.aliases,
            mapped<NembaCommandArgument>(command.arguments, &NembaCommandArgument::fromBackend)};
}

QJsonObject NembaCommand::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("summary"), summary)
        .setOptional(QStringLiteral("hint"), hint)
        .set(QStringLiteral("aliases"), aliases)
        .set(QStringLiteral("arguments"), arguments)
        .object();
}

// Missing aliases and arguments read as empty lists, and toJson then writes both keys, so
// {"name":"x"} comes back with "aliases":[] and "arguments":[].
NembaCommand NembaCommand::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<QString>(QStringLiteral("name")),
            object.optional<QString>(QStringLiteral("summary")),
            object.optional<QString>(QStringLiteral("hint")),
            object.optional<QStringList>(QStringLiteral("aliases")).value_or(QStringList()),
            object.optional<QList<NembaCommandArgument>>(QStringLiteral("arguments"))
                .value_or(QList<NembaCommandArgument>())};
}

} // namespace nemba
