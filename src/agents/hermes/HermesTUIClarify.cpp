/*
 * Reads a clarification payload from Hermes into a pending question interaction. The payload holds
 * either a batch under "questions" or one question in its own members; both go through the same
 * question and choice readers, and answers already given are then matched to the questions by ID.
 * A payload without a request ID gives nothing, while one whose questions cannot be used still
 * gives an interaction, of the unsupported kind.
 */
#include "HermesTUIClarify.h"

#include "foundation/data/Json.h"
#include "foundation/text/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace nemba::HermesTUIClarify {

namespace {

// Accepts a bare string or an object. An object without a label uses its description as the label
// and then has no separate description; with neither it is dropped.
std::optional<BackendQuestionChoice> choice(const QJsonValue &value, const QString &defaultID)
{
    if (value.isString()) {
        const auto label = nonBlank(value.toString());
        if (!label)
            return std::nullopt;
        return BackendQuestionChoice{defaultID, *label, std::nullopt};
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    std::optional<QString> description = nonBlankString(object.value(QLatin1String("description")));
    const QString id = nonBlankString(object.value(QLatin1String("id"))).value_or(defaultID);
    if (auto label = nonBlankString(object.value(QLatin1String("label"))))
        return BackendQuestionChoice{id, *label, description};
    if (description)
        return BackendQuestionChoice{id, *description, std::nullopt};
    return std::nullopt;
}

std::optional<BackendQuestion> question(const QJsonObject &object, const QString &defaultID)
{
    const auto text = nonBlankString(object.value(QLatin1String("question")));
    if (!text)
        return std::nullopt;
    BackendQuestion question;
    question.id = nonBlankString(object.value(QLatin1String("qid"))).value_or(defaultID);
    question.text = *text;
    const QJsonValue choices = object.value(QLatin1String("choices"));
    if (choices.isArray()) {
        const QJsonArray array = choices.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The default ID carries the position in the payload, so a dropped choice leaves a
            // gap: if the second of three is unusable, question "q0" keeps "q0-choice-0" and
            // "q0-choice-2".
            if (auto built = choice(array.at(i), question.id + QStringLiteral("-choice-") + QString::number(i)))
                question.choices.append(*built);
        }
    }
    const QJsonValue multiple = object.value(QLatin1String("multi_select"));
    question.allowsMultiple = multiple.isBool() && multiple.toBool();
    question.allowsOther = true;
    return question;
}

// All or nothing: one element that is not a string, or text that is not a JSON array, gives
// nullopt.
std::optional<QStringList> stringArray(const QString &text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        strings.append(value.toString());
    }
    return strings;
}

BackendQuestionAnswers lockedAnswers(const QJsonValue &answers, const QList<BackendQuestion> &questions)
{
    BackendQuestionAnswers locked;
    if (!answers.isObject())
        return locked;
    const QJsonObject object = answers.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto question = std::find_if(questions.begin(), questions.end(),
                                           [&](const BackendQuestion &q) { return q.id == it.key(); });
        // An answer to a question that is not in this request is ignored.
        if (question == questions.end())
            continue;
        // A null locks the question with an empty answer, whereas a question missing from the
        // object stays open.
        if (it.value().isNull()) {
            locked.insert(it.key(), QStringList{});
            continue;
        }
        if (!it.value().isString())
            continue;
        const QString answer = it.value().toString();
        // For a question with several choices, the text ["a","b"] becomes two answers, while
        // ["a",1] is not all strings and stays one answer with that literal text.
        std::optional<QStringList> several = question->allowsMultiple ? stringArray(answer) : std::nullopt;
        locked.insert(it.key(), several ? *several : QStringList{answer});
    }
    return locked;
}

} // namespace

std::optional<Request> request(const QJsonObject &payload, const std::optional<QString> &sourceTurnID,
                               const QDateTime &createdAt)
{
    const auto requestID = nonBlankString(payload.value(QLatin1String("request_id")));
    if (!requestID)
        return std::nullopt;

    QList<BackendQuestion> questions;
    bool usable = false;
    bool isBatch = false;
    const QJsonValue batch = payload.value(QLatin1String("questions"));
    const QJsonArray elements = batch.toArray();
    // A list with any element that is not an object is not read as a batch; the payload itself is
    // then tried as a single question.
    if (batch.isArray() && std::all_of(elements.begin(), elements.end(), [](const QJsonValue &v) { return v.isObject(); })) {
        isBatch = true;
        QSet<QString> ids;
        bool repeated = false;
        for (const QJsonValue &element : elements) {
            const QJsonObject object = element.toObject();
            const auto qid = nonBlankString(object.value(QLatin1String("qid")));
            if (!qid)
                continue;
            if (auto built = question(object, *qid)) {
                repeated = repeated || ids.contains(built->id);
                ids.insert(built->id);
                questions.append(*built);
            }
        }
        // One bad element spoils the batch: of three elements, one without a "qid" leaves two
        // questions, and 2 is not 3. Repeated IDs do so too, as answers are matched by ID and
        // could not be told apart.
        usable = questions.size() == elements.size() && !repeated;
    } else if (auto single = question(payload, QStringLiteral("q0"))) {
        questions.append(*single);
        usable = true;
    }

    BackendInteraction interaction;
    interaction.id = *requestID;
    interaction.sourceTurnID = sourceTurnID;
    interaction.createdAt = createdAt;
    interaction.status = BackendInteractionStatus::pending;
    // Marking it as unsupported, and not returning nullopt, keeps the request ID, so the
    // interaction can still be recorded and later expired.
    interaction.kind = usable ? BackendInteractionKind::question(BackendQuestionInteraction(
                                    questions, lockedAnswers(payload.value(QLatin1String("answers")), questions)))
                              : BackendInteractionKind::unsupported(QStringLiteral("clarify"));
    return Request{interaction, isBatch, false};
}

} // namespace nemba::HermesTUIClarify
