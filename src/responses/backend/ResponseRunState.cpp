/*
 * Remembers what one turn's stream has delivered. `record` appends text and overwrites the
 * response id and failure, while the other methods test a member, update it and return true only
 * when something was new, which tells the caller whether to send an update.
 */
#include "ResponseRunState.h"

namespace nemba {

void ResponseRunState::record(const ResponseStreamEvent &event)
{
    if (event.response)
        m_responseID = event.response->id;
    if (event.type == QLatin1String("response.output_text.delta") && event.delta)
        m_text += *event.delta;
    if (event.response && event.response->status == QLatin1String("failed")) {
        if (event.response->error)
            m_failure = event.response->error->message;
        else
            m_failure.reset();
    }
    // Comes last so that an event with both a failed response and an error of its own keeps the
    // latter's message.
    if (event.error)
        m_failure = event.error->message;
}

bool ResponseRunState::recordTool(const BackendToolEvent &event)
{
    const auto it = m_tools.find(event.id);
    if (it != m_tools.end()) {
        // The whole event is compared, not just its id, so a tool going from working to complete
        // is reported again.
        if (it.value() == event)
            return false;
        it.value() = event;
        return true;
    }
    m_tools.insert(event.id, event);
    return true;
}

bool ResponseRunState::insertConfiguration(const BackendSessionConfiguration &configuration)
{
    if (m_configurations.contains(configuration))
        return false;
    m_configurations.insert(configuration);
    return true;
}

bool ResponseRunState::insertMediaID(const QString &fileID)
{
    if (m_mediaIDs.contains(fileID))
        return false;
    m_mediaIDs.insert(fileID);
    return true;
}

// For the calls false, true, true, false the answers are false, true, false, true.
bool ResponseRunState::noteQueued(bool queued)
{
    if (queued == m_queued)
        return false;
    m_queued = queued;
    return true;
}

bool ResponseRunState::acceptConfigurationOnce()
{
    if (m_acceptedConfiguration)
        return false;
    m_acceptedConfiguration = true;
    return true;
}

} // namespace nemba
