#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

class LanguageModel;

// A short imperative title for a chat from its opening message, asked of the
// on-device model; none when the text is blank, the model is unavailable or
// anything fails. Never throws. Each call is its own session.
[[nodiscard]] QCoro::Task<std::optional<QString>> suggestChatTitle(QString text, LanguageModel &model);

// The model's raw title on one line, without surrounding quote marks, at most
// 80 characters (79 and "…" when longer); none when nothing is left.
[[nodiscard]] std::optional<QString> cleanChatTitle(const QString &raw);

// What the title request sends, fixed here so tests can compare.
struct ChatTitleRequestText
{
    static const QString instructions;
    static const QString promptLine;
    static constexpr qsizetype messageLimit = 2000;
};

} // namespace nemba
