/*
 * Turns the JSON in which omp lists its models and commands into BackendModel and BackendCommand
 * values. availableModels() and availableCommands() walk their array through objectsOf() and hand
 * each object to model() or command(); an empty answer from those drops that entry and leaves the
 * rest. command() goes a level deeper: subcommands become choices through commandChoice(), whose
 * usage text is split by usageArguments() and judged token by token in usageArgument(). No state
 * is kept between calls apart from constant statics.
 */
#include "OmpCatalogue.h"

#include "foundation/data/Json.h"
#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

namespace nemba {

namespace {

// toArray() gives an empty array for a missing or mistyped value, so callers need no check of
// their own.
QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray()) {
        if (element.isObject())
            objects.append(element.toObject());
    }
    return objects;
}

// One leading "/" removed; none when nothing non-blank remains.
std::optional<QString> withoutSlash(const QString &name)
{
    // Takes off a single slash: "/new" gives "new", "//new" gives "/new", and "/" gives none.
    return nonBlank(name.startsWith(QLatin1Char('/')) ? name.mid(1) : name);
}

} // namespace

const QStringList &OmpCatalogue::reasoningEfforts()
{
    static const QStringList efforts{QStringLiteral("off"), QStringLiteral("minimal"), QStringLiteral("low"),
                                     QStringLiteral("medium"), QStringLiteral("high")};
    return efforts;
}

QList<BackendModel> OmpCatalogue::availableModels(const QJsonObject &reply)
{
    QList<BackendModel> models;
    QSet<QString> ids;
    for (const QJsonObject &object : objectsOf(reply.value(QLatin1StringView("models")))) {
        auto built = model(object);
        // IDs are compared with the provider in front, so one model offered by two providers is
        // kept twice. An unreadable entry is dropped before it can claim an ID.
        if (!built || ids.contains(built->id()))
            continue;
        // Recorded before the move below, after which the ID in `built` can no longer be relied
        // on.
        ids.insert(built->id());
        models.append(*std::move(built));
    }
    return models;
}

std::optional<BackendModel> OmpCatalogue::model(const QJsonObject &object)
{
    const auto id = nonBlankMember(object, QLatin1StringView("id"));
    const auto provider = nonBlankMember(object, QLatin1StringView("provider"));
    if (!id || !provider)
        return std::nullopt;
    const QString source = nonBlankMember(object, QLatin1StringView("name")).value_or(*id);
    const QJsonValue reasoning = object.value(QLatin1StringView("reasoning"));
    // Only a JSON true counts; the text "true" or the number 1 leaves the model with "off" alone.
    const bool reasons = reasoning.isBool() && reasoning.toBool();
    return BackendModel(*provider + QLatin1Char('/') + *id, source, *provider, providerDisplayName(*provider), true,
                        std::nullopt, reasons ? reasoningEfforts() : QStringList{QStringLiteral("off")}, false);
}

QList<BackendCommand> OmpCatalogue::availableCommands(const QJsonObject &reply)
{
    QList<BackendCommand> commands;
    QSet<QString> names;
    for (const QJsonObject &object : objectsOf(reply.value(QLatin1StringView("commands")))) {
        auto built = command(object);
        // Names are compared after the slash is gone, so "/new" followed by "new" keeps just the
        // first.
        if (!built || names.contains(built->name))
            continue;
        names.insert(built->name);
        commands.append(*std::move(built));
    }
    return commands;
}

std::optional<BackendCommand> OmpCatalogue::command(const QJsonObject &object)
{
    const auto raw = nonBlankMember(object, QLatin1StringView("name"));
    const auto name = raw ? withoutSlash(*raw) : std::nullopt;
    if (!name)
        return std::nullopt;
    QList<BackendCommandChoice> choices;
    for (const QJsonObject &sub : objectsOf(object.value(QLatin1StringView("subcommands")))) {
        if (auto choice = commandChoice(sub))
            choices.append(*std::move(choice));
    }
    BackendCommand command;
    command.name = *name;
    command.summary = nonBlankMember(object, QLatin1StringView("description"));
    if (const QJsonValue input = object.value(QLatin1StringView("input")); input.isObject())
        command.hint = nonBlankMember(input.toObject(), QLatin1StringView("hint"));
    for (const QJsonValue &alias : object.value(QLatin1StringView("aliases")).toArray()) {
        if (!alias.isString())
            continue;
        // Aliases lose their slash like the name does, but repeats among them, or of the name, are
        // kept.
        if (const auto plain = withoutSlash(alias.toString()))
            command.aliases.append(*plain);
    }
    // All subcommands become the choices of one argument, rather than an argument each.
    if (!choices.isEmpty())
        command.arguments = {BackendCommandArgument{QStringLiteral("subcommand"), std::nullopt, choices}};
    return command;
}

std::optional<BackendCommandChoice> OmpCatalogue::commandChoice(const QJsonObject &object)
{
    const auto name = nonBlankMember(object, QLatin1StringView("name"));
    if (!name)
        return std::nullopt;
    BackendCommandChoice choice;
    choice.name = *name;
    choice.summary = nonBlankMember(object, QLatin1StringView("description"));
    choice.hint = nonBlankMember(object, QLatin1StringView("usage"));
    // The usage text serves twice: whole as the hint, and parsed for arguments.
    if (choice.hint)
        choice.arguments = usageArguments(*choice.hint);
    return choice;
}

QList<BackendCommandArgument> OmpCatalogue::usageArguments(const QString &usage)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QList<BackendCommandArgument> arguments;
    // Splitting comes before brackets are looked at, so "<a | b>" falls into "<a", "|" and "b>",
    // none of which becomes an argument.
    for (const QString &token : usage.split(whiteSpace, Qt::SkipEmptyParts)) {
        if (auto argument = usageArgument(token))
            arguments.append(*std::move(argument));
    }
    return arguments;
}

std::optional<BackendCommandArgument> OmpCatalogue::usageArgument(const QString &token)
{
    // The shortest usable token is a bracket pair around one character.
    if (token.size() < 3)
        return std::nullopt;
    const bool angled = token.startsWith(QLatin1Char('<')) && token.endsWith(QLatin1Char('>'));
    const bool squared = token.startsWith(QLatin1Char('[')) && token.endsWith(QLatin1Char(']'));
    if (!angled && !squared)
        return std::nullopt;
    const QString inner = token.mid(1, token.size() - 2);
    // Matching ends need not belong together: "<a>|<b>" passes the test above with "a>|<b" inside.
    // Nested pairs such as "[<a>]" are refused here too.
    for (const QChar bracket : {u'<', u'>', u'[', u']'}) {
        if (inner.contains(bracket))
            return std::nullopt;
    }
    if (isBlank(inner))
        return std::nullopt;
    QStringList pieces;
    for (const QString &piece : inner.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        if (isBlank(piece))
            continue;
        // Tokens from usageArguments() hold no spaces or tabs, but a direct caller's may: "<a |
        // b>" passed whole gives the pieces "a" and "b".
        qsizetype start = 0;
        qsizetype end = piece.size();
        while (start < end && (piece.at(start) == u' ' || piece.at(start) == u'\t'))
            ++start;
        while (end > start && (piece.at(end - 1) == u' ' || piece.at(end - 1) == u'\t'))
            --end;
        pieces.append(piece.mid(start, end - start));
    }
    // The inner text stays whole, bars included: "<on|off>" gives "on|off" with the choices "on"
    // and "off". "<path>" and "<a|>" leave a single piece and so get no choices.
    BackendCommandArgument argument{inner, std::nullopt, {}};
    if (pieces.size() >= 2) {
        for (const QString &piece : pieces)
            argument.choices.append(BackendCommandChoice{piece, std::nullopt, std::nullopt, {}});
    }
    return argument;
}

} // namespace nemba
