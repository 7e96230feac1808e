#include "HostLocationProvider.h"

#include "TestSupport.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/ManualClock.h"

#include <QBuffer>
#include <QGeoPositionInfoSource>
#include <QNmeaPositionInfoSource>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;

namespace {

// A positioning service the test answers by hand.
class HandSource final : public QGeoPositionInfoSource
{
public:
    HandSource()
        : QGeoPositionInfoSource(nullptr)
    {
    }

    int requests = 0;
    int stops = 0;

    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 0; }
    Error error() const override { return NoError; }
    void startUpdates() override {}
    void stopUpdates() override { ++stops; }
    void requestUpdate(int) override { ++requests; }

    void deliver(double latitude, double longitude, std::optional<double> accuracy)
    {
        QGeoPositionInfo info(QGeoCoordinate(latitude, longitude), QDateTime::currentDateTimeUtc());
        if (accuracy)
            info.setAttribute(QGeoPositionInfo::HorizontalAccuracy, *accuracy);
        Q_EMIT positionUpdated(info);
    }
    void fail(Error error) { Q_EMIT errorOccurred(error); }
};

// The outcome of one location() call, filled in when it ends.
struct Asked
{
    std::optional<HostLocation> location;
    QString failure;
    bool done = false;
};

std::shared_ptr<Asked> ask(HostLocationProvider &provider, CancellationToken token = {})
{
    auto asked = std::make_shared<Asked>();
    (void)startTask([&provider, token, asked](CancellationToken) -> QCoro::Task<> {
        try {
            asked->location = co_await provider.location(token);
        } catch (const NembaError &error) {
            asked->failure = error.description();
        }
        asked->done = true;
    });
    return asked;
}

QByteArray nmea(const QByteArray &body)
{
    char sum = 0;
    for (const char c : body)
        sum ^= c;
    return '$' + body + '*' + QByteArray::number(uchar(sum), 16).toUpper().rightJustified(2, '0') + "\r\n";
}

} // namespace

TEST(HostLocationProvider, CallersShareOneRequestAndItsAnswer)
{
    ManualClock clock;
    auto *source = new HandSource;
    HostLocationProvider provider(source, clock);
    const auto first = ask(provider);
    const auto second = ask(provider);
    EXPECT_EQ(source->requests, 1);
    source->deliver(52.5, 13.4, -1.0);
    ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->location, (HostLocation{52.5, 13.4, std::nullopt}));
    EXPECT_EQ(second->location, first->location);

    const auto denied = ask(provider);
    EXPECT_EQ(source->requests, 2);
    source->fail(QGeoPositionInfoSource::AccessError);
    ASSERT_TRUE(waitUntil([&] { return denied->done; }));
    EXPECT_EQ(denied->failure, QStringLiteral("Location is denied."));

    const auto late = ask(provider);
    clock.advance(HostLocationProvider::timeLimit - std::chrono::milliseconds(1));
    pumpEvents();
    EXPECT_FALSE(late->done);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return late->done; }));
    EXPECT_EQ(late->failure, QStringLiteral("Location is unavailable."));
}

TEST(HostLocationProvider, CancellingOneCallerLeavesTheOthers)
{
    ManualClock clock;
    auto *source = new HandSource;
    HostLocationProvider provider(source, clock);
    const CancellationToken token = CancellationToken::create();
    const auto cancelled = ask(provider, token);
    const auto kept = ask(provider);
    token.cancel();
    ASSERT_TRUE(waitUntil([&] { return cancelled->done; }));
    EXPECT_EQ(cancelled->failure, CancellationError().description());
    EXPECT_EQ(source->stops, 0);
    source->deliver(1, 2, 30);
    ASSERT_TRUE(waitUntil([&] { return kept->done; }));
    EXPECT_EQ(kept->location, (HostLocation{1, 2, 30.0}));

    const CancellationToken alone = CancellationToken::create();
    const auto only = ask(provider, alone);
    alone.cancel();
    ASSERT_TRUE(waitUntil([&] { return only->done; }));
    EXPECT_EQ(source->stops, 1);

    HostLocationProvider nowhere(nullptr, clock);
    const auto none = ask(nowhere);
    ASSERT_TRUE(waitUntil([&] { return none->done; }));
    EXPECT_EQ(none->failure, QStringLiteral("Location is unavailable."));
}

TEST(HostLocationProvider, ReadsARealSourceOverNMEA)
{
    QBuffer log;
    log.setData(nmea("GPGGA,120000.00,5230.000,N,01324.000,E,1,08,1.5,34.0,M,0.0,M,,")
                + nmea("GPRMC,120000.00,A,5230.000,N,01324.000,E,0.0,0.0,151226,,,A"));
    auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode);
    source->setUserEquivalentRangeError(4.0);
    source->setDevice(&log);
    HostLocationProvider provider(source);
    const auto asked = ask(provider);
    ASSERT_TRUE(waitUntil([&] { return asked->done; }));
    ASSERT_TRUE(asked->location) << asked->failure.toStdString();
    EXPECT_NEAR(asked->location->latitude, 52.5, 1e-6);
    EXPECT_NEAR(asked->location->longitude, 13.4, 1e-6);
    ASSERT_TRUE(asked->location->accuracyMeters);
    // Qt reports the 95% radius: twice HDOP times the range error.
    EXPECT_NEAR(*asked->location->accuracyMeters, 12.0, 1e-6);
}
