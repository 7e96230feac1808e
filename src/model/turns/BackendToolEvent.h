#pragma once

#include "BackendSubagent.h"
#include "BackendToolStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// One state of a tool call, or a reasoning segment. Every event of one call
// shares its `id`; a later event updates the earlier one (upsert).
struct BackendToolEvent
{
    // The name that marks a reasoning segment.
    static constexpr QLatin1StringView thinkingName{"_thinking"};

    // Stores `preview`, `details` and `output` through truncatedToolText; the
    // other fields as given. Fields assigned later are not truncated.
    BackendToolEvent(QString id, QString name, const QString &preview, const QString &details, const QString &output,
                     BackendToolStatus status, QList<BackendSubagent> subagents = {});

    QString id;
    // As the agent gave it; "_thinking" marks a reasoning segment.
    QString name;
    // One line saying what the call is about; the reasoning text of a segment.
    QString preview;
    // The call's arguments as text; empty when there are none.
    QString details;
    // The result, or the error text of a failed call; empty while it runs.
    QString output;
    BackendToolStatus status;
    // The tasks of a delegating tool, in the agent's order.
    QList<BackendSubagent> subagents;

    [[nodiscard]] bool isThinking() const;
    // Working or thinking.
    [[nodiscard]] bool isActive() const;
    // False for the tools that show up as something else (files, questions).
    [[nodiscard]] bool isListed() const;
    // A delegating tool ("task" or "delegate_task", any case).
    [[nodiscard]] bool isDelegation() const;
    // The title of the row that shows the event.
    [[nodiscard]] QString displayTitle() const;

    // Adds `event` to `events`: a reasoning segment still thinking is always
    // appended; otherwise the last event with the same id takes it in (merge),
    // or it is appended when there is none.
    static void upsert(const BackendToolEvent &event, QList<BackendToolEvent> &events);
    // Takes a newer event of the same call into `existing`: non-blank name,
    // details and output replace, the first non-blank preview stays, the status
    // always follows, and a non-empty sub-agent list replaces the list.
    static void merge(const BackendToolEvent &incoming, BackendToolEvent &existing);

    // Takes a history copy of a call into the event shown for it: non-blank
    // name and preview replace, details and output only fill blanks, a
    // non-empty sub-agent list replaces the list, the status always follows.
    static void mergeFromHistory(const BackendToolEvent &history, BackendToolEvent &shown);
    // The number of tasks a delegation announced: the length of a non-empty
    // "tasks" list in the JSON details, else a positive number leading the preview.
    [[nodiscard]] std::optional<qint64> delegatedTaskCount() const;
    // The goals in the JSON details ("goals", else each task's "goal"), collapsed.
    [[nodiscard]] QStringList delegatedGoals() const;

    friend bool operator==(const BackendToolEvent &a, const BackendToolEvent &b);
};

} // namespace nemba
