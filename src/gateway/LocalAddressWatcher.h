#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace nemba {

// Tells when an address of this computer came or went, so that the tickets
// handed to devices can name the addresses it has now.
class LocalAddressWatching
{
public:
    using ChangeHandler = std::function<void()>;

    virtual ~LocalAddressWatching() = default;
    // Starts reporting on the calling thread; a watcher that cannot watch the
    // system reports nothing.
    virtual void start(ChangeHandler handler) = 0;

protected:
    LocalAddressWatching() = default;
    LocalAddressWatching(const LocalAddressWatching &) = delete;
    LocalAddressWatching &operator=(const LocalAddressWatching &) = delete;
};

// The kernel's address events (netlink RTM_NEWADDR and RTM_DELADDR, IPv4 and
// IPv6) read as they come; a burst of them is reported once, `settle` after
// the last.
class NetlinkAddressWatcher final : public QObject, public LocalAddressWatching
{
public:
    explicit NetlinkAddressWatcher(std::chrono::milliseconds settle = std::chrono::milliseconds(500),
                                   QObject *parent = nullptr);
    ~NetlinkAddressWatcher() override;

    void start(ChangeHandler handler) override;

private:
    void drain();

    std::chrono::milliseconds m_settle;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_settleTimer;
    ChangeHandler m_handler;
};

} // namespace nemba
