#pragma once

#include "foundation/async/AsyncResult.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/Clock.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QGeoPositionInfoSource;

namespace nemba {

// This computer's position at one moment.
struct HostLocation
{
    double latitude = 0;
    double longitude = 0;
    // The horizontal accuracy in metres; none when the source gave none.
    std::optional<double> accuracyMeters;

    friend bool operator==(const HostLocation &, const HostLocation &) = default;
};

// Why no position came: "Location is denied." or "Location is unavailable."
class HostLocationError : public NembaError
{
public:
    enum class Kind { denied, unavailable };

    explicit HostLocationError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString rawValue() const;
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// Where the host tool gets a position from.
class HostLocating
{
public:
    virtual ~HostLocating() = default;
    // Fails with HostLocationError or CancellationError.
    [[nodiscard]] virtual QCoro::Task<HostLocation> location(CancellationToken token) = 0;
};

// The position through the system's positioning service. Callers that ask
// while a request is in flight share it and get the same answer; every request
// ends within the time limit. Lives on the main thread.
class HostLocationProvider final : public QObject, public HostLocating
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds timeLimit{8};

    // `source` may be null (no positioning on this system): every request is
    // then unavailable. The provider takes ownership of the source.
    HostLocationProvider(QGeoPositionInfoSource *source, Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~HostLocationProvider() override;

    // Over the system's default source.
    [[nodiscard]] static HostLocationProvider *createDefault(QObject *parent = nullptr);

    [[nodiscard]] QCoro::Task<HostLocation> location(CancellationToken token) override;

private:
    void startIfNeeded();
    void finish(const std::optional<HostLocation> &location, HostLocationError::Kind failure);
    void abandonIfUnwanted();

    QPointer<QGeoPositionInfoSource> m_source;
    Clock &m_clock;
    QMap<quint64, AsyncResult<HostLocation>> m_waiters;
    quint64 m_nextWaiter = 0;
    bool m_requesting = false;
    TimerId m_timeout{};
};

} // namespace nemba
