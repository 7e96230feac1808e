/*
 * Plain records, one for each shape of request parameters, filled in by the caller and turned into
 * JSON by their toJson(). The const toJson() returning a QJsonObject is what lets a record be
 * passed straight to the templated HermesTUIConnection::call(), so a new record needs the same
 * signature. Members hold what is sent, without validation.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>

// The parameter records of the gateway methods the Hermes back end sends.
// Optional members are left out when absent, never written as null.
namespace nemba::HermesTUIParams {

struct ListParams
{
    // Written even when left at its default, so an untouched record sends a limit of 0.
    std::int64_t limit = 0;
    [[nodiscard]] QJsonObject toJson() const;
};

struct CronManageParams
{
    QString action;
    // Unset means the key is missing from the request, which differs from sending an empty string.
    std::optional<QString> name;
    std::optional<bool> includeDisabled;
    std::optional<QString> schedule;
    std::optional<QString> prompt;
    std::optional<QString> deliver;
    [[nodiscard]] QJsonObject toJson() const;
};

struct CreateParams
{
    std::optional<QString> title;
    std::optional<QString> model;
    std::optional<QString> provider;
    [[nodiscard]] QJsonObject toJson() const;
};

struct ConfigGetParams
{
    QString sessionID;
    QString key;
    [[nodiscard]] QJsonObject toJson() const;
};

struct TitleParams
{
    QString sessionID;
    QString title;
    [[nodiscard]] QJsonObject toJson() const;
};

struct ConfigSetParams
{
    QString sessionID;
    QString key;
    QString value;
    // Left unset, the request says nothing about confirmation; false is sent as an explicit false.
    std::optional<bool> confirmExpensiveModel;
    [[nodiscard]] QJsonObject toJson() const;
};

struct PromptParams
{
    QString sessionID;
    QString text;
    [[nodiscard]] QJsonObject toJson() const;
};

struct SlashExecParams
{
    QString sessionID;
    QString command;
    [[nodiscard]] QJsonObject toJson() const;
};

struct CommandDispatchParams
{
    QString sessionID;
    QString name;
    QString arg;
    [[nodiscard]] QJsonObject toJson() const;
};

struct ApprovalResponseParams
{
    QString sessionID;
    QString requestID;
    QString choice;
    [[nodiscard]] QJsonObject toJson() const;
};

// The approval `requestID` of the session under the handle is on screen.
struct ApprovalReceivedParams
{
    QString sessionID;
    QString requestID;
    [[nodiscard]] QJsonObject toJson() const;
};

// Carries no session id; the request id identifies what is answered, and questionID is added only
// when set.
struct ClarifyResponseParams
{
    QString requestID;
    std::optional<QString> questionID;
    QString answer;
    [[nodiscard]] QJsonObject toJson() const;
};

struct ImageBytesParams
{
    QString sessionID;
    // Must already be Base64 text, since toJson() copies it without encoding.
    QString contentBase64;
    QString filename;
    [[nodiscard]] QJsonObject toJson() const;
};

struct PathAttachParams
{
    QString sessionID;
    QString path;
    [[nodiscard]] QJsonObject toJson() const;
};

struct FileAttachParams
{
    QString sessionID;
    // Nothing enforces that exactly one of path and dataURL is set; the caller chooses.
    std::optional<QString> path;
    std::optional<QString> dataURL;
    QString name;
    [[nodiscard]] QJsonObject toJson() const;
};

// A durable session id or a handle, as the method wants.
struct SessionParams
{
    QString sessionID;
    [[nodiscard]] QJsonObject toJson() const;
};

struct HiddenParams
{
    QString sessionID;
    // Sent in both states, so a default record asks for hidden to be false.
    bool hidden = false;
    [[nodiscard]] QJsonObject toJson() const;
};

} // namespace nemba::HermesTUIParams
