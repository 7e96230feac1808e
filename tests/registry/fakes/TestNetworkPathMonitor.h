#pragma once

#include "NetworkPathMonitor.h"

#include <memory>

namespace nemba::test {

// A path monitor the test drives: deliver() reports a path as the system would.
class TestNetworkPathMonitor final : public NetworkPathMonitor
{
public:
    // What the factory made, as long as it lives; shared with the test.
    struct Probe
    {
        TestNetworkPathMonitor *monitor = nullptr;
        int made = 0;
    };

    explicit TestNetworkPathMonitor(std::shared_ptr<Probe> probe)
        : m_probe(std::move(probe))
    {
        m_probe->monitor = this;
        ++m_probe->made;
    }
    ~TestNetworkPathMonitor() override { m_probe->monitor = nullptr; }

    void start(PathHandler handler) override { m_handler = std::move(handler); }
    std::optional<NetworkPathFingerprint> currentPath() const override { return m_current; }

    void deliver(const NetworkPathFingerprint &path)
    {
        m_current = path;
        if (m_handler)
            m_handler(path);
    }

    // A factory that makes monitors reporting to `probe`.
    static std::function<std::unique_ptr<NetworkPathMonitor>()> factory(std::shared_ptr<Probe> probe)
    {
        return [probe] { return std::make_unique<TestNetworkPathMonitor>(probe); };
    }

private:
    std::shared_ptr<Probe> m_probe;
    PathHandler m_handler;
    std::optional<NetworkPathFingerprint> m_current;
};

inline NetworkPathFingerprint path(bool satisfied, const QString &interface = QStringLiteral("eth0"),
                                   const QStringList &gateways = {QStringLiteral("192.168.1.1")})
{
    return NetworkPathFingerprint{satisfied, interface, 2, gateways};
}

} // namespace nemba::test
