/*
 * Turns model ids into readable names, groups and filters the models, lays out the selector's
 * rows, and computes the configuration change that a pick produces. A ComposerModelPickerLogic
 * arrives filled in by ComposerModelMenu::pickerLogic(), and its methods only read it. For each
 * field, ConfigurationFieldState::resolve picks the layer that counts, and the selection marks and
 * accessibility text are built from that state. A pick returns a new change value based on the
 * caller's current one, so applying it is left to the caller.
 */
#include "ComposerModelPickerLogic.h"

#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

namespace {

// The whole text has to parse and fit 64 bits: "4" and "20250929" pass, "4o" and an empty text do
// not.
bool isWholeNumber(const QString &text)
{
    bool ok = false;
    (void)text.toLongLong(&ok);
    return ok;
}

QString joinedWords(const QStringList &words, qsizetype from)
{
    QStringList out;
    for (qsizetype i = from; i < words.size(); ++i)
        out.append(modelWordDisplayName(words.at(i)));
    return out.join(u' ');
}

QString trimmedLower(const QString &text)
{
    return text.trimmed().toLower();
}

} // namespace

QString modelWordDisplayName(const QString &word)
{
    static const QList<std::pair<QString, QString>> known = {
        {QStringLiteral("deepseek"), QStringLiteral("DeepSeek")}, {QStringLiteral("gpt"), QStringLiteral("GPT")},
        {QStringLiteral("glm"), QStringLiteral("GLM")},           {QStringLiteral("ai"), QStringLiteral("AI")},
        {QStringLiteral("minimax"), QStringLiteral("MiniMax")},   {QStringLiteral("mimo"), QStringLiteral("MiMo")},
    };
    // Compared as a whole word in any case, so "Gpt" becomes "GPT" while "gpts" only gets its
    // first letter raised.
    const QString lowered = word.toLower();
    for (const auto &[key, spelled] : known) {
        if (lowered == key)
            return spelled;
    }
    if (word.isEmpty())
        return word;
    // The first character, which may be a surrogate pair, upper-cased; the rest as it is.
    const qsizetype first = word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1;
    return word.left(first).toUpper() + word.mid(first);
}

// Works from the outside in: first a suffix after a middle dot, then path pieces, then the dashed
// words of a single name. Both recursive calls pass text without the separator just split on, so
// the recursion ends. A blank name comes back untouched.
QString modelDisplayName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return name;
    const QString dot = QStringLiteral(" \u00b7 ");
    // Only the part before the first dot is reformatted; what follows is kept as written.
    if (const qsizetype at = trimmed.indexOf(dot); at >= 0)
        return modelDisplayName(trimmed.left(at)) + dot + trimmed.mid(at + dot.size());
    const QStringList pieces = trimmed.split(u'/', Qt::SkipEmptyParts);
    // Each path piece is named on its own: "deepseek/gpt-4o" becomes "DeepSeek / GPT-4o".
    if (pieces.size() >= 2) {
        QStringList shown;
        for (const QString &piece : pieces)
            shown.append(modelDisplayName(piece));
        return shown.join(QStringLiteral(" / "));
    }
    // A name that contains spaces is taken as already written for display. This has to come before
    // the dashes are split, or a dash inside such a name would be lost.
    if (std::any_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isSpace(); }))
        return trimmed;
    QString dashed = trimmed;
    dashed.replace(u'_', u'-');
    const QStringList w = dashed.split(u'-', Qt::SkipEmptyParts);
    const qsizetype n = w.size();
    // Reached by names made of separators alone, such as "--"; the w.at(0) below needs at least
    // one word.
    if (n == 0)
        return trimmed;
    const bool claude = w.at(0).toLower() == QLatin1String("claude");
    // Version before the family name: "claude-3-5-sonnet-20241022" becomes "Claude 3.5 Sonnet
    // 20241022".
    if (claude && n >= 4 && isWholeNumber(w.at(1)) && isWholeNumber(w.at(2))) {
        QString result = QStringLiteral("Claude ") + w.at(1) + u'.' + w.at(2) + u' ' + modelWordDisplayName(w.at(3));
        if (n > 4)
            result += u' ' + joinedWords(w, 4);
        return result;
    }
    if (claude && n >= 4 && isWholeNumber(w.at(2)) && isWholeNumber(w.at(3))) {
        // A number of more than two digits after the major version is read as a date, not as a
        // minor version. "claude-sonnet-4-20250514" has "20250514" there, so the version is "4",
        // the rest starts at word 3, and the result is "Claude Sonnet 4 20250514". With
        // "claude-sonnet-4-5" the version is "4.5" and no rest is left.
        const bool date = w.at(3).size() > 2;
        const QString version = date ? w.at(2) : w.at(2) + u'.' + w.at(3);
        const qsizetype rest = date ? 3 : 4;
        QString result = QStringLiteral("Claude ") + modelWordDisplayName(w.at(1)) + u' ' + version;
        if (rest < n)
            result += u' ' + joinedWords(w, rest);
        return result;
    }
    // Keeps the dash after GPT, which the general join below would turn into a space.
    if (n >= 2 && w.at(0).toLower() == QLatin1String("gpt"))
        return QStringLiteral("GPT-") + joinedWords(w, 1);
    return joinedWords(w, 0);
}

QString effortDisplayName(const QString &effort)
{
    QString spaced = effort;
    spaced.replace(u'_', u' ');
    return capitalizedWords(spaced);
}

// The key is the provider id, else the first path piece of the model id, so a model with provider
// "openai" and one with the id "openai/gpt-4o" share a section. The key "models" stands in when
// the id has no such piece, and a section with that key gets no derived title.
QList<ModelMenuSection> ModelMenuSection::sections(const QList<BackendModel> &models)
{
    QList<ModelMenuSection> result;
    for (const BackendModel &model : models) {
        QString key;
        if (model.providerID()) {
            key = *model.providerID();
        } else {
            const QStringList pieces = model.id().split(u'/', Qt::SkipEmptyParts);
            key = pieces.isEmpty() ? QStringLiteral("models") : pieces.first();
        }
        const auto section = std::find_if(result.begin(), result.end(), [&](const ModelMenuSection &s) { return s.id == key; });
        if (section != result.end()) {
            section->models.append(model);
            continue;
        }
        // Only the model that opens a section decides its title; provider names of later models in
        // the group are not consulted.
        std::optional<QString> title = model.providerName();
        if (!title && key != QLatin1String("models"))
            title = providerDisplayName(key);
        result.append({key, title, {model}});
    }
    return result;
}

// Pending wins over accepted, and accepted over reported. The change is filled for the first two
// kinds and the reported value only for the third, which is why value() and isInherit() choose the
// member by kind before reading it. An unknown reported value gives the none state, so it is shown
// without a state word.
ConfigurationFieldState ConfigurationFieldState::resolve(const std::optional<BackendOverrideChange> &pending,
                                                         const std::optional<BackendOverrideChange> &accepted,
                                                         const BackendConfiguredValue &reported)
{
    if (pending)
        return {Kind::pending, pending, {}};
    if (accepted)
        return {Kind::accepted, accepted, {}};
    if (reported.kind() == BackendConfiguredValue::Kind::unknown)
        return {};
    return {Kind::reported, std::nullopt, reported};
}

std::optional<QString> ConfigurationFieldState::value() const
{
    switch (kind) {
    case Kind::pending:
    case Kind::accepted:
        return change->value();
    case Kind::reported:
        return reported.value();
    case Kind::none:
        break;
    }
    return std::nullopt;
}

bool ConfigurationFieldState::isInherit() const
{
    switch (kind) {
    case Kind::pending:
    case Kind::accepted:
        return change->kind() == BackendOverrideChange::Kind::inherit;
    case Kind::reported:
        return reported.kind() == BackendConfiguredValue::Kind::inherited;
    case Kind::none:
        break;
    }
    return false;
}

std::optional<QString> ConfigurationFieldState::word() const
{
    switch (kind) {
    case Kind::pending:
        return QStringLiteral("pending");
    case Kind::accepted:
        return QStringLiteral("accepted");
    case Kind::reported:
        switch (reported.kind()) {
        case BackendConfiguredValue::Kind::inherited:
            return QStringLiteral("inherited");
        case BackendConfiguredValue::Kind::overridden:
            return QStringLiteral("overridden");
        case BackendConfiguredValue::Kind::known:
            return QStringLiteral("confirmed");
        case BackendConfiguredValue::Kind::unknown:
            break;
        }
        // An unknown report has no word, the same as no state at all.
        break;
    case Kind::none:
        break;
    }
    return std::nullopt;
}

QString labelWithState(const QString &label, const ConfigurationFieldState &state, bool isSelected)
{
    if (!isSelected)
        return label;
    const auto word = state.word();
    return word ? label + QStringLiteral(", ") + *word : label;
}

// The reported value is passed separately because a pending or accepted state leaves its own
// reported member empty. A pending inherit over a reported inherited "high" thus reads ",
// reasoning backend default, High, pending".
QString reasoningDescription(const ConfigurationFieldState &reasoning, const BackendConfiguredValue &reported)
{
    QString effort;
    if (!reasoning.isInherit()) {
        const auto value = reasoning.value();
        effort = value ? effortDisplayName(*value) : QStringLiteral("not set");
    } else if (reported.kind() == BackendConfiguredValue::Kind::inherited && reported.value()) {
        effort = QStringLiteral("backend default, ") + effortDisplayName(*reported.value());
    } else {
        effort = QStringLiteral("backend default");
    }
    QString result = QStringLiteral(", reasoning ") + effort;
    if (const auto word = reasoning.word())
        result += QStringLiteral(", ") + *word;
    return result;
}

QList<ModelMenuSection> filteredSections(const QList<ModelMenuSection> &sections, const QString &query)
{
    const QString needle = trimmedLower(query);
    // A blank query is no filter, so whitespace alone keeps every section.
    if (needle.isEmpty())
        return sections;
    QList<ModelMenuSection> result;
    for (const ModelMenuSection &section : sections) {
        if (section.name && section.name->toLower().contains(needle)) {
            result.append(section);
            continue;
        }
        ModelMenuSection kept{section.id, section.name, {}};
        for (const BackendModel &model : section.models) {
            // The display name is searched as well as the raw one, so "sonnet 4.5" finds
            // "claude-sonnet-4-5".
            if (modelDisplayName(model.name()).toLower().contains(needle) || model.name().toLower().contains(needle)
                || model.id().toLower().contains(needle))
                kept.models.append(model);
        }
        // A section left without models is dropped, so no header stands alone.
        if (!kept.models.isEmpty())
            result.append(kept);
    }
    return result;
}

QString ComposerModelPickerLogic::Row::id() const
{
    if (const auto *header = std::get_if<Header>(&value))
        return QStringLiteral("header-") + header->sectionID;
    if (const auto *model = std::get_if<BackendModel>(&value))
        return model->id();
    if (const auto *effort = std::get_if<Effort>(&value))
        return QStringLiteral("effort-") + effort->value;
    if (std::holds_alternative<InheritModel>(value))
        return QStringLiteral("inherit-model");
    // The one alternative left is InheritReasoning. A new row type needs its own branch above, or
    // it would share this id.
    return QStringLiteral("inherit-reasoning");
}

// The pointer goes into this object's sections and is valid only while they stay unchanged. The
// first model with the id wins, and null means that none has it.
const BackendModel *ComposerModelPickerLogic::model(const QString &id) const
{
    for (const ModelMenuSection &section : sections) {
        for (const BackendModel &m : section.models) {
            if (m.id() == id)
                return &m;
        }
    }
    return nullptr;
}

// The inherit row is not a model a search could match, so it is offered only while the query is
// blank.
bool ComposerModelPickerLogic::showsInheritModel(const QString &query) const
{
    return supportsModelInheritance && query.trimmed().isEmpty();
}

// Order is the inherit row, then for each section its header and models, with the reasoning rows
// directly below the model in effect. That model is looked up in the unfiltered sections; its
// reasoning rows still appear only if the model itself passes the filter.
QList<ComposerModelPickerLogic::Row> ComposerModelPickerLogic::rows(const QString &query) const
{
    QList<Row> result;
    if (showsInheritModel(query))
        result.append({InheritModel{}});
    const BackendModel *effective = effectiveModelID ? model(*effectiveModelID) : nullptr;
    const bool showsEfforts = reasoningCapabilities && effective && effective->reasoningEffortsAreExact()
        && !effective->reasoningEfforts().isEmpty();
    for (const ModelMenuSection &section : filteredSections(sections, query)) {
        if (section.name)
            result.append({Header{*section.name, section.id}});
        for (const BackendModel &m : section.models) {
            result.append({m});
            // Testing showsEfforts first also guards the dereference, since it is true only when
            // effectiveModelID is set.
            if (!showsEfforts || m.id() != *effectiveModelID)
                continue;
            if (reasoningCapabilities->supportsInheritance)
                result.append({InheritReasoning{}});
            // Made in place: moving a brace-built row here reads to GCC 12 at
            // -O3 as a read of the variant's other members (-Wmaybe-uninitialized).
            for (const QString &effort : effective->reasoningEfforts())
                result.emplaceBack().value.emplace<Effort>(effort);
        }
    }
    return result;
}

// No reasoning change counts as not fitting, so the callers below first check that there is one. A
// model whose effort list is inexact or empty fits nothing, not even inherit.
bool ComposerModelPickerLogic::reasoningFits(const std::optional<BackendOverrideChange> &reasoning,
                                             const QString &modelID) const
{
    const BackendModel *m = model(modelID);
    if (!reasoning || !reasoningCapabilities || !m || !m->reasoningEffortsAreExact() || m->reasoningEfforts().isEmpty())
        return false;
    if (reasoning->kind() == BackendOverrideChange::Kind::inherit)
        return reasoningCapabilities->supportsInheritance;
    return m->reasoningEfforts().contains(*reasoning->value());
}

ConfigurationFieldState ComposerModelPickerLogic::modelState() const
{
    return ConfigurationFieldState::resolve(pendingConfiguration.model, acceptedConfiguration.model,
                                            reportedConfiguration.model);
}

ConfigurationFieldState ComposerModelPickerLogic::reasoningState() const
{
    return ConfigurationFieldState::resolve(pendingConfiguration.reasoningEffort, acceptedConfiguration.reasoningEffort,
                                            reportedConfiguration.reasoningEffort);
}

bool ComposerModelPickerLogic::isModelSelected(const QString &modelID) const
{
    const ConfigurationFieldState state = modelState();
    // An inherited model marks no model row as selected, even when the backend reports which model
    // it inherits.
    return !state.isInherit() && state.value() == modelID;
}

// Starts from the current change, so a reasoning effort already chosen survives the switch if it
// fits. The test uses modelActionReasoning, the choice resolved across all layers, and not the
// effort in the current change. An id that may not be picked returns the current change as it is.
BackendSessionConfigurationChange ComposerModelPickerLogic::selectingModel(
    const QString &modelID, const BackendSessionConfigurationChange &current) const
{
    if (!selectableModelIDs.contains(modelID))
        return current;
    BackendSessionConfigurationChange result = current;
    result.model = BackendOverrideChange::set(modelID);
    // With "high" chosen and a new model that lists only "low" and "medium", the effort is reset,
    // so the change asks for the model alone.
    if (modelActionReasoning && !reasoningFits(modelActionReasoning, modelID))
        result.reasoningEffort.reset();
    return result;
}

BackendSessionConfigurationChange ComposerModelPickerLogic::inheritingModel(
    const BackendSessionConfigurationChange &current) const
{
    BackendSessionConfigurationChange result = current;
    result.model = BackendOverrideChange::inherit();
    // Without a known inherited model there is nothing to test the reasoning against, so it is
    // reset as well.
    if (modelActionReasoning && !(inheritedModelID && reasoningFits(modelActionReasoning, *inheritedModelID)))
        result.reasoningEffort.reset();
    return result;
}

// Returns a copy, so the result does not depend on the sections staying alive. It is empty when
// there is no effective model and nothing in the sections can be picked.
std::optional<BackendModel> ComposerModelPickerLogic::currentModel() const
{
    if (effectiveModelID) {
        if (const BackendModel *m = model(*effectiveModelID))
            return *m;
    }
    for (const ModelMenuSection &section : sections) {
        for (const BackendModel &m : section.models) {
            if (selectableModelIDs.contains(m.id()))
                return m;
        }
    }
    return std::nullopt;
}

// Reads like "Model GPT-4o, pending, reasoning High, overridden". The reasoning part is left out
// for models without an exact effort list. If ComposerModelMenu cleared an effort that the model
// does not list, the state is none and the text ends in ", reasoning not set".
QString ComposerModelPickerLogic::accessibilityValue() const
{
    const auto current = currentModel();
    QString result = QStringLiteral("Model ") + (current ? modelDisplayName(current->name()) : QStringLiteral("Unknown model"));
    if (const auto word = modelState().word())
        result += QStringLiteral(", ") + *word;
    if (current && reasoningCapabilities && current->reasoningEffortsAreExact() && !current->reasoningEfforts().isEmpty())
        result += reasoningDescription(reasoningState(), reportedConfiguration.reasoningEffort);
    return result;
}

} // namespace nemba
