#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nemba::ovri::quic {

// Follows the kernel's reports of link, address and route changes (an
// rtnetlink socket read on the I/O thread) and calls `onChange` on the I/O
// thread once per burst, when no further report has come for the settle
// delay. Without a source (the socket could not be opened) it never calls.
class NetworkMonitor : public std::enable_shared_from_this<NetworkMonitor>
{
public:
    static constexpr std::uint64_t defaultSettleMs = 100;

    // Opens the socket on the calling thread, so it follows that thread's
    // network namespace. `sourceFd`, for tests, is a datagram socket read in
    // place of rtnetlink (each datagram counts as one report); the monitor
    // takes ownership of it.
    [[nodiscard]] static std::shared_ptr<NetworkMonitor> start(std::function<void()> onChange,
                                                               std::optional<int> sourceFd = std::nullopt,
                                                               std::uint64_t settleMs = defaultSettleMs);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor &) = delete;
    NetworkMonitor &operator=(const NetworkMonitor &) = delete;

    // Stops reading and closes the socket; no call follows. Idempotent.
    void stop();
    [[nodiscard]] bool hasSource() const { return m_fd >= 0; }

private:
    NetworkMonitor(std::function<void()> onChange, int fd, std::uint64_t settleMs);
    void onReadable();
    void onSettled();

    std::function<void()> m_onChange;
    int m_fd = -1;
    const std::uint64_t m_settleNs;
    std::uint64_t m_timer = 0; // I/O thread
    bool m_stopped = false; // I/O thread
};

} // namespace nemba::ovri::quic
