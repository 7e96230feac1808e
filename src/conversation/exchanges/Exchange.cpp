/*
 * Works out an exchange's display values on demand from its own fields and changes none of them.
 * The card's list, the pending question and the summary line are read from the items through
 * shared helpers, while the status decides which text counts as the reply and which moment ends
 * the elapsed time. The methods don't call one another, so their order is free.
 */
#include "Exchange.h"

#include <QTextBoundaryFinder>

namespace nemba {

namespace {

constexpr qsizetype kSummaryCharacters = 200;

// The last `count` user-perceived characters of `text`.
QString trailingCharacters(const QString &text, qsizetype count)
{
    // Stepping by grapheme rather than by QChar keeps surrogate pairs and combining sequences
    // whole at the cut.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype previous = finder.toPreviousBoundary();
        // No boundary is left before the start, so a text shorter than `count` comes back whole.
        if (previous < 0)
            break;
        start = previous;
    }
    return text.mid(start);
}

} // namespace

DelegationTurnItems Exchange::activityItems() const
{
    DelegationTurnItems shown = turnActivityItems(items);
    // Stays empty for a queued exchange, which therefore keeps its last item.
    std::optional<QString> reply;
    if (!status || *status == ExchangeStatus::completed)
        reply = lastAnswerText(items);
    else if (*status != ExchangeStatus::queued)
        reply = turnReplyText(items);
    if (reply && !shown.isEmpty())
        shown.removeLast();
    return shown;
}

std::optional<qint64> Exchange::elapsedSeconds(const QDateTime &now) const
{
    const bool open = status && (*status == ExchangeStatus::queued || *status == ExchangeStatus::running);
    QDateTime end;
    if (open)
        end = now;
    else if (finishedAt)
        end = *finishedAt;
    else
        return std::nullopt;
    const qint64 milliseconds = startedAt.msecsTo(end);
    // Division drops the remainder, so 1999 ms gives 1; a start later than the end gives 0.
    return milliseconds > 0 ? milliseconds / 1000 : 0;
}

std::optional<BackendInteraction> Exchange::pendingInteraction() const
{
    for (const BackendInteraction &interaction : pendingInteractions(items)) {
        if (interaction.isAnswerable())
            return interaction;
    }
    return std::nullopt;
}

std::optional<ChatMessage> Exchange::requestMessage() const
{
    for (const ChatMessage &message : messages) {
        if (message.origin.kind() == MessageOrigin::Kind::user)
            return message;
    }
    return std::nullopt;
}

QString Exchange::activitySummary() const
{
    const QList<BackendToolEvent> tools = visibleTurnTools(items);
    if (!tools.isEmpty()) {
        const BackendToolEvent *picked = &tools.constLast();
        // Searched from the newest back, so the latest active tool wins; with none active, the
        // last tool stays picked.
        for (auto it = tools.crbegin(); it != tools.crend(); ++it) {
            if (it->status == BackendToolStatus::working || it->status == BackendToolStatus::thinking) {
                picked = &*it;
                break;
            }
        }
        if (picked->preview.isEmpty())
            return picked->name;
        return picked->name + QStringLiteral(" \u2014 ") + picked->preview;
    }
    if (const std::optional<QString> text = lastAnswerOrActivityText(items))
        return trailingCharacters(*text, kSummaryCharacters);
    return QStringLiteral("No output yet.");
}

} // namespace nemba
