/*
 * Encodes each parameter record as the JSON object that goes into a request's "params". Required
 * members are written as they stand, even when empty, while optional ones go through
 * insertPresent(), which skips those not set. The functions keep no state and check no values, so
 * whoever fills a record answers for its contents.
 */
#include "HermesTUIParams.h"

namespace nemba::HermesTUIParams {

namespace {

// Presence decides, not the value: an optional holding false or an empty string is written, and
// only an unset one is skipped. With includeDisabled set to false the object gets
// "include_disabled": false; left unset, the key does not appear.
template<typename T>
void insertPresent(QJsonObject &object, const char *key, const std::optional<T> &value)
{
    if (value)
        object.insert(QLatin1String(key), *value);
}

// Shared by the records that name a session, so the key is spelled the same in each of them.
const QString sessionKey = QStringLiteral("session_id");

} // namespace

QJsonObject ListParams::toJson() const
{
    return {{QStringLiteral("limit"), qint64(limit)}};
}

QJsonObject CronManageParams::toJson() const
{
    // The action is the one member sent every time; which of the others belong to it is up to the
    // caller.
    QJsonObject object{{QStringLiteral("action"), action}};
    insertPresent(object, "name", name);
    insertPresent(object, "include_disabled", includeDisabled);
    insertPresent(object, "schedule", schedule);
    insertPresent(object, "prompt", prompt);
    insertPresent(object, "deliver", deliver);
    return object;
}

QJsonObject CreateParams::toJson() const
{
    QJsonObject object;
    insertPresent(object, "title", title);
    insertPresent(object, "model", model);
    insertPresent(object, "provider", provider);
    return object;
}

QJsonObject ConfigGetParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("key"), key}};
}

QJsonObject TitleParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("title"), title}};
}

QJsonObject ConfigSetParams::toJson() const
{
    QJsonObject object{{sessionKey, sessionID}, {QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
    insertPresent(object, "confirm_expensive_model", confirmExpensiveModel);
    return object;
}

QJsonObject PromptParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("text"), text}};
}

QJsonObject SlashExecParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("command"), command}};
}

QJsonObject CommandDispatchParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("name"), name}, {QStringLiteral("arg"), arg}};
}

QJsonObject ApprovalResponseParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("request_id"), requestID}, {QStringLiteral("choice"), choice}};
}

QJsonObject ApprovalReceivedParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("request_id"), requestID}};
}

QJsonObject ClarifyResponseParams::toJson() const
{
    // No session is written here, unlike in the approval records: the request id alone says what
    // is being answered.
    QJsonObject object{{QStringLiteral("request_id"), requestID}, {QStringLiteral("answer"), answer}};
    insertPresent(object, "question_id", questionID);
    return object;
}

QJsonObject ImageBytesParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("content_base64"), contentBase64}, {QStringLiteral("filename"), filename}};
}

QJsonObject PathAttachParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("path"), path}};
}

QJsonObject FileAttachParams::toJson() const
{
    // Path and data URL are independent of each other: neither, one or both can be sent, and
    // nothing here checks the choice.
    QJsonObject object{{sessionKey, sessionID}, {QStringLiteral("name"), name}};
    insertPresent(object, "path", path);
    insertPresent(object, "data_url", dataURL);
    return object;
}

QJsonObject SessionParams::toJson() const
{
    return {{sessionKey, sessionID}};
}

QJsonObject HiddenParams::toJson() const
{
    return {{sessionKey, sessionID}, {QStringLiteral("hidden"), hidden}};
}

} // namespace nemba::HermesTUIParams
