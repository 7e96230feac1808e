#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace nemba {

// The ChatGPT sign-in of the built-in bots, as the app keeps it and hands it
// to their helper program, and as the helper hands a renewed one back.
// "expires" is milliseconds since 1970.
struct ChatGPTCredential
{
    QString type;
    QString access;
    QString refresh;
    double expires = 0;
    QString accountId;

    // "type" is "oauth" and the tokens and account are not empty.
    [[nodiscard]] bool isValid() const;
    [[nodiscard]] QJsonObject toJson() const;
    // None unless all five members are there with their JSON types.
    [[nodiscard]] static std::optional<ChatGPTCredential> fromJson(const QJsonValue &value);

    friend bool operator==(const ChatGPTCredential &, const ChatGPTCredential &) = default;
};

} // namespace nemba
