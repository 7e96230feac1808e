/*
 * Adjusts an unsent model and effort choice when something around it changes. The functions keep
 * no state of their own: ChatPaneModel::updateDraft passes a copy of its draft through those that
 * apply and stores the result. A draft carries the id of the bot it was made for, and the
 * functions that remove parts clear that id once nothing is left. Before sending, changeToSend
 * compares the id with the route once more.
 */
#include "ChatPaneDraft.h"

#include <algorithm>

namespace nemba::chatPaneDraft {

namespace {

// A draft whose selection ended up empty belongs to no bot.
void clearBotWhenEmpty(ComposerConfigurationDraft &draft)
{
    if (draft.isEmpty())
        draft.backendID.reset();
}

// The pointer leads into `models`, so it holds only while that list lives unchanged. Null means
// the id is unknown or its model is not available.
const BackendModel *availableModel(const QList<BackendModel> &models, const QString &id)
{
    const auto found = std::find_if(models.cbegin(), models.cend(), [&id](const BackendModel &model) {
        return model.isAvailable() && model.id() == id;
    });
    return found == models.cend() ? nullptr : &*found;
}

// The model the chosen effort has to fit.
std::optional<QString> effectiveModelID(const std::optional<BackendOverrideChange> &model,
                                        const ChatPaneBotConfiguration &bot)
{
    // The newest intention wins: the draft's own model, then the pending one, then the accepted
    // one. What the bot reported counts only when none of these is set, or to resolve an inherit.
    std::optional<BackendOverrideChange> candidate = model;
    if (!candidate)
        candidate = bot.pending.model;
    if (!candidate)
        candidate = bot.accepted.model;

    const BackendConfiguredValue &reported = bot.reported.model;
    std::optional<QString> id;
    if (candidate) {
        // An inherit names no model itself. If the bot reports an inherited value, that is the
        // model in force; otherwise the default stands in.
        if (candidate->kind() == BackendOverrideChange::Kind::set)
            id = candidate->value();
        else if (reported.kind() == BackendConfiguredValue::Kind::inherited && reported.value())
            id = reported.value();
        else
            id = bot.defaultModelID;
    } else if (reported.kind() != BackendConfiguredValue::Kind::unknown) {
        id = reported.value();
    }

    // The id found may belong to a model that is gone or unavailable. If "a" was chosen but only
    // "b" and "c" are available, the result is the default if that is one of them, else the first
    // available in list order.
    if (id && availableModel(bot.models, *id))
        return id;
    if (bot.defaultModelID && availableModel(bot.models, *bot.defaultModelID))
        return bot.defaultModelID;
    const auto first = std::find_if(bot.models.cbegin(), bot.models.cend(),
                                    [](const BackendModel &model) { return model.isAvailable(); });
    if (first != bot.models.cend())
        return first->id();
    return std::nullopt;
}

} // namespace

void select(ComposerConfigurationDraft &draft, const BackendSessionConfigurationChange &selection,
            const ConfigurationBackendRoute &route)
{
    draft.adopt(selection, route.backendID());
}

void followRoute(ComposerConfigurationDraft &draft, const ConfigurationBackendRoute &route)
{
    switch (route.kind()) {
    case ConfigurationBackendRoute::Kind::resolved:
        draft.reconcile(route.backendID());
        break;
    case ConfigurationBackendRoute::Kind::ambiguous:
        // Several candidates: the manager would choose per message, so no choice fits.
        if (!draft.isEmpty())
            draft = {};
        break;
    case ConfigurationBackendRoute::Kind::unavailable:
        // Still undecided (say, connections being reconciled): keep the choice.
        break;
    }
}

void dropTaken(ComposerConfigurationDraft &draft, const BackendSessionConfigurationChange &taken)
{
    draft.selection = ComposerConfigurationDraft::remainder(draft.selection, taken);
    clearBotWhenEmpty(draft);
}

void dropReported(ComposerConfigurationDraft &draft, const BackendSessionConfiguration &reported)
{
    // The two parts are compared separately, so a model the bot already reports goes while an
    // effort it does not yet report stays in the draft.
    if (draft.selection.model && draft.selection.model->matches(reported.model))
        draft.selection.model.reset();
    if (draft.selection.reasoningEffort && draft.selection.reasoningEffort->matches(reported.reasoningEffort))
        draft.selection.reasoningEffort.reset();
    clearBotWhenEmpty(draft);
}

void reconcile(ComposerConfigurationDraft &draft, const ChatPaneBotConfiguration &bot)
{
    // An empty list is not taken as proof that the choice is invalid. readBotConfiguration also
    // returns one while no single bot is resolved, and the draft has to outlast that.
    if (bot.models.isEmpty())
        return;

    std::optional<BackendOverrideChange> model = draft.selection.model;
    if (model && model->kind() == BackendOverrideChange::Kind::inherit) {
        // Unlike a chosen model that is gone, an unsupported inherit removes just the model part;
        // the effort is still checked on its own below.
        if (!bot.capabilities.model || !bot.capabilities.model->supportsInheritance)
            model.reset();
    } else if (model) {
        // A chosen model the bot cannot take any more takes its effort with it.
        if (!bot.capabilities.model || !availableModel(bot.models, model->value().value_or(QString()))) {
            draft = {};
            return;
        }
    }

    std::optional<BackendOverrideChange> effort = draft.selection.reasoningEffort;
    if (effort) {
        // Uses the local `model`, already checked above, so the effort is measured against what
        // the draft will really hold.
        const std::optional<QString> effectiveID = effectiveModelID(model, bot);
        const auto measured = effectiveID ? std::find_if(bot.models.cbegin(), bot.models.cend(),
                                                         [&](const BackendModel &m) { return m.id() == *effectiveID; })
                                          : bot.models.cend();
        // The end test has to come first, since the later ones dereference `measured`. Without an
        // exact, non-empty list of efforts there is nothing to check a choice against, so it goes.
        if (measured == bot.models.cend() || !bot.capabilities.reasoningEffort || !measured->reasoningEffortsAreExact()
            || measured->reasoningEfforts().isEmpty()) {
            effort.reset();
        } else if (effort->kind() == BackendOverrideChange::Kind::inherit) {
            if (!bot.capabilities.reasoningEffort->supportsInheritance)
                effort.reset();
        } else if (!measured->reasoningEfforts().contains(effort->value().value_or(QString()))) {
            // With a chosen effort of "high" and a model that lists "low" and "medium", the effort
            // is dropped and the model part stays.
            effort.reset();
        }
    }

    draft.selection = {model, effort};
    clearBotWhenEmpty(draft);
}

BackendSessionConfigurationChange changeToSend(const ComposerConfigurationDraft &draft,
                                               const ConfigurationBackendRoute &route)
{
    // A choice made for one bot is not sent to another: a route to a different bot, or one that is
    // not resolved, yields an empty change while the draft itself stays untouched.
    if (route.kind() == ConfigurationBackendRoute::Kind::resolved && draft.backendID == route.backendID())
        return draft.selection;
    return {};
}

} // namespace nemba::chatPaneDraft
