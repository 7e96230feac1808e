#pragma once

#include "BackendInteraction.h"
#include "BackendQuestion.h"

#include "foundation/system/NembaError.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// OpenClaw's question records read into interactions, and answers written
// back in its form. Pure functions; the caller passes the current time.

namespace nemba {

// The gateway token lacks the questions scope.
class OpenClawAuthorizationRequired : public NembaError
{
public:
    [[nodiscard]] QString description() const override;
};

[[nodiscard]] std::optional<BackendInteraction> questionInteraction(const QJsonValue &record, std::optional<QString> turnID,
                                                                    const QDateTime &now);
[[nodiscard]] std::optional<BackendQuestion> backendQuestion(const QJsonValue &question);
[[nodiscard]] BackendInteractionStatus questionStatus(const std::optional<QString> &status);
[[nodiscard]] std::optional<BackendInteractionResolution> questionResolution(const QJsonValue &answers);
// The interaction as a "question.resolve" reply or a "question.resolved" payload settles it.
[[nodiscard]] BackendInteraction applyingQuestionReply(const QJsonValue &reply, BackendInteraction interaction,
                                                       const QDateTime &now);
[[nodiscard]] QJsonObject questionResolveParams(const QString &id, const BackendQuestionAnswers &answers);
[[nodiscard]] bool isMissingScope(const std::exception_ptr &error);

} // namespace nemba
