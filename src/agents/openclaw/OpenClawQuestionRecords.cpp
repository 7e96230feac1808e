/*
 * Converts question records from the gateway into interactions, and the user's answers back into
 * request parameters. questionInteraction reads a record, passing each entry to backendQuestion;
 * applyingQuestionReply later brings such an interaction up to date from a reply. Both rely on
 * questionStatus and questionResolution, so a status word or an answer map is read the same way in
 * each. Unreadable input gives none, a default or an unsupported kind.
 */
#include "OpenClawQuestionRecords.h"

#include "OpenClawPayloads.h"
#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace nemba {

namespace {

// Whole milliseconds above zero that fit 64 bits; nothing else reads as a time.
std::optional<QDateTime> millisecondsTime(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double milliseconds = value.toDouble();
    // The upper limit lies a little below 2^63, about 9.22e18, so the cast below cannot overflow.
    // NaN is refused too, as it never equals itself.
    if (milliseconds <= 0 || std::round(milliseconds) != milliseconds || milliseconds >= 9.2e18)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(milliseconds), Qt::UTC);
}

// An option is a plain string or an object with a label; anything else leaves the label unset and
// is dropped. The string "Yes" gives a choice with "Yes" in its first two fields and no
// description.
std::optional<BackendQuestionChoice> choice(const QJsonValue &option)
{
    std::optional<QString> label;
    std::optional<QString> description;
    if (option.isString()) {
        label = option.toString();
    } else if (option.isObject()) {
        label = openClawString(option.toObject(), QStringLiteral("label"));
        description = nonBlank(openClawString(option.toObject(), QStringLiteral("description")));
    }
    if (!label || isBlank(*label))
        return std::nullopt;
    return BackendQuestionChoice{*label, *label, description};
}

} // namespace

QString OpenClawAuthorizationRequired::description() const
{
    return QStringLiteral("Nemba is not authorized to read OpenClaw's questions. Grant the operator.questions scope to Nemba's "
                          "gateway token, then reconnect.");
}

std::optional<BackendQuestion> backendQuestion(const QJsonValue &value)
{
    // A value that is not an object reads as an empty one here, so the lookups are harmless before
    // isObject is tested.
    const QJsonObject object = value.toObject();
    const auto id = nonBlank(openClawString(object, QStringLiteral("questionId")));
    const auto text = nonBlank(openClawString(object, QStringLiteral("question")));
    // A secret question is turned down, which makes questionInteraction mark the whole record as
    // unsupported. Only the JSON value true counts, not the string "true".
    if (!value.isObject() || !id || !text || object.value(QStringLiteral("isSecret")) == QJsonValue(true))
        return std::nullopt;
    BackendQuestion question;
    question.id = *id;
    question.text = *text;
    for (const QJsonValue &option : object.value(QStringLiteral("options")).toArray()) {
        // An unreadable option is skipped and the rest of the question survives.
        if (auto made = choice(option))
            question.choices.append(*made);
    }
    question.allowsOther = object.value(QStringLiteral("isOther")) == QJsonValue(true);
    // With no choices and no free text there would be no way to answer.
    if (!question.allowsOther && question.choices.isEmpty())
        return std::nullopt;
    question.header = nonBlank(openClawString(object, QStringLiteral("header")));
    question.allowsMultiple = object.value(QStringLiteral("multiSelect")) == QJsonValue(true);
    return question;
}

// A missing or empty status means still pending, while an unknown word ends as cancelled.
BackendInteractionStatus questionStatus(const std::optional<QString> &status)
{
    if (!status || status->isEmpty() || *status == QStringLiteral("pending"))
        return BackendInteractionStatus::pending;
    if (*status == QStringLiteral("answered"))
        return BackendInteractionStatus::resolved;
    if (*status == QStringLiteral("expired"))
        return BackendInteractionStatus::expired;
    return BackendInteractionStatus::cancelled;
}

std::optional<BackendInteractionResolution> questionResolution(const QJsonValue &answers)
{
    // The map sits one level down, under a second "answers" key.
    // {"answers":{"q1":"Yes","q2":["A",3]}} gives q1 the list Yes and q2 the list A.
    const QJsonValue inner = answers.toObject().value(QStringLiteral("answers"));
    if (!answers.isObject() || !inner.isObject())
        return std::nullopt;
    BackendQuestionAnswers read;
    const QJsonObject map = inner.toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (it.value().isString()) {
            read.insert(it.key(), {it.value().toString()});
        } else if (it.value().isArray()) {
            QStringList given;
            for (const QJsonValue &element : it.value().toArray()) {
                if (element.isString())
                    given.append(element.toString());
            }
            // An array without strings still records its question with an empty list, whereas a
            // number, null or object as the value leaves the question out.
            read.insert(it.key(), given);
        }
    }
    return BackendInteractionResolution::question(read);
}

std::optional<BackendInteraction> questionInteraction(const QJsonValue &record, std::optional<QString> turnID, const QDateTime &now)
{
    const QJsonObject object = record.toObject();
    const auto id = nonBlank(openClawString(object, QStringLiteral("id")));
    if (!record.isObject() || !id)
        return std::nullopt;
    QList<BackendQuestion> questions;
    bool readable = true;
    QSet<QString> ids;
    for (const QJsonValue &element : object.value(QStringLiteral("questions")).toArray()) {
        const std::optional<BackendQuestion> question = backendQuestion(element);
        // Answers are keyed by question id, so two questions with one id could not be told apart.
        // A single bad entry spoils the record, because a partly shown set could not be answered
        // in full.
        if (!question || ids.contains(question->id)) {
            readable = false;
            break;
        }
        ids.insert(question->id);
        questions.append(*question);
    }
    BackendInteraction interaction;
    interaction.id = *id;
    interaction.sourceTurnID = std::move(turnID);
    // A record that cannot be shown still becomes an interaction with its id, times and status; an
    // empty question list is treated the same way.
    interaction.kind = readable && !questions.isEmpty()
                         ? BackendInteractionKind::question(BackendQuestionInteraction(questions))
                         : BackendInteractionKind::unsupported(QStringLiteral("question"));
    // Only the creation time falls back to now; an unreadable expiry stays none.
    interaction.createdAt = millisecondsTime(object.value(QStringLiteral("createdAtMs"))).value_or(now);
    interaction.expiresAt = millisecondsTime(object.value(QStringLiteral("expiresAtMs")));
    interaction.status = questionStatus(openClawString(object, QStringLiteral("status")));
    interaction.resolution = questionResolution(object.value(QStringLiteral("answers")));
    interaction.answeredElsewhere = false;
    return interaction;
}

BackendInteraction applyingQuestionReply(const QJsonValue &reply, BackendInteraction interaction, const QDateTime &now)
{
    const QJsonObject object = reply.toObject();
    const auto status = nonBlank(openClawString(object, QStringLiteral("status")));
    // A reply without a status means resolved. The test is needed because questionStatus would
    // turn a missing status into pending.
    interaction.status = reply.isObject() && status ? questionStatus(status) : BackendInteractionStatus::resolved;
    // A reply without readable answers keeps the resolution the interaction already had.
    if (auto resolution = questionResolution(object.value(QStringLiteral("answers"))))
        interaction.resolution = std::move(resolution);
    interaction.updatedAt = now;
    return interaction;
}

// Writes the nested shape that questionResolution reads, with a list even for a single answer: q1
// answered Yes becomes {"answers":{"q1":["Yes"]}} under the outer "answers" key.
QJsonObject questionResolveParams(const QString &id, const BackendQuestionAnswers &answers)
{
    QJsonObject map;
    for (auto it = answers.constBegin(); it != answers.constEnd(); ++it)
        map.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("answers"), QJsonObject{{QStringLiteral("answers"), map}}}};
}

bool isMissingScope(const std::exception_ptr &error)
{
    if (!error)
        return false;
    const QString description = describeError(error);
    // Recognised by its text alone, so rewording the description would break this. The spaced
    // phrase does not match the underscored code, hence two tests.
    return description.contains(QStringLiteral("missing scope"), Qt::CaseInsensitive)
        || description.contains(QStringLiteral("MISSING_SCOPE"));
}

} // namespace nemba
