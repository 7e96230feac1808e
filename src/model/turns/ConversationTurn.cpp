/*
 * Builds turns from a message history and carries the tool activity of shown turns over into fresh
 * ones. The reconciliations in the header put the shown turns into OpenShownTurns, let each fresh
 * turn claim at most one, and pass both tool lists to a merge by name or by id. Either merge
 * starts from the shown list and works the fresh events into it; the one by name also folds
 * delegation copies, before matching and again at the end.
 */
#include "ConversationTurn.h"

#include "CanonicalFields.h"
#include "services/WireHelpers.h"

#include <QPair>

namespace nemba {

namespace {

// Requests match when their collapsed forms are canonically equal.
QString requestKey(const QString &request)
{
    return canonicalTextKey(collapsedText(request));
}

} // namespace

void OpenShownTurns::add(qsizetype index, const QString &id, const QString &request)
{
    // The key lists are addressed by index in close, so turns must arrive as 0, 1, 2 and so on
    // without gaps.
    Q_ASSERT(index == m_ids.size());
    const QString key = requestKey(request);
    m_ids.append(id);
    m_requestKeys.append(key);
    m_byID[id].insert(index);
    m_byRequest[key].insert(index);
}

// Takes the index out of both tables, so a turn claimed by id can't be claimed again through its
// request. Emptied sets stay in the tables, which is why claim tests for an empty set as well as
// for a missing key.
void OpenShownTurns::close(qsizetype index)
{
    m_byID[m_ids.at(index)].erase(index);
    m_byRequest[m_requestKeys.at(index)].erase(index);
}

std::optional<qsizetype> OpenShownTurns::claim(const QString &id, const QString &request)
{
    if (const auto it = m_byID.constFind(id); it != m_byID.constEnd() && !it->empty()) {
        const qsizetype index = *it->begin();
        close(index);
        return index;
    }
    if (const auto it = m_byRequest.constFind(requestKey(request)); it != m_byRequest.constEnd() && !it->empty()) {
        // With shown turns 0 and 1 both asking "go" under other ids, the first fresh "go" claims 1
        // and the next claims 0.
        const qsizetype index = *it->rbegin();
        close(index);
        return index;
    }
    return std::nullopt;
}

namespace conversation_detail {

void closeAnsweredTools(QList<BackendToolEvent> &tools)
{
    for (BackendToolEvent &tool : tools) {
        if (tool.isActive())
            tool.status = BackendToolStatus::complete;
        for (BackendSubagent &subagent : tool.subagents) {
            if (subagent.status == BackendSubagent::Status::running)
                subagent.status = BackendSubagent::Status::completed;
        }
    }
}

QList<ConversationTurn<BackendFile>> turnsFromMessages(const QList<BackendMessage> &messages)
{
    using Turn = ConversationTurn<BackendFile>;
    QList<Turn> turns;
    std::optional<Turn> open;
    for (const BackendMessage &message : messages) {
        if (message.role == BackendRole::user) {
            if (open)
                turns.append(std::move(*open));
            // The optional still holds the moved-from turn here; this assignment replaces it
            // whole, with values in field order.
            open = Turn{message.id, message.text, std::nullopt, QString(), message.createdAt, std::nullopt, {}, {}, false};
            continue;
        }
        // The history may begin with assistant messages; they belong to no turn.
        if (!open)
            continue;
        for (const BackendToolEvent &tool : message.tools)
            BackendToolEvent::upsert(tool, open->tools);
        open->media.append(message.media);
        const bool hasText = !isBlank(message.text);
        // The last message that qualifies sets the reply id, but one with files alone leaves
        // earlier text in place: "Done" followed by an image keeps "Done" under the id of the
        // image's message.
        if (message.recordsReply && (hasText || !message.media.isEmpty())) {
            open->responseID = message.id;
            if (hasText)
                open->text = message.text;
            if (message.createdAt)
                open->finishedAt = message.createdAt;
        }
    }
    if (open)
        turns.append(std::move(*open));

    // What is still running in an answered turn has ended; the agent just did not say.
    for (Turn &turn : turns) {
        // An unanswered turn may still be in progress, so its running tools are left alone.
        if (turn.isAnswered())
            closeAnsweredTools(turn.tools);
    }
    return turns;
}

QList<BackendToolEvent> foldDelegationCopies(QList<BackendToolEvent> tools, const QString &turnID)
{
    // For turn t1 the marker is "-t1-tool-", so the id "x-t1-tool-3" qualifies: what follows the
    // last marker, "3", parses as a number.
    const QString marker = QStringLiteral("-") + turnID + QStringLiteral("-tool-");
    QList<bool> usedAsTarget(tools.size(), false);
    QList<bool> folded(tools.size(), false);
    bool anyFolded = false;

    for (qsizetype j = 0; j < tools.size(); ++j) {
        const BackendToolEvent &candidateCopy = tools.at(j);
        if (!candidateCopy.isDelegation() || !candidateCopy.subagents.isEmpty())
            continue;
        const qsizetype at = candidateCopy.id.lastIndexOf(marker);
        if (at < 0 || !parseDecimalInteger(QStringView(candidateCopy.id).mid(at + marker.size())))
            continue;
        const std::optional<qint64> count = candidateCopy.delegatedTaskCount();
        const QStringList goals = candidateCopy.delegatedGoals();
        if (!count && goals.isEmpty())
            continue;

        // Only earlier entries are tried, lowest first, and each takes at most one copy. A copy
        // has no sub-agents and a target needs some, so no entry serves as both.
        for (qsizetype i = 0; i < j; ++i) {
            const BackendToolEvent &target = tools.at(i);
            if (usedAsTarget.at(i) || !target.isDelegation() || target.subagents.isEmpty())
                continue;
            // A count, when there is one, decides alone; goals are compared only without it.
            const bool matches = count ? target.subagents.size() == *count : target.delegatedGoals() == goals;
            if (!matches)
                continue;
            // Copied, since the non-const tools[i] may detach the list while the merge still reads
            // from this event.
            const BackendToolEvent copy = tools.at(j);
            BackendToolEvent::mergeFromHistory(copy, tools[i]);
            usedAsTarget[i] = true;
            folded[j] = true;
            anyFolded = true;
            break;
        }
    }

    if (!anyFolded)
        return tools;
    QList<BackendToolEvent> result;
    result.reserve(tools.size());
    for (qsizetype k = 0; k < tools.size(); ++k) {
        if (!folded.at(k))
            result.append(std::move(tools[k]));
    }
    return result;
}

QList<BackendToolEvent> reconcileToolsByName(const QList<BackendToolEvent> &shownTools, const QString &shownTurnID,
                                             const QList<BackendToolEvent> &freshTools, const QString &freshTurnID)
{
    QList<BackendToolEvent> base = foldDelegationCopies(shownTools, shownTurnID);

    // The available indices by case-folded name, and by that name with the id.
    using NameAndID = QPair<QString, QString>;
    QHash<QString, std::set<qsizetype>> availableByName;
    QHash<NameAndID, std::set<qsizetype>> availableByNameAndID;
    QList<bool> kept(base.size(), true);
    for (qsizetype k = 0; k < base.size(); ++k) {
        const QString name = base.at(k).name.toCaseFolded();
        availableByName[name].insert(k);
        availableByNameAndID[NameAndID(name, base.at(k).id)].insert(k);
    }

    QList<BackendToolEvent> unmatched;
    for (const BackendToolEvent &tool : freshTools) {
        const QString name = tool.name.toCaseFolded();
        std::set<qsizetype> &sameName = availableByName[name];
        if (sameName.empty()) {
            unmatched.append(tool);
            continue;
        }
        // Matching goes by name in list order, not by id: with shown Read entries a and b, a fresh
        // Read b updates a, and the shown b is then dropped below as a duplicate.
        const qsizetype j = *sameName.begin();
        BackendToolEvent::mergeFromHistory(tool, base[j]);
        sameName.erase(j);
        // Has to come before the duplicates are looked up, or an entry that already had the fresh
        // id would be dropped along with them.
        availableByNameAndID[NameAndID(name, base.at(j).id)].erase(j);
        // Other entries of the same call under the same name are duplicates.
        std::set<qsizetype> &duplicates = availableByNameAndID[NameAndID(name, tool.id)];
        for (const qsizetype k : duplicates) {
            sameName.erase(k);
            kept[k] = false;
        }
        duplicates.clear();
    }

    QList<BackendToolEvent> result;
    result.reserve(base.size() + unmatched.size());
    for (qsizetype k = 0; k < base.size(); ++k) {
        if (kept.at(k))
            result.append(std::move(base[k]));
    }
    result.append(std::move(unmatched));
    // Events appended from the history may have ids built on the fresh turn's id, which can differ
    // from the shown id used for the first fold.
    return foldDelegationCopies(std::move(result), freshTurnID);
}

QList<BackendToolEvent> reconcileToolsByID(QList<BackendToolEvent> shownTools, const QList<BackendToolEvent> &freshTools)
{
    for (const BackendToolEvent &tool : freshTools) {
        qsizetype match = -1;
        for (qsizetype i = shownTools.size() - 1; i >= 0; --i) {
            if (shownTools.at(i).id == tool.id) {
                match = i;
                break;
            }
        }
        if (match >= 0 && !isBlank(tool.preview))
            BackendToolEvent::mergeFromHistory(tool, shownTools[match]);
        else
            BackendToolEvent::upsert(tool, shownTools);
    }
    return shownTools;
}

} // namespace conversation_detail

} // namespace nemba
