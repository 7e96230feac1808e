// The configured bots as a chat about to start sees them.

#include "BackendRegistry.h"

#include "foundation/async/AsyncToolkit.h"

#include <QPointer>

#include <algorithm>

namespace nemba {

// Suspends only while every configured bot still has its initial status and the grace deadline
// lies ahead; one changed status, or an empty list, gives the answer at once.
QCoro::Task<QList<Bot>> BackendRegistry::availableConfigurations()
{
    const bool allInitial = !m_configurations.isEmpty() && std::all_of(m_configurations.cbegin(), m_configurations.cend(),
                                        [this](const BackendConfiguration &configuration) {
                                            return status(configuration.id) == initialStatus(configuration);
                                        });
    if (allInitial && Clock::system().now() < m_initialStatusGraceDeadline) {
        const QPointer<BackendRegistry> self(this);
        const Instant deadline = m_initialStatusGraceDeadline;
        // Runs to the deadline even if a status changes meanwhile. The registry may be destroyed
        // during the wait, hence the guarded pointer.
        co_await sleepUntil(Clock::system(), deadline);
        if (!self)
            co_return QList<Bot>{};
    }
    QList<Bot> bots = Bot::all(*this);
    co_return bots;
}

} // namespace nemba
