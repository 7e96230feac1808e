#pragma once

#include "BackendFile.h"
#include "BackendMessage.h"
#include "BackendToolEvent.h"
#include "foundation/text/Text.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <set>

namespace nemba {

// The file type a turn carries: anything with equality. Back ends report turns
// over BackendFile; the delegation records keep them over their own file records.
template<typename File>
concept ConversationFile = std::equality_comparable<File>;

// The shown turns a refresh may still match, each at most once. Finds a turn
// by id, or by request ignoring differences in white space, without scanning
// the whole list for every fresh turn.
class OpenShownTurns
{
public:
    template<typename Turn>
    explicit OpenShownTurns(const QList<Turn> &shown)
    {
        for (qsizetype i = 0; i < shown.size(); ++i)
            add(i, shown.at(i).id, shown.at(i).request);
    }

    // The lowest open index with this id, else the highest open index whose
    // request collapses to the same text; the index found is no longer open.
    [[nodiscard]] std::optional<qsizetype> claim(const QString &id, const QString &request);

private:
    void add(qsizetype index, const QString &id, const QString &request);
    void close(qsizetype index);

    // The open indices under each id and each collapsed request.
    QHash<QString, std::set<qsizetype>> m_byID;
    QHash<QString, std::set<qsizetype>> m_byRequest;
    // The keys each index is filed under, to close it in both tables.
    QStringList m_ids;
    QStringList m_requestKeys;
};

namespace conversation_detail {
// The tool-list work of the reconciliations; it does not depend on the file type.
[[nodiscard]] QList<BackendToolEvent> foldDelegationCopies(QList<BackendToolEvent> tools, const QString &turnID);
[[nodiscard]] QList<BackendToolEvent> reconcileToolsByName(const QList<BackendToolEvent> &shownTools,
                                                           const QString &shownTurnID,
                                                           const QList<BackendToolEvent> &freshTools,
                                                           const QString &freshTurnID);
[[nodiscard]] QList<BackendToolEvent> reconcileToolsByID(QList<BackendToolEvent> shownTools,
                                                         const QList<BackendToolEvent> &freshTools);
void closeAnsweredTools(QList<BackendToolEvent> &tools);
} // namespace conversation_detail

// One turn of a session: the user's request with the tool activity, files and
// reply the bot produced for it. Identified by `id`.
template<ConversationFile File>
struct ConversationTurn
{
    // The id of the user message that opened the turn.
    QString id;
    // What the user asked, untrimmed.
    QString request;
    // The id of the message that carries the reply.
    std::optional<QString> responseID;
    // The reply text; empty until there is one.
    QString text;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    // Files produced in the turn, in the order of their messages.
    QList<File> media;
    // Tool activity, in order of first appearance.
    QList<BackendToolEvent> tools;
    // The file list is final.
    bool filesAreComplete = false;

    // It has a non-blank reply or at least one file.
    [[nodiscard]] bool isAnswered() const { return !isBlank(text) || !media.isEmpty(); }

    // Groups a history into turns: each user message opens one, and the
    // assistant messages after it add their tools, files and reply. Assistant
    // messages before the first user message are dropped. Tools and sub-agents
    // still running in an answered turn are closed.
    [[nodiscard]] static QList<ConversationTurn> fromMessages(const QList<BackendMessage> &messages)
        requires std::same_as<File, BackendFile>;

    [[nodiscard]] static QList<ConversationTurn> markFilesComplete(QList<ConversationTurn> turns)
    {
        for (ConversationTurn &turn : turns)
            turn.filesAreComplete = true;
        return turns;
    }

    // The shown turn that `fresh` stands for, if any; it is claimed from `open`.
    [[nodiscard]] static std::optional<qsizetype> claimShownMatch(const ConversationTurn &fresh, OpenShownTurns &open)
    {
        return open.claim(fresh.id, fresh.request);
    }

    // Folds the history copies of delegation tools (no sub-agents, id ending in
    // "-<turn id>-tool-<number>") into the earlier delegation tool they stand for.
    [[nodiscard]] static QList<BackendToolEvent> foldDelegationCopies(QList<BackendToolEvent> tools,
                                                                      const QString &turnID)
    {
        return conversation_detail::foldDelegationCopies(std::move(tools), turnID);
    }

    // The fresh turns, each matched to a shown turn taking over the shown tool
    // entries: history events update shown ones of the same name (ignoring
    // case), in order; the rest are appended.
    [[nodiscard]] static QList<ConversationTurn> reconcile(QList<ConversationTurn> fresh,
                                                           const QList<ConversationTurn> &shown)
    {
        OpenShownTurns open(shown);
        for (ConversationTurn &turn : fresh) {
            if (const auto match = claimShownMatch(turn, open)) {
                const ConversationTurn &shownTurn = shown.at(*match);
                turn.tools = conversation_detail::reconcileToolsByName(shownTurn.tools, shownTurn.id, turn.tools, turn.id);
            }
        }
        return fresh;
    }

    // Like reconcile, but history events update the shown event with their id.
    [[nodiscard]] static QList<ConversationTurn> reconcileMergingTools(QList<ConversationTurn> fresh,
                                                                       const QList<ConversationTurn> &shown)
    {
        OpenShownTurns open(shown);
        for (ConversationTurn &turn : fresh) {
            if (const auto match = claimShownMatch(turn, open))
                turn.tools = conversation_detail::reconcileToolsByID(shown.at(*match).tools, turn.tools);
        }
        return fresh;
    }

    friend bool operator==(const ConversationTurn &a, const ConversationTurn &b)
    {
        return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.request, b.request)
            && canonicallyEqual(a.responseID, b.responseID) && canonicallyEqual(a.text, b.text)
            && a.startedAt == b.startedAt && a.finishedAt == b.finishedAt && a.media == b.media && a.tools == b.tools
            && a.filesAreComplete == b.filesAreComplete;
    }
};

namespace conversation_detail {
[[nodiscard]] QList<ConversationTurn<BackendFile>> turnsFromMessages(const QList<BackendMessage> &messages);
}

template<ConversationFile File>
QList<ConversationTurn<File>> ConversationTurn<File>::fromMessages(const QList<BackendMessage> &messages)
    requires std::same_as<File, BackendFile>
{
    return conversation_detail::turnsFromMessages(messages);
}

} // namespace nemba
