#pragma once

#include "DelegationTurnItem.h"

#include <QList>
#include <QString>

#include <optional>

// Queries over a turn's items, and the form under which two texts count as the
// same reply. None of them changes the list.

namespace nemba {

using DelegationTurnItems = QList<DelegationTurnItem>;

// Tools that show up as something else; they stay in the items but are not listed.
[[nodiscard]] bool isHiddenTool(const BackendToolEvent &event);

[[nodiscard]] QList<BackendInteraction> turnInteractions(const DelegationTurnItems &items);
[[nodiscard]] QList<BackendInteraction> pendingInteractions(const DelegationTurnItems &items);
[[nodiscard]] QList<BackendToolEvent> turnTools(const DelegationTurnItems &items);
[[nodiscard]] QList<BackendToolEvent> visibleTurnTools(const DelegationTurnItems &items);
// The text, unchanged, of the last answer (or answer or activity) item whose
// text is not blank.
[[nodiscard]] std::optional<QString> lastAnswerText(const DelegationTurnItems &items);
[[nodiscard]] std::optional<QString> lastAnswerOrActivityText(const DelegationTurnItems &items);
// What an activity card shows: answers, reasoning not repeated by an answer,
// activity repeated by neither, and visible tools.
[[nodiscard]] DelegationTurnItems turnActivityItems(const DelegationTurnItems &items);
// The reply so far: the text of the last shown item when that is activity or
// answer text, answer or not. Streamed text followed by a tool, reasoning, a
// question or an approval is narration, so then there is none.
[[nodiscard]] std::optional<QString> turnReplyText(const DelegationTurnItems &items);
// The comparison form of a reply: Markdown's inline markup taken away, curly
// single quotes made straight, all white space removed.
[[nodiscard]] QString comparableReplyText(const QString &text);
// Whether the two texts' comparison forms are equal; the forms are made only
// when their lengths could be.
[[nodiscard]] bool sameComparableText(const QString &a, const QString &b);
// Reasoning segments become reasoning items named "<event id>-<position>";
// every other event becomes a tool item.
[[nodiscard]] DelegationTurnItems turnItemsFromTools(const QList<BackendToolEvent> &events);

namespace turn_items_detail {
// The first steps of comparableReplyText: a space between emphasis marks or a
// letter (of any script) and a following temperature in degrees.
[[nodiscard]] QString degreeSpacedText(const QString &text);
// Bounds on the length of a text's comparison form, found in one pass
// without parsing it.
struct FormLengths
{
    qsizetype least = 0;
    qsizetype most = 0;
};
[[nodiscard]] FormLengths comparableFormLengths(const QString &text);
} // namespace turn_items_detail

} // namespace nemba
