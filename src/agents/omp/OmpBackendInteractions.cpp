/*
 * Turns omp's UI requests into pending interactions, and the user's answers back into response
 * lines. A converted request is kept in m_pending under its session and request id until it is
 * answered through respond, withdrawn through cancelUIRequest or dropped with its session. respond
 * checks and translates the answer first, then sends it, and only then forgets the entry, so a
 * failed send leaves the request open for another try.
 */
#include "OmpBackend.h"

#include "BackendError.h"
#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

// Yields nothing for a method it does not know and for a select without options; registerUIRequest
// then stores nothing. A blank title or message counts as absent, which decides the fallbacks
// below.
std::optional<BackendInteraction> OmpBackend::interaction(const OmpUIRequest &request, const QDateTime &now)
{
    const std::optional<QString> title = nonBlank(request.title);
    const std::optional<QString> message = nonBlank(request.message);
    BackendInteraction interaction;
    interaction.id = request.id;
    interaction.createdAt = now;
    interaction.status = BackendInteractionStatus::pending;

    if (request.method == QLatin1StringView("confirm")) {
        interaction.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
            request.title, request.message,
            {BackendApprovalChoice{QStringLiteral("confirm"), QStringLiteral("Confirm"), BackendApprovalScope::once},
             BackendApprovalChoice{QStringLiteral("cancel"), QStringLiteral("Cancel"), BackendApprovalScope::deny}}));
        return interaction;
    }

    BackendQuestion question;
    question.id = request.id;
    // The message is a header only when a title is there to be the question's text. Without a
    // title the message becomes the text, and as a header it would show twice.
    question.header = title ? message : std::nullopt;
    if (request.method == QLatin1StringView("select")) {
        const QStringList options = request.options.value_or(QStringList());
        if (options.isEmpty())
            return std::nullopt;
        const QStringList details = request.optionDetails.value_or(QStringList());
        question.text = title.value_or(message.value_or(QStringLiteral("Choose an option")));
        for (qsizetype i = 0; i < options.size(); ++i) {
            // Details are matched by position and may be fewer than the options: with three
            // options and one detail, the second and third choice get none. The option's own text
            // doubles as the choice's id, so it is also what goes back to omp.
            const std::optional<QString> detail = i < details.size() ? nonBlank(details.at(i)) : std::nullopt;
            question.choices.append(BackendQuestionChoice{options.at(i), options.at(i), detail});
        }
    } else if (request.method == QLatin1StringView("input") || request.method == QLatin1StringView("editor")) {
        // The first of title, message and placeholder that is not blank wins, then the fixed
        // sentence. allowsOther lets the user's own words through in answerLine.
        question.text = title.value_or(
            message.value_or(nonBlank(request.placeholder).value_or(QStringLiteral("The bot needs input"))));
        question.allowsOther = true;
    } else {
        return std::nullopt;
    }
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({question}));
    return interaction;
}

// An answer that does not fit, such as a blank one or one for an interaction without questions,
// becomes a cancelled line, so omp still gets a reply to its request. Only a choice that was not
// offered throws.
OmpUIResponse OmpBackend::answerLine(const BackendInteraction &interaction, const BackendInteractionAnswer &answer)
{
    OmpUIResponse line;
    line.id = interaction.id;
    if (const auto *approval = answer.asApproval()) {
        // Any choice but "confirm" sends false: the user's Cancel is a plain no here and leaves
        // `cancelled` alone.
        line.confirmed = approval->choice.id == QLatin1StringView("confirm");
        return line;
    }
    const auto *questions = interaction.kind.asQuestion();
    const auto *given = answer.asQuestion();
    if (!questions || questions->questions().isEmpty() || !given) {
        line.cancelled = true;
        return line;
    }
    const BackendQuestion &question = questions->questions().first();
    const QStringList answers = given->answers.value(question.id);
    // omp takes one answer per request.
    if (answers.isEmpty() || isBlank(answers.first())) {
        line.cancelled = true;
        return line;
    }
    const QString &first = answers.first();
    // The match is exact: if "Yes" was offered, the answer "yes" throws.
    if (!question.choices.isEmpty() && !question.allowsOther) {
        const bool offered = std::any_of(question.choices.cbegin(), question.choices.cend(),
                                         [&](const BackendQuestionChoice &choice) { return choice.id == first; });
        if (!offered)
            throw BackendError::badResponse(QStringLiteral("This request did not offer that choice."));
    }
    line.value = first;
    return line;
}

std::optional<BackendInteraction> OmpBackend::registerUIRequest(const OmpUIRequest &request, const QString &sessionID)
{
    auto built = interaction(request, m_now());
    // The same id in the same session replaces the earlier entry and gets a new arrival number.
    // That number is what pendingInteractions sorts by, since the hash keeps no order.
    if (built)
        m_pending.insert(InteractionKey{sessionID, built->id}, {*built, m_arrivals++});
    return built;
}

std::optional<BackendInteraction> OmpBackend::cancelUIRequest(const QString &requestID, const QString &sessionID)
{
    const auto entry = m_pending.find(InteractionKey{sessionID, requestID});
    if (entry == m_pending.end())
        return std::nullopt;
    // Copied out first, because erasing the entry destroys the original.
    BackendInteraction withdrawn = entry.value().interaction;
    m_pending.erase(entry);
    withdrawn.status = BackendInteractionStatus::expired;
    withdrawn.updatedAt = m_now();
    return withdrawn;
}

void OmpBackend::dropPending(const QString &sessionID)
{
    m_pending.removeIf([&](QHash<InteractionKey, PendingInteraction>::iterator entry) {
        return entry.key().sessionID == sessionID;
    });
}

QCoro::Task<BackendInteraction> OmpBackend::respond(QString sessionID, QString interactionID,
                                                    BackendInteractionResolution resolution, CancellationToken)
{
    const InteractionKey key{sessionID, interactionID};
    const auto entry = m_pending.constFind(key);
    if (entry == m_pending.constEnd())
        throw BackendError::unreachable(QStringLiteral("omp no longer has this request."));
    // Worked on as a copy, because m_pending may change while the send below is suspended.
    BackendInteraction interaction = entry->interaction;
    const BackendInteractionAnswer answer = interaction.validatedAnswer(resolution);
    const OmpUIResponse line = answerLine(interaction, answer);
    co_await sendUIResponse(line);
    // Removed by key, not through `entry`, which may no longer be valid after the wait. A key that
    // is already gone does no harm.
    m_pending.remove(key);
    interaction.status = BackendInteractionStatus::resolved;
    interaction.updatedAt = m_now();
    // For a question, the validated answers are recorded instead of the resolution as it was
    // passed in.
    if (const auto *question = answer.asQuestion())
        interaction.resolution = BackendInteractionResolution::question(question->answers);
    else
        interaction.resolution = resolution;
    co_return interaction;
}

QCoro::Task<QList<BackendInteraction>> OmpBackend::pendingInteractions(QString sessionID, CancellationToken)
{
    QList<PendingInteraction> pending;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it.key().sessionID == sessionID)
            pending.append(it.value());
    }
    // In the order omp asked them.
    std::sort(pending.begin(), pending.end(),
              [](const PendingInteraction &a, const PendingInteraction &b) { return a.arrival < b.arrival; });
    QList<BackendInteraction> open;
    open.reserve(pending.size());
    for (PendingInteraction &entry : pending)
        open.append(std::move(entry.interaction));
    co_return open;
}

QCoro::Task<> OmpBackend::sendUIResponse(OmpUIResponse response)
{
    // The local copy keeps this connection alive until the send is over, even if m_connection is
    // replaced meanwhile.
    const std::shared_ptr<OmpRpcConnection> connection = m_connection;
    std::exception_ptr failure;
    try {
        co_await connection->respond(std::move(response));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(backendError(failure));
}

} // namespace nemba
