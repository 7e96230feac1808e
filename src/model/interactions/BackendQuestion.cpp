/*
 * Converts questions and their offered choices between structs and JSON, and compares them by
 * canonical text equality. A question carries its choices through the list conversion, so
 * BackendQuestion relies on the choice's own toJson(), fromJson() and comparison. The key
 * constants are shared by both directions, and "id" serves both types.
 */
#include "BackendQuestion.h"

#include "CanonicalFields.h"

namespace nemba {

namespace {

const QString kQuestionIDKey = QStringLiteral("id");
const QString kQuestionLabelKey = QStringLiteral("label");
const QString kDescriptionKey = QStringLiteral("description");
const QString kTextKey = QStringLiteral("text");
const QString kHeaderKey = QStringLiteral("header");
const QString kQuestionChoicesKey = QStringLiteral("choices");
const QString kAllowsMultipleKey = QStringLiteral("allowsMultiple");
const QString kAllowsOtherKey = QStringLiteral("allowsOther");

} // namespace

QJsonObject BackendQuestionChoice::toJson() const
{
    return JsonWriter().set(kQuestionIDKey, id).set(kQuestionLabelKey, label).setOptional(kDescriptionKey, description).object();
}

BackendQuestionChoice BackendQuestionChoice::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    QString label = object.required<QString>(kQuestionLabelKey);
    // {"label": "Yes"} gets the id "Yes". value_or() takes a copy here, so the label is still
    // whole when it is moved on the next line. A later toJson() writes that id out explicitly.
    QString id = object.optional<QString>(kQuestionIDKey).value_or(label);
    return BackendQuestionChoice{std::move(id), std::move(label), object.optional<QString>(kDescriptionKey)};
}

bool operator==(const BackendQuestionChoice &a, const BackendQuestionChoice &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.label, b.label)
        && canonicallyEqual(a.description, b.description);
}

QList<BackendQuestion> BackendQuestion::uniquedByID(const QList<BackendQuestion> &questions)
{
    // The qualifier is needed: a bare uniquedByID would find this static member first and call
    // itself without end.
    return nemba::uniquedByID(questions);
}

QJsonObject BackendQuestion::toJson() const
{
    return JsonWriter()
        .set(kQuestionIDKey, id)
        .set(kTextKey, text)
        .setOptional(kHeaderKey, header)
        .set(kQuestionChoicesKey, choices)
        .set(kAllowsMultipleKey, allowsMultiple)
        .set(kAllowsOtherKey, allowsOther)
        .object();
}

BackendQuestion BackendQuestion::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The values fill the fields in the order they are declared. The last two are both bool, so
    // swapping them would still compile and exchange their meaning. The defaults of false in the
    // struct do not apply here: both flags are required in the JSON.
    return BackendQuestion{object.required<QString>(kQuestionIDKey),
                           object.required<QString>(kTextKey),
                           object.optional<QString>(kHeaderKey),
                           object.required<QList<BackendQuestionChoice>>(kQuestionChoicesKey),
                           object.required<bool>(kAllowsMultipleKey),
                           object.required<bool>(kAllowsOtherKey)};
}

bool operator==(const BackendQuestion &a, const BackendQuestion &b)
{
    // The choices compare as lists, so the same choices in another order make the questions
    // unequal.
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.text, b.text) && canonicallyEqual(a.header, b.header)
        && a.choices == b.choices && a.allowsMultiple == b.allowsMultiple && a.allowsOther == b.allowsOther;
}

} // namespace nemba
