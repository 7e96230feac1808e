#pragma once

#include "records/ResponseStreamEvent.h"

#include "BackendSessionConfiguration.h"
#include "BackendToolEvent.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace nemba {

// What one turn has seen of its streamed response, so that the stream and the
// final response report nothing twice. Created per turn and shared by the turn
// and its event handler; both run on the back end's thread, so each
// test-and-set below is one uninterrupted step.
class ResponseRunState
{
public:
    // Books one event: its response id, its text delta, and the failure it
    // reports (a failed response without an error object clears the failure).
    void record(const ResponseStreamEvent &event);

    // Stores the event under its id; false, changing nothing, when an equal
    // event is already stored.
    [[nodiscard]] bool recordTool(const BackendToolEvent &event);
    // True when the configuration was not reported yet (it is then remembered).
    [[nodiscard]] bool insertConfiguration(const BackendSessionConfiguration &configuration);
    // True when the file id was not reported yet (it is then remembered).
    [[nodiscard]] bool insertMediaID(const QString &fileID);
    // True only the first time.
    [[nodiscard]] bool acceptConfigurationOnce();
    // True when the response's being queued differs from what was last seen
    // (at first: not queued); it is then remembered.
    [[nodiscard]] bool noteQueued(bool queued);

    // The id of the last response object the stream carried.
    [[nodiscard]] const std::optional<QString> &responseID() const { return m_responseID; }
    // The text deltas joined.
    [[nodiscard]] const QString &text() const { return m_text; }
    // The last failure message the stream reported.
    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }

private:
    std::optional<QString> m_responseID;
    QString m_text;
    QSet<BackendSessionConfiguration> m_configurations;
    std::optional<QString> m_failure;
    QSet<QString> m_mediaIDs;
    QHash<QString, BackendToolEvent> m_tools;
    bool m_acceptedConfiguration = false;
    bool m_queued = false;
};

} // namespace nemba
