/*
 * Asks a home's gateway questions over its Unix socket and works out the home's state. ask() finds
 * the socket, connects, makes sure that node and listener belong to this user, then trades one
 * JSON line for another under a single deadline. The helpers throw a HermesGatewayControlError
 * with a short reason, which discover() turns into an `inaccessible` state and sessionTicket()
 * lets through. A missing socket or listener is an empty result instead, which leads discover() on
 * to the root of a profile and then to the lock. The calls block, so they belong off the event
 * loop's thread.
 */
#include "HermesGatewayControl.h"

#include "HermesLaunchStore.h"
#include "HermesTUIFrame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nemba {

QString HermesGatewayControlError::description() const
{
    return QStringLiteral("The Hermes gateway's control socket gave no usable answer (%1).").arg(m_reason);
}

namespace HermesGatewayControl {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Some reasons are more than text: the connector's refusal() matches the "unsafe_control" prefix,
// "authorization" and "control_timeout", so a renamed one loses its sentence.
[[noreturn]] void fail(const char *reason)
{
    throw HermesGatewayControlError(QString::fromLatin1(reason));
}

// Owns a file descriptor and closes it on every way out, a throw included. It cannot be copied,
// since two owners would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Hands the descriptor to the caller and leaves -1 behind, which the destructor skips.
    [[nodiscard]] int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// Milliseconds left until `deadline`, for poll(); throws once none are.
int remainingMilliseconds(SteadyClock::time_point deadline)
{
    // Rounds down, so a remainder of 0.9 ms already counts as none and throws.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0)
        fail("control_timeout");
    // The cap keeps the value within an int; one wait therefore lasts a minute at most, and
    // waitFor() reports a silent minute as a time-out.
    return int(std::min<long long>(left, 60'000));
}

// A node of this user that nobody else may use.
void checkPrivate(const struct stat &node, bool socket)
{
    const bool kind = socket ? S_ISSOCK(node.st_mode) : S_ISREG(node.st_mode);
    if (!kind || node.st_uid != ::getuid())
        fail(socket ? "unsafe_control_path" : "unsafe_control_pointer");
    // Any bit for group or others refuses the node: 0600 & 077 is 0 and passes, 0660 & 077 is 060
    // and fails.
    if (node.st_mode & 077)
        fail(socket ? "unsafe_control_permissions" : "unsafe_control_pointer");
}

// The socket a home's gateway listens on; none when the home names none.
std::optional<QByteArray> socketPath(const QString &home)
{
    const QByteArray direct = QFile::encodeName(QDir(home).filePath(QStringLiteral("gateway.sock")));
    struct stat node {};
    // lstat() does not follow links, so a link in this place is judged as a link and refused for
    // not being a socket.
    if (::lstat(direct.constData(), &node) == 0) {
        checkPrivate(node, true);
        return direct;
    }
    // A home whose socket path would be too long points at one in a temporary folder.
    const QByteArray pointer = QFile::encodeName(QDir(home).filePath(QStringLiteral("gateway.sock.path")));
    // Non-blocking, so a FIFO put there cannot hang the read.
    const Descriptor file(::open(pointer.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Only a missing file means that the home names no socket. A link makes open() fail through
    // O_NOFOLLOW and is refused like any other error.
    if (file.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail("unsafe_control_pointer");
    }
    // Checks the opened file and not its path, so what is checked is what gets read.
    struct stat metadata {};
    if (::fstat(file.get(), &metadata) != 0)
        fail("unsafe_control_pointer");
    checkPrivate(metadata, false);
    // One byte more than allowed: a read of 4097 bytes shows that the file is too long, while 4096
    // still pass.
    char buffer[4097];
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 || count > 4096)
        fail("invalid_control_pointer");
    const QByteArray target = QByteArray(buffer, count).trimmed();
    // Only an absolute path ending in this name is taken: "/tmp/x/control.sock" with a line break
    // after it passes once trimmed, a bare "control.sock" does not.
    if (!target.startsWith('/') || QFileInfo(QFile::decodeName(target)).fileName() != QLatin1String("control.sock"))
        fail("invalid_control_pointer");
    // A pointer left behind after its socket has gone counts as no gateway, not as an error.
    if (::lstat(target.constData(), &node) != 0)
        return std::nullopt;
    checkPrivate(node, true);
    return target;
}

void waitFor(int fd, short events, SteadyClock::time_point deadline)
{
    // After a signal the time left is worked out anew, so interruptions do not stretch the
    // deadline. An error or hang-up on the descriptor also counts as ready, and the caller's next
    // call on it tells which.
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0)
            return;
        if (ready == 0)
            fail("control_timeout");
        if (errno != EINTR)
            fail("invalid_control_peer");
    }
}

// A socket connected to `path` whose listener runs as this user; none when
// nothing listens there.
std::optional<int> connectPrivate(const QByteArray &path, SteadyClock::time_point deadline)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the path needs a closing zero, which the zeroed
    // `address` supplies.
    if (size_t(path.size()) >= sizeof address.sun_path)
        fail("invalid_control_path");
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        fail("invalid_control_peer");
    // From here on each early return or failure closes the socket; only the release() at the end
    // lets it live on.
    Descriptor socket(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A socket file can outlast its gateway; a refused connection then means that nobody
        // listens.
        if (errno == ENOENT || errno == ECONNREFUSED)
            return std::nullopt;
        if (errno != EAGAIN && errno != EINPROGRESS)
            fail(errno == EACCES ? "authorization" : "invalid_control_peer");
        waitFor(fd, POLLOUT, deadline);
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error == ECONNREFUSED)
            return std::nullopt;
        if (error != 0)
            fail("invalid_control_peer");
    }
    // The path was checked, but a link swapped in since would be followed: the listener itself must be ours.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        fail("unsafe_control_peer");
    return socket.release();
}

QByteArray exchange(int fd, const QByteArray &request, SteadyClock::time_point deadline)
{
    qsizetype sent = 0;
    while (sent < request.size()) {
        // May take only part of the request: if 60 of 100 bytes go out, the next round starts at
        // byte 60. MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that
        // could end the process.
        const ssize_t count = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            fail("invalid_control_peer");
        waitFor(fd, POLLOUT, deadline);
    }
    QByteArray answer;
    char buffer[65536];
    // The answer ends at its first line break and may come in several pieces; whatever follows the
    // break is dropped.
    while (!answer.contains('\n')) {
        waitFor(fd, POLLIN, deadline);
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        // The peer closed the connection before finishing its line.
        if (count == 0)
            fail("incomplete_control_response");
        if (count < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            fail("invalid_control_peer");
        }
        answer.append(buffer, count);
        // Tested after each piece, so a peer that never sends a line break cannot fill the memory.
        if (answer.size() > maximumAnswer)
            fail("oversized_control_response");
    }
    return answer.left(answer.indexOf('\n'));
}

QJsonObject parsedAnswer(const QByteArray &line)
{
    // Text that is not JSON gives an empty object, which then fails the checks below. `ok` must be
    // the boolean true, and `id` must be the 1 that ask() sends.
    const QJsonObject answer = QJsonDocument::fromJson(line).object();
    if (answer.value(QLatin1String("ok")) != QJsonValue(true) || exactJsonInteger(answer.value(QLatin1String("protocol"))) != 1
        || exactJsonInteger(answer.value(QLatin1String("id"))) != 1 || !answer.value(QLatin1String("result")).isObject())
        fail("invalid_control_response");
    return answer.value(QLatin1String("result")).toObject();
}

HermesGatewayDiscovery lockState(const QString &home)
{
    const QByteArray path = QFile::encodeName(QDir(home).filePath(QStringLiteral("gateway.lock")));
    // Probed for an instant through a descriptor of our own, never created or held.
    const Descriptor lock(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (lock.get() < 0) {
        if (errno == ENOENT)
            return {HermesGatewayDiscovery::State::absent, std::nullopt, QString()};
        return {HermesGatewayDiscovery::State::inaccessible, std::nullopt,
                errno == EACCES ? QStringLiteral("authorization") : QStringLiteral("unsafe_control_path")};
    }
    // A shared lock is refused only while another process holds an exclusive one, so two probes do
    // not disturb each other. As discover() comes here after no socket answered, a held lock means
    // a gateway on its way up; a lock file nobody holds means none.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return {HermesGatewayDiscovery::State::starting, std::nullopt, QString()};
        return {HermesGatewayDiscovery::State::inaccessible, std::nullopt, QStringLiteral("lock_probe_failed")};
    }
    ::flock(lock.get(), LOCK_UN);
    return {HermesGatewayDiscovery::State::absent, std::nullopt, QString()};
}

} // namespace

std::optional<QJsonObject> ask(const QString &home, const QString &verb, const QJsonObject &params, Duration timeout)
{
    // One deadline for connecting, sending and reading together, on the steady clock, which
    // changes to the system time do not move.
    const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
    const std::optional<QByteArray> path = socketPath(home);
    if (!path)
        return std::nullopt;
    const std::optional<int> connected = connectPrivate(*path, deadline);
    if (!connected)
        return std::nullopt;
    const Descriptor socket(*connected);
    QJsonObject request{{QStringLiteral("protocol"), 1}, {QStringLiteral("id"), 1}, {QStringLiteral("verb"), verb}};
    if (!params.isEmpty())
        request.insert(QStringLiteral("params"), params);
    // Compact JSON holds no raw line break, so the one added here is the only one and ends the
    // request.
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    return parsedAnswer(exchange(socket.get(), line, deadline));
}

HermesGatewayDiscovery discover(const QString &home, Duration timeout)
{
    const QString canonical = normalizedHermesHome(home);
    try {
        if (const std::optional<QJsonObject> identity = ask(canonical, QStringLiteral("identify"), {}, timeout))
            return HermesGatewayDiscovery::fromIdentify(*identity, canonical);
        // A profile may be served by the gateway of the root above "profiles".
        const QFileInfo info(canonical);
        // For "/h/profiles/work" the parent folder is "profiles", and the root to ask is "/h".
        if (QFileInfo(info.path()).fileName() == QLatin1String("profiles")) {
            const QString root = QFileInfo(info.path()).path();
            std::optional<QJsonObject> identity;
            try {
                // Trouble with the root's gateway is set aside, as it says nothing certain about
                // this profile; the profile's own lock decides then. This second question has a
                // time-out of its own, so discover() can take twice `timeout`.
                identity = ask(root, QStringLiteral("identify"), {}, timeout);
            } catch (const HermesGatewayControlError &) {
            }
            if (identity) {
                HermesGatewayDiscovery served = HermesGatewayDiscovery::fromIdentify(*identity, canonical, root);
                // A mismatch means that the root's gateway does not serve this profile, so the
                // search goes on to the lock. Any other state is the answer.
                if (served.state != HermesGatewayDiscovery::State::inaccessible || served.reason != QLatin1String("profile_mismatch"))
                    return served;
            }
        }
        return lockState(canonical);
    } catch (const HermesGatewayControlError &error) {
        return {HermesGatewayDiscovery::State::inaccessible, std::nullopt, error.reason()};
    }
}

QString sessionTicket(const QString &home, const HermesGatewayEndpoint &endpoint, Duration timeout)
{
    // The gateway may listen in another home than the one it serves, as with a profile served from
    // its root, and the ticket has to come from the socket that answers for it.
    const QString controlHome = endpoint.controlHome.isEmpty() ? normalizedHermesHome(home) : endpoint.controlHome;
    const QJsonObject params{{QStringLiteral("profile_id"), endpoint.profileID},
                             {QStringLiteral("instance_id"), endpoint.instanceID},
                             {QStringLiteral("purpose"), QStringLiteral("interactive")}};
    const std::optional<QJsonObject> grant = ask(controlHome, QStringLiteral("session-ticket"), params, timeout);
    // Discovery found an owner, but nobody listens any more.
    if (!grant)
        fail("owner_unavailable");
    const QJsonValue ticket = grant->value(QLatin1String("ticket"));
    // The grant must name the same profile and instance as the endpoint. If another gateway has
    // taken over the socket since discovery, its instance differs and its ticket is not used for
    // the old endpoint's address.
    if (grant->value(QLatin1String("profile_id")).toString() != endpoint.profileID
        || grant->value(QLatin1String("instance_id")).toString() != endpoint.instanceID
        || exactJsonInteger(grant->value(QLatin1String("runtime_protocol"))) != 1 || !ticket.isString()
        || ticket.toString().isEmpty())
        fail("identity_changed");
    return ticket.toString();
}

} // namespace HermesGatewayControl

} // namespace nemba
