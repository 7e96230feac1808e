/*
 * Answers callers waiting for a position from one shared request to the positioning source.
 * location() files a waiter in m_waiters, and startIfNeeded() starts the source and a timer unless
 * a request already runs. A position, a source error or the timer leads to finish(), which empties
 * the map and answers the waiters. Cancelling a token drops just its own waiter, and
 * abandonIfUnwanted() stops the source once none is left.
 */
#include "HostLocationProvider.h"

#include "foundation/async/Cancellation.h"

#include <QGeoPositionInfoSource>

namespace nemba {

QString HostLocationError::rawValue() const
{
    return m_kind == Kind::denied ? QStringLiteral("denied") : QStringLiteral("unavailable");
}

QString HostLocationError::description() const
{
    return QStringLiteral("Location is ") + rawValue() + QLatin1Char('.');
}

HostLocationProvider::HostLocationProvider(QGeoPositionInfoSource *source, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_source(source)
    , m_clock(clock)
{
    // Without a source nothing is connected, and location() throws before it files a waiter.
    if (!m_source)
        return;
    m_source->setParent(this);
    connect(m_source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
        if (!info.isValid() || !info.coordinate().isValid()) {
            finish(std::nullopt, HostLocationError::Kind::unavailable);
            return;
        }
        HostLocation location{info.coordinate().latitude(), info.coordinate().longitude(), std::nullopt};
        if (info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy)) {
            const double accuracy = info.attribute(QGeoPositionInfo::HorizontalAccuracy);
            // A negative or NaN value fails this test, so the position goes out without an
            // accuracy.
            if (accuracy >= 0)
                location.accuracyMeters = accuracy;
        }
        finish(location, HostLocationError::Kind::unavailable);
    });
    connect(m_source, &QGeoPositionInfoSource::errorOccurred, this, [this](QGeoPositionInfoSource::Error error) {
        finish(std::nullopt, error == QGeoPositionInfoSource::AccessError ? HostLocationError::Kind::denied
                                                                           : HostLocationError::Kind::unavailable);
    });
}

HostLocationProvider::~HostLocationProvider()
{
    m_clock.cancel(m_timeout);
    // Callers suspended in location() resume with CancellationError instead of waiting forever.
    for (const AsyncResult<HostLocation> &waiter : std::as_const(m_waiters))
        waiter.fail(std::make_exception_ptr(CancellationError()));
}

HostLocationProvider *HostLocationProvider::createDefault(QObject *parent)
{
    return new HostLocationProvider(QGeoPositionInfoSource::createDefaultSource(nullptr), Clock::system(), parent);
}

QCoro::Task<HostLocation> HostLocationProvider::location(CancellationToken token)
{
    token.throwIfCancelled();
    if (!m_source)
        throw HostLocationError(HostLocationError::Kind::unavailable);
    const quint64 key = m_nextWaiter++;
    AsyncResult<HostLocation> result;
    // Filed before the request starts, so even an answer given at once finds it.
    m_waiters.insert(key, result);
    QPointer<HostLocationProvider> self(this);
    // The token may be cancelled on any thread; the waiter is dropped on ours.
    const CancellationRegistration registration = token.onCancel([self, key] {
        HostLocationProvider *context = self.data();
        if (!context)
            return;
        QMetaObject::invokeMethod(context, [self, key] {
            if (!self)
                return;
            // Looked up by key, since finish() may have answered and removed the waiter before
            // this call ran.
            const auto found = self->m_waiters.find(key);
            if (found == self->m_waiters.end())
                return;
            found->fail(std::make_exception_ptr(CancellationError()));
            self->m_waiters.erase(found);
            self->abandonIfUnwanted();
        });
    });
    startIfNeeded();
    co_return co_await result;
}

void HostLocationProvider::startIfNeeded()
{
    // A later caller joins the running request without restarting its time limit: one that joins
    // after 5 s waits at most 3 s more.
    if (m_waiters.isEmpty() || m_requesting)
        return;
    m_requesting = true;
    m_clock.cancel(m_timeout);
    QPointer<HostLocationProvider> self(this);
    m_timeout = m_clock.schedule(m_clock.now() + timeLimit, [self] {
        if (self)
            self->finish(std::nullopt, HostLocationError::Kind::unavailable);
    });
    m_source->requestUpdate(int(std::chrono::milliseconds(timeLimit).count()));
}

void HostLocationProvider::finish(const std::optional<HostLocation> &location, HostLocationError::Kind failure)
{
    m_clock.cancel(std::exchange(m_timeout, TimerId{}));
    m_requesting = false;
    // The map is emptied and m_requesting cleared before any waiter is answered, so a caller that
    // asks again on resuming starts a new request and is not answered by this one.
    const QMap<quint64, AsyncResult<HostLocation>> waiters = std::exchange(m_waiters, {});
    for (const AsyncResult<HostLocation> &waiter : waiters) {
        if (location)
            waiter.resolve(*location);
        else
            waiter.fail(std::make_exception_ptr(HostLocationError(failure)));
    }
}

void HostLocationProvider::abandonIfUnwanted()
{
    if (!m_waiters.isEmpty() || !m_requesting)
        return;
    // A timer left running could end a later request too early.
    m_clock.cancel(std::exchange(m_timeout, TimerId{}));
    m_requesting = false;
    if (m_source)
        m_source->stopUpdates();
}

} // namespace nemba
