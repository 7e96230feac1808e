/*
 * Turns a gateway's replies into the commands and models a user can pick. For commands, it first
 * gathers the extra names allowed and the aliases, then walks the catalogue's main list once,
 * filtering and joining the two. For models, it reads each provider in turn and drops repeats.
 * Names are compared in lower case but kept in the spelling Hermes gave, since that is what is
 * sent back.
 */
#include "HermesTUICapabilities.h"

#include "HermesTUIPayload.h"

#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace nemba::HermesTUICapabilities {

namespace {

// A command name without its one leading slash; none when blank either way.
std::optional<QString> normalizedName(const QJsonValue &value)
{
    if (!value.isString() || isBlank(value.toString()))
        return std::nullopt;
    QString name = value.toString();
    if (name.startsWith(u'/'))
        name.remove(0, 1);
    // Checked a second time because a lone "/" is blank only once its slash is gone. Just one
    // slash is removed, so "//x" becomes "/x".
    return nonBlank(name);
}

// Elements of another type are skipped, and a value that is no array gives an empty list, so
// callers can loop without checking.
QList<QJsonObject> objectsOf(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    for (const QJsonValue &element : value.toArray()) {
        if (element.isObject())
            objects.append(element.toObject());
    }
    return objects;
}

QList<QJsonArray> pairsOf(const QJsonValue &value)
{
    QList<QJsonArray> pairs;
    for (const QJsonValue &element : value.toArray()) {
        if (element.isArray())
            pairs.append(element.toArray());
    }
    return pairs;
}

QStringList subcommandsOf(const QJsonObject &sub, const QString &name)
{
    const QString slashed = u'/' + name;
    // The key with the slash wins whenever it is present, even if its value is empty or no array;
    // the bare name is then not tried. The lookup is case-sensitive.
    const QJsonValue list = sub.contains(slashed) ? sub.value(slashed) : sub.value(name);
    QStringList names;
    for (const QJsonValue &element : list.toArray()) {
        if (element.isString() && !isBlank(element.toString()))
            names.append(element.toString());
    }
    return names;
}

} // namespace

// Entries must be in lower case, as parseCommandCatalog() looks them up by the lower-case name.
const QSet<QString> &offeredBuiltinCommands()
{
    static const QSet<QString> names{
        QStringLiteral("help"),  QStringLiteral("status"),      QStringLiteral("usage"), QStringLiteral("context"),
        QStringLiteral("tools"), QStringLiteral("review"),      QStringLiteral("version"), QStringLiteral("personality"),
        QStringLiteral("focus"), QStringLiteral("goal"),        QStringLiteral("loop"),  QStringLiteral("queue"),
        QStringLiteral("steer"), QStringLiteral("plan"),        QStringLiteral("learn"), QStringLiteral("init")};
    return names;
}

// This set beats every other rule: a user command or skill with one of these names is held back
// too. Entries must be in lower case here as well.
const QSet<QString> &withheldBuiltinCommands()
{
    static const QSet<QString> names{
        QStringLiteral("new"),      QStringLiteral("reset"),   QStringLiteral("resume"), QStringLiteral("model"),
        QStringLiteral("moa"),      QStringLiteral("save"),    QStringLiteral("undo"),   QStringLiteral("redo"),
        QStringLiteral("retry"),    QStringLiteral("compress"), QStringLiteral("compact"), QStringLiteral("snapshot"),
        QStringLiteral("snap"),     QStringLiteral("fork"),    QStringLiteral("exit"),   QStringLiteral("quit")};
    return names;
}

CommandCatalog parseCommandCatalog(const QJsonObject &catalog)
{
    // User and plugin commands, and skills, are offered besides the built-ins.
    QSet<QString> allowed;
    for (const QJsonObject &category : objectsOf(catalog.value(QLatin1String("categories")))) {
        const QJsonValue name = category.value(QLatin1String("name"));
        // Other categories add nothing, so a built-in command outside the offered set cannot get
        // in through its category.
        if (name != QJsonValue(QStringLiteral("User commands")) && name != QJsonValue(QStringLiteral("Plugin commands")))
            continue;
        for (const QJsonArray &pair : pairsOf(category.value(QLatin1String("pairs")))) {
            if (const auto command = pair.isEmpty() ? std::nullopt : normalizedName(pair.first()))
                allowed.insert(command->toLower());
        }
    }
    const QJsonObject skills = catalog.value(QLatin1String("skills")).toObject();
    for (auto it = skills.begin(); it != skills.end(); ++it) {
        if (const auto skill = normalizedName(it.key()))
            allowed.insert(skill->toLower());
    }

    QSet<QString> aliasKeys;
    QHash<QString, QStringList> aliasesOfCommand;
    const QJsonObject canon = catalog.value(QLatin1String("canon")).toObject();
    for (auto it = canon.begin(); it != canon.end(); ++it) {
        const auto alias = normalizedName(it.key());
        const auto canonical = normalizedName(it.value());
        // An entry that names itself, such as "Help" for "help", is no alias. Taken as one, it
        // would put the command among the alias keys and the loop below would drop it.
        if (!alias || !canonical || alias->compare(*canonical, Qt::CaseInsensitive) == 0)
            continue;
        aliasKeys.insert(alias->toLower());
        aliasesOfCommand[canonical->toLower()].append(*alias);
    }

    const QJsonObject sub = catalog.value(QLatin1String("sub")).toObject();
    CommandCatalog result;
    QSet<QString> emitted;
    for (const QJsonArray &pair : pairsOf(catalog.value(QLatin1String("pairs")))) {
        if (pair.isEmpty())
            continue;
        const auto name = normalizedName(pair.first());
        if (!name)
            continue;
        const QString key = name->toLower();
        // An alias listed as a row of its own is dropped, since it is shown with its command. When
        // a name is repeated, the first row wins.
        if (aliasKeys.contains(key) || emitted.contains(key) || withheldBuiltinCommands().contains(key))
            continue;
        if (!offeredBuiltinCommands().contains(key) && !allowed.contains(key))
            continue;
        emitted.insert(key);

        BackendCommand command;
        command.name = *name;
        // The summary is optional: a row holding only the name still gives a command.
        if (pair.size() > 1 && pair.at(1).isString())
            command.summary = nonBlank(pair.at(1).toString());
        QStringList aliases = aliasesOfCommand.value(key);
        // Sorted so that the order shown does not hang on the order of the entries in "canon".
        std::sort(aliases.begin(), aliases.end());
        command.aliases = aliases;
        const QStringList subcommands = subcommandsOf(sub, *name);
        if (!subcommands.isEmpty()) {
            BackendCommandArgument argument;
            argument.name = QStringLiteral("subcommand");
            for (const QString &subcommand : subcommands)
                argument.choices.append(BackendCommandChoice{subcommand, std::nullopt, std::nullopt, {}});
            command.arguments.append(argument);
        }
        result.commands.append(command);

        // Aliases are entered only along with a command that passed the filters, and each is sent
        // under its own spelling: command "Plan" with alias "P" gives "plan" to "Plan" and "p" to
        // "P".
        result.dispatchable.insert(key, *name);
        for (const QString &alias : std::as_const(aliases))
            result.dispatchable.insert(alias.toLower(), alias);
    }
    return result;
}

QStringList reasoningEfforts(const QJsonObject &capability)
{
    QStringList efforts;
    for (const QJsonValue &element : capability.value(QLatin1String("reasoning_efforts")).toArray()) {
        if (element.isString() && !isBlank(element.toString()))
            efforts.append(element.toString());
    }
    // A list of named efforts wins; the two flags below are read only when it is missing or holds
    // nothing usable.
    if (!efforts.isEmpty())
        return efforts;
    if (capability.value(QLatin1String("reasoning")) != QJsonValue(true))
        return {};
    // "none" is offered only when the model says outright that reasoning can be turned off.
    if (capability.value(QLatin1String("can_disable_reasoning")) == QJsonValue(true))
        return {QStringLiteral("none"), QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
    return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
}

QList<BackendModel> providerModels(const QJsonObject &provider)
{
    // Only an explicit false shuts a provider out; a missing member lets it through.
    if (provider.value(QLatin1String("authenticated")) == QJsonValue(false))
        return {};
    const auto slug = hermesNonBlankString(provider, "slug");
    if (!slug)
        return {};
    const QJsonObject capabilities = provider.value(QLatin1String("capabilities")).toObject();
    QList<BackendModel> models;
    for (const QJsonValue &element : provider.value(QLatin1String("models")).toArray()) {
        if (!element.isString() || isBlank(element.toString()))
            continue;
        const QString model = element.toString();
        const BackendModel::QualifiedID qualified = BackendModel::fromQualifiedID(model, *slug);
        // Capabilities are keyed by the model name as listed. A model without an entry gives an
        // empty object and so no efforts.
        const QStringList efforts = reasoningEfforts(capabilities.value(model).toObject());
        // The ID is the slug, the separator and the listed name untouched, while the display name
        // and provider come from the parsed name. HermesTUIBackend::modelSelection() later splits
        // such an ID at its first separator to get both parts back.
        models.append(BackendModel(*slug + QChar(BackendModel::providerSeparator) + model,
                                   BackendModel::displayName(qualified.modelID, qualified.providerID, qualified.providerName),
                                   qualified.providerID, qualified.providerName, true, std::nullopt, efforts,
                                   !efforts.isEmpty()));
    }
    return models;
}

QList<BackendModel> modelsFromOptions(const QJsonObject &options)
{
    QList<BackendModel> models;
    QSet<QString> keys;
    for (const QJsonObject &provider : objectsOf(options.value(QLatin1String("providers")))) {
        for (const BackendModel &model : providerModels(provider)) {
            // The provider is compared without regard to case but the model name with it, so the
            // same model under "Acme" and "acme" is listed once, from whichever came first.
            const QString key = model.providerID().value_or(QString()).toLower() + QChar(BackendModel::providerSeparator) + model.name();
            if (keys.contains(key))
                continue;
            keys.insert(key);
            models.append(model);
        }
    }
    return models;
}

// Asks whether the member exists, not what it holds: an empty list counts. Providers that are not
// authenticated are looked at too, unlike in providerModels().
bool reportsReasoningEfforts(const QJsonObject &options)
{
    for (const QJsonObject &provider : objectsOf(options.value(QLatin1String("providers")))) {
        const QJsonValue capabilities = provider.value(QLatin1String("capabilities"));
        if (!capabilities.isObject())
            continue;
        const QJsonObject object = capabilities.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.value().isObject() && it.value().toObject().contains(QLatin1String("reasoning_efforts")))
                return true;
        }
    }
    return false;
}

} // namespace nemba::HermesTUICapabilities
