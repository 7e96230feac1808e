/*
 * Builds the rows of a model and reasoning-effort picker from one menu value and turns a chosen
 * row back into a configuration change. The menu setters change one field in a copy of the menu
 * and hand it to setMenu, which drops equal values and otherwise calls refresh. That derives the
 * picker logic and then the rows, so both match the stored menu and query. The highlight is kept
 * apart as a row id: a refresh doesn't move it, and it may name a row that is no longer listed. A
 * commit goes back through setMenu and then signals the edit.
 */
#include "ModelSelectorState.h"

namespace nemba {

ModelSelectorState::ModelSelectorState(QObject *parent)
    : QObject(parent)
{
    // setMenu ignores a menu equal to the stored one, so without this a first menu equal to the
    // default would leave the rows unbuilt.
    refresh();
}

void ModelSelectorState::setMenu(const ComposerModelMenu &menu)
{
    if (menu == m_menu)
        return;
    m_menu = menu;
    refresh();
}

void ModelSelectorState::setModels(const QVariant &models)
{
    // A variant that doesn't convert yields an empty list, which clears the models rather than
    // keeping the old ones.
    ComposerModelMenu menu = m_menu;
    menu.models = models.value<QList<BackendModel>>();
    setMenu(menu);
}

void ModelSelectorState::setDefaultModelID(const QString &id)
{
    ComposerModelMenu menu = m_menu;
    menu.defaultModelID = id.isEmpty() ? std::nullopt : std::optional(id);
    setMenu(menu);
}

void ModelSelectorState::setCapabilities(const QVariant &capabilities)
{
    ComposerModelMenu menu = m_menu;
    // A value of another type resets the capabilities to their defaults, so those of an earlier
    // backend don't linger.
    menu.capabilities = capabilities.canConvert<BackendSessionConfigurationCapabilities>()
        ? capabilities.value<BackendSessionConfigurationCapabilities>()
        : BackendSessionConfigurationCapabilities{};
    setMenu(menu);
}

void ModelSelectorState::setReportedConfiguration(const QVariant &configuration)
{
    ComposerModelMenu menu = m_menu;
    menu.reportedConfiguration = configuration.value<BackendSessionConfiguration>();
    setMenu(menu);
}

void ModelSelectorState::setAcceptedConfiguration(const QVariant &change)
{
    ComposerModelMenu menu = m_menu;
    menu.acceptedConfiguration = change.value<BackendSessionConfigurationChange>();
    setMenu(menu);
}

void ModelSelectorState::setPendingConfiguration(const QVariant &change)
{
    ComposerModelMenu menu = m_menu;
    menu.pendingConfiguration = change.value<BackendSessionConfigurationChange>();
    setMenu(menu);
}

void ModelSelectorState::setSelectedConfiguration(const QVariant &change)
{
    ComposerModelMenu menu = m_menu;
    menu.selectedConfiguration = change.value<BackendSessionConfigurationChange>();
    setMenu(menu);
}

QString ModelSelectorState::buttonTitle() const
{
    const auto current = m_logic.currentModel();
    return current ? modelDisplayName(current->name()) : tr("Model");
}

void ModelSelectorState::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // Compared before m_query is overwritten. Going from "son" to "son " rebuilds the rows but
    // leaves the highlight where the user moved it; going to "sonn" picks it anew.
    const bool trimmedChanged = query.trimmed() != m_query.trimmed();
    m_query = query;
    Q_EMIT queryChanged();
    refresh();
    if (trimmedChanged)
        syncHighlight();
}

void ModelSelectorState::refresh()
{
    m_logic = m_menu.pickerLogic();
    const ConfigurationFieldState modelState = m_logic.modelState();
    const ConfigurationFieldState reasoningState = m_logic.reasoningState();
    QList<CompletionListModel::Row> rows;
    for (const ComposerModelPickerLogic::Row &row : m_logic.rows(m_query)) {
        CompletionListModel::Row shown;
        shown.id = row.id();
        // The state that labelWithState puts into the accessible text: the model's unless an
        // effort or inherit-reasoning row switches it below.
        const ConfigurationFieldState *state = &modelState;
        if (const auto *header = std::get_if<ComposerModelPickerLogic::Header>(&row.value)) {
            shown.kind = QStringLiteral("header");
            shown.title = header->title;
            // Being disabled keeps headers out of navigableRowIDs, so keys, hover and
            // commitHighlighted pass them by.
            shown.enabled = false;
            shown.accessibleText = header->title;
            rows.append(shown);
            continue;
        }
        if (const auto *model = std::get_if<BackendModel>(&row.value)) {
            shown.kind = QStringLiteral("model");
            shown.title = modelDisplayName(model->name());
            shown.checked = m_logic.isModelSelected(model->id());
            shown.enabled = m_logic.selectableModelIDs.contains(model->id());
            if (!shown.enabled) {
                // An available model that can't be selected is put down to the bot; an unavailable
                // one shows its own hint, or the general text if it has none.
                shown.tooltip = model->isAvailable() ? tr("This bot does not support changing models.")
                                                     : model->availabilityHint().value_or(tr("This model is unavailable."));
            }
        } else if (const auto *effort = std::get_if<ComposerModelPickerLogic::Effort>(&row.value)) {
            shown.kind = QStringLiteral("effort");
            shown.title = effortDisplayName(effort->value);
            shown.indented = true;
            // While reasoning is inherited no effort is checked, as the mark then belongs to the
            // inherit row.
            shown.checked = !reasoningState.isInherit() && reasoningState.value() == effort->value;
            state = &reasoningState;
        } else if (std::holds_alternative<ComposerModelPickerLogic::InheritModel>(row.value)) {
            shown.kind = QStringLiteral("inheritModel");
            shown.title = QStringLiteral("Use backend default");
            shown.checked = modelState.isInherit();
        } else {
            shown.kind = QStringLiteral("inheritReasoning");
            shown.title = QStringLiteral("Use backend default");
            shown.indented = true;
            shown.checked = reasoningState.isInherit();
            state = &reasoningState;
        }
        shown.accessibleText = labelWithState(shown.title, *state, shown.checked);
        rows.append(shown);
    }
    m_rows.setRows(rows);
    Q_EMIT changed();
}

QStringList ModelSelectorState::navigableRowIDs() const
{
    QStringList ids;
    for (const CompletionListModel::Row &row : m_rows.rows()) {
        if (row.enabled)
            ids.append(row.id);
    }
    return ids;
}

void ModelSelectorState::setHighlight(const std::optional<QString> &id)
{
    if (id == m_highlightedID)
        return;
    m_highlightedID = id;
    Q_EMIT highlightChanged();
}

// Reads m_rows and m_logic, so refresh has to run first. With a filter the first enabled row wins;
// without one it is the row for the current choice.
void ModelSelectorState::syncHighlight()
{
    if (!m_query.trimmed().isEmpty()) {
        const QStringList ids = navigableRowIDs();
        setHighlight(ids.isEmpty() ? std::nullopt : std::optional(ids.first()));
        return;
    }
    if (m_logic.supportsModelInheritance && m_logic.modelState().isInherit())
        setHighlight(QStringLiteral("inherit-model"));
    else
        setHighlight(m_logic.effectiveModelID);
}

void ModelSelectorState::open()
{
    m_query.clear();
    Q_EMIT queryChanged();
    refresh();
    // Cleared without a signal, so that setHighlight sees a change and signals even if it lands on
    // the same row as last time.
    m_highlightedID.reset();
    syncHighlight();
}

void ModelSelectorState::moveHighlight(int offset)
{
    const QStringList ids = navigableRowIDs();
    if (ids.isEmpty())
        return;
    const qsizetype at = m_highlightedID ? ids.indexOf(*m_highlightedID) : -1;
    // With no highlight, or one filtered out, moving down starts at the first row and moving up at
    // the last. Otherwise the ends stop the move: with 5 rows, index 3 and offset 4 give 7, held
    // to 4.
    const qsizetype next = at < 0 ? (offset >= 1 ? 0 : ids.size() - 1) : std::clamp<qsizetype>(at + offset, 0, ids.size() - 1);
    setHighlight(ids.at(next));
}

void ModelSelectorState::hover(const QString &id)
{
    if (navigableRowIDs().contains(id))
        setHighlight(id);
}

void ModelSelectorState::commitHighlighted()
{
    // The highlighted row may have been filtered out or disabled since it was set, so it is
    // checked against the present rows.
    if (m_highlightedID && navigableRowIDs().contains(*m_highlightedID))
        commit(*m_highlightedID);
}

// Tells the kind of choice from the row id alone, so these ids must match those the picker logic
// gives its rows. An id that fits none of the fixed forms is taken as a model id.
void ModelSelectorState::commit(const QString &id)
{
    const BackendSessionConfigurationChange &current = m_menu.selectedConfiguration;
    if (id == QLatin1String("inherit-model")) {
        write(m_logic.inheritingModel(current));
    } else if (id == QLatin1String("inherit-reasoning")) {
        write({current.model, BackendOverrideChange::inherit()});
    } else if (id.startsWith(QLatin1String("effort-"))) {
        // Drops the 7 characters of the prefix: "effort-high" sets "high". The pending model
        // choice is carried over unchanged.
        write({current.model, BackendOverrideChange::set(id.mid(7))});
    } else {
        write(m_logic.selectingModel(id, current));
    }
}

void ModelSelectorState::write(const BackendSessionConfigurationChange &change)
{
    ComposerModelMenu menu = m_menu;
    menu.selectedConfiguration = change;
    setMenu(menu);
    // Sent after setMenu, so listeners find the rows already updated. It is also sent when the
    // change equals the stored one and setMenu returned early.
    Q_EMIT selectedConfigurationEdited(QVariant::fromValue(change));
}

} // namespace nemba
