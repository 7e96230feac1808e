#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

namespace nemba::test {

inline bool runIp(const QStringList &arguments)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), arguments);
    return ip.waitForFinished(10000) && ip.exitStatus() == QProcess::NormalExit && ip.exitCode() == 0;
}

// Two network namespaces joined by a veth pair, made by the test (as root)
// and removed with it. Their names carry `tag` and the process id, so runs
// side by side never meet. `addresses[i]` go on namespace i's end of the
// pair, each with its prefix ("10.66.0.1/24", "fd66::1/64"), IPv6 ones usable
// at once.
class TwoNamespaces
{
public:
    TwoNamespaces(const QString &tag, const std::array<QStringList, 2> &addresses)
    {
        const QString pid = QString::number(getpid() % 100000);
        m_names = {QStringLiteral("nemba-%1-a-%2").arg(tag, pid), QStringLiteral("nemba-%1-b-%2").arg(tag, pid)};
        // Interface names hold 15 characters.
        m_veths = {QStringLiteral("n%1a%2").arg(tag.left(2), pid), QStringLiteral("n%1b%2").arg(tag.left(2), pid)};
        m_ready = runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[0]})
            && runIp({QStringLiteral("netns"), QStringLiteral("add"), m_names[1]})
            && runIp({QStringLiteral("link"), QStringLiteral("add"), m_veths[0], QStringLiteral("type"),
                      QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), m_veths[1]});
        for (int i = 0; m_ready && i < 2; ++i) {
            const QStringList in{QStringLiteral("-n"), m_names[i]};
            m_ready = runIp({QStringLiteral("link"), QStringLiteral("set"), m_veths[i], QStringLiteral("netns"), m_names[i]});
            for (const QString &address : addresses[i]) {
                QStringList add = in + QStringList{QStringLiteral("addr"), QStringLiteral("add"), address,
                                                   QStringLiteral("dev"), m_veths[i]};
                if (address.contains(QLatin1Char(':')))
                    add.append(QStringLiteral("nodad"));
                m_ready = m_ready && runIp(add);
            }
            m_ready = m_ready
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), m_veths[i], QStringLiteral("up")})
                && runIp(in + QStringList{QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                          QStringLiteral("up")});
        }
    }
    ~TwoNamespaces()
    {
        // Removing a namespace removes its end of the veth pair, and so the pair.
        for (const QString &name : m_names)
            runIp({QStringLiteral("netns"), QStringLiteral("del"), name});
    }
    TwoNamespaces(const TwoNamespaces &) = delete;
    TwoNamespaces &operator=(const TwoNamespaces &) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }

    // Runs `work` on this thread inside namespace `index`; sockets made there
    // stay in it.
    template<typename F>
    auto inside(int index, F work) const
    {
        const Entered entered(m_names[index]);
        return work();
    }

    // This thread inside namespace `index` while the object lives.
    class Entered
    {
    public:
        explicit Entered(const QString &name)
            : m_home(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
        {
            const QByteArray path = QStringLiteral("/var/run/netns/%1").arg(name).toLocal8Bit();
            const int target = open(path.constData(), O_RDONLY | O_CLOEXEC);
            const bool entered = target >= 0 && setns(target, CLONE_NEWNET) == 0;
            if (target >= 0)
                close(target);
            if (!entered) {
                close(m_home);
                throw std::runtime_error("setns failed");
            }
        }
        ~Entered()
        {
            setns(m_home, CLONE_NEWNET);
            close(m_home);
        }
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;

    private:
        int m_home;
    };

    [[nodiscard]] const QString &name(int index) const { return m_names[index]; }
    // The command that runs a program inside namespace `index`.
    [[nodiscard]] QStringList prefix(int index) const
    {
        return {QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), m_names[index]};
    }
    // Takes namespace `index`'s end of the pair down or up again: no packet passes while it is down.
    bool setLinkUp(int index, bool up) const
    {
        return runIp({QStringLiteral("-n"), m_names[index], QStringLiteral("link"), QStringLiteral("set"), m_veths[index],
                      up ? QStringLiteral("up") : QStringLiteral("down")});
    }

private:
    QStringList m_names;
    QStringList m_veths;
    bool m_ready = false;
};

} // namespace nemba::test
