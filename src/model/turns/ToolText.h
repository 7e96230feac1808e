#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

// Making tool activity readable: a bound on the texts a tool event keeps, and
// the argument that best says what a call is about.

namespace nemba {

// `text` unchanged, or cut and marked "\n…(truncated)…": to its first 12 lines
// (joined with line feeds) when it has 13 or more, else to its first 8,000
// characters when it is longer. Applying it again changes nothing.
[[nodiscard]] QString truncatedToolText(const QString &text);

// The most telling argument of a tool call, from the arguments as parsed JSON
// (undefined when absent). Text holding a JSON object or array is looked into.
// `allowScalar` lets a bare text, number or boolean stand for itself.
[[nodiscard]] std::optional<QString> toolArgumentSummary(const QJsonValue &value, bool allowScalar);

} // namespace nemba
