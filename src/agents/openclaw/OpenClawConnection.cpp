/*
 * Keeps one WebSocket session with a gateway and lets many coroutines share it. A request first
 * passes through ensureConnected(), where openSocket() answers the gateway's challenge with a
 * signed connect request, stores the socket and starts receiveLoop(). That loop decodes incoming
 * messages and passes them to receive(), which copies events to the subscribers and matches
 * replies to m_pending by id. Timers, cancellation and send failures settle a request through
 * settle(), while close() fails what is still pending and ends the subscriptions. Coroutines that
 * outlive a call hold the connection weakly and lock it again after waiting, and a generation
 * number ties a reader to the socket it was started for.
 */
#include "OpenClawConnection.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/EventLoopSlice.h"
#include "foundation/system/Log.h"
#include "http/HttpClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkReply>
#include <QThreadPool>
#include <QWebSocketProtocol>

#include <utility>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcOpenClaw, "openclaw")

namespace {

// These values go into both the signed text and the JSON of the connect request, so both places
// must keep reading the same constants.
const QString clientID = QStringLiteral("gateway-client");
const QString clientMode = QStringLiteral("backend");
const QString role = QStringLiteral("operator");
// Names this client's system to the gateway; it takes "linux" as it comes.
const QString platform = QStringLiteral("linux");

// The order counts: the signature covers this list joined with commas, and the request sends the
// same list as a JSON array.
const QStringList &scopes()
{
    static const QStringList list{QStringLiteral("operator.read"), QStringLiteral("operator.write"),
                                  QStringLiteral("operator.questions"), QStringLiteral("operator.admin")};
    return list;
}

// Falls back to "1" when the application has set no version, so the version field and the user
// agent are not left blank.
QString applicationVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1") : version;
}

bool isThisComputer(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

BackendError disconnectedError()
{
    return BackendError::unreachable(QStringLiteral("OpenClaw disconnected."));
}

// A message that is not one of the gateway's frames ends the connection; the
// sentence says which gateway sent what.
openclaw::Frame decodeMessage(const OpenClawSocket::Message &message, const QUrl &endpoint)
{
    try {
        return openclaw::decodeFrame(message.bytes);
    } catch (const DecodingError &error) {
        const QString kind = message.binary ? QStringLiteral("binary") : QStringLiteral("text");
        // Parsed a second time just to word the error: "hello" is reported as not JSON, while
        // "[1]" parses and is reported as not being a request, reply or event.
        QJsonParseError parsing{};
        (void)QJsonDocument::fromJson(message.bytes, &parsing);
        const bool json = parsing.error == QJsonParseError::NoError;
        const QString what = json ? QStringLiteral("that is not a request, reply or event") : QStringLiteral("that is not JSON");
        logWarning(QStringLiteral("Unreadable frame from %1: %2 (%3)")
                       .arg(OpenClawSocket::shownAddress(endpoint), error.debugDescription(), error.pathText()),
                   lcOpenClaw());
        throw BackendError::badResponse(QStringLiteral("OpenClaw at %1 sent a %2 message %3 (%4 bytes), so Nemba closed the "
                                                       "connection.")
                                            .arg(OpenClawSocket::shownAddress(endpoint), kind, what)
                                            .arg(message.bytes.size()));
    }
}

BackendError eventsOverflowed(const QUrl &endpoint)
{
    // The limit is divided back into megabytes for the sentence: 16 * 1024 * 1024 bytes reads as
    // "over 16 MB".
    return BackendError::unreachable(
        QStringLiteral("OpenClaw at %1 sent events faster than Nemba could read them (over %2 MB waiting), so Nemba "
                       "closed the connection.")
            .arg(OpenClawSocket::shownAddress(endpoint))
            .arg(OpenClawConnection::maxUnreadEvents / (1024 * 1024)));
}

// The connect request's params and the text its signature covers.
QJsonObject connectParams(const OpenClawDeviceIdentity &identity, const QString &token, const QString &nonce)
{
    // Read once, because the same number is signed below and sent as signedAt; two clock readings
    // could differ and the signature would no longer cover what is sent.
    const qint64 signedAt = QDateTime::currentMSecsSinceEpoch();
    const QString deviceID = identity.deviceID();
    // The fields are positional and separated by '|', with the scopes as a comma list inside one
    // field. An empty token still takes up its place. Changing a value here without changing its
    // counterpart in the object below makes the signed text disagree with the request.
    const QString signedText = QStringList{QStringLiteral("v3"),
                                           deviceID,
                                           clientID,
                                           clientMode,
                                           role,
                                           scopes().join(QLatin1Char(',')),
                                           QString::number(signedAt),
                                           token,
                                           nonce,
                                           platform.trimmed().toLower(),
                                           QString()}
                                   .join(QLatin1Char('|'));
    const QString version = applicationVersion();
    // Minimum and maximum are the same constant, so the client offers exactly one protocol
    // version. The display name, version, caps, locale and user agent are sent but are not part of
    // the signed text.
    return QJsonObject{
        {QStringLiteral("minProtocol"), openclaw::protocolVersion},
        {QStringLiteral("maxProtocol"), openclaw::protocolVersion},
        {QStringLiteral("client"),
         QJsonObject{{QStringLiteral("id"), clientID},
                     {QStringLiteral("displayName"), QStringLiteral("Nemba")},
                     {QStringLiteral("version"), version},
                     {QStringLiteral("platform"), platform},
                     {QStringLiteral("mode"), clientMode}}},
        {QStringLiteral("role"), role},
        {QStringLiteral("scopes"), QJsonArray::fromStringList(scopes())},
        {QStringLiteral("caps"), QJsonArray{QStringLiteral("tool-events"), QStringLiteral("session-scoped-events"),
                                            QStringLiteral("thinking-events")}},
        {QStringLiteral("auth"), QJsonObject{{QStringLiteral("token"), token}}},
        {QStringLiteral("locale"), QLocale::system().name()},
        {QStringLiteral("userAgent"), QStringLiteral("nemba/") + version},
        {QStringLiteral("device"),
         QJsonObject{{QStringLiteral("id"), deviceID},
                     {QStringLiteral("publicKey"), openclaw::base64Url(identity.publicKey())},
                     {QStringLiteral("signature"), openclaw::base64Url(identity.sign(signedText.toUtf8()))},
                     {QStringLiteral("signedAt"), signedAt},
                     {QStringLiteral("nonce"), nonce}}},
    };
}

} // namespace

QUrl OpenClawConnection::webSocketURL(const QString &endpoint)
{
    QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        throw BackendError::invalidEndpoint();
    const QString scheme = url.scheme().toLower();
    bool plain = false;
    if (scheme == QStringLiteral("http")) {
        url.setScheme(QStringLiteral("ws"));
        plain = true;
    } else if (scheme == QStringLiteral("https")) {
        url.setScheme(QStringLiteral("wss"));
    } else if (scheme == QStringLiteral("ws")) {
        plain = true;
    } else if (scheme != QStringLiteral("wss")) {
        throw BackendError::invalidEndpoint();
    }
    if (!url.isValid() || url.host().isEmpty())
        throw BackendError::invalidEndpoint();
    // The handshake carries the token: off this computer it needs TLS.
    if (plain && !isThisComputer(url.host()))
        throw BackendError::unsupported(
            QStringLiteral("OpenClaw on another computer needs a wss:// address, so its token is not sent in clear."));
    return url;
}

// The address is checked before anything is allocated, so a bad endpoint throws here and not at
// the first request. The object must be owned by a shared_ptr, since its methods rely on
// weak_from_this(); the private constructor enforces that.
std::shared_ptr<OpenClawConnection> OpenClawConnection::create(const QString &endpoint, QString token,
                                                               OpenClawIdentitySource identity, Clock &clock, Options options)
{
    QUrl url = webSocketURL(endpoint);
    return std::shared_ptr<OpenClawConnection>(
        new OpenClawConnection(std::move(url), std::move(token), std::move(identity), clock, std::move(options)));
}

OpenClawConnection::OpenClawConnection(QUrl endpoint, QString token, OpenClawIdentitySource identity, Clock &clock,
                                       Options options)
    : m_endpoint(std::move(endpoint))
    , m_token(std::move(token))
    , m_identitySource(std::move(identity))
    , m_clock(clock)
    , m_options(std::move(options))
{
}

// A handshake in progress holds its socket in a local variable that close() cannot reach, so the
// shared attempt is cancelled separately. Passing no generation makes close() run unconditionally,
// which fails requests still waiting for a reply.
OpenClawConnection::~OpenClawConnection()
{
    m_connect.cancel();
    close(std::nullopt, std::make_exception_ptr(disconnectedError()));
}

// Returns the cached identity or loads one, but does not store it: openSocket() does that once the
// load has succeeded. A failed load is therefore tried again at the next handshake.
QCoro::Task<OpenClawDeviceIdentity> OpenClawConnection::identity()
{
    if (m_identity)
        co_return *m_identity;
    // The keyring may keep us waiting (a locked collection): never on this thread.
    AsyncResult<OpenClawDeviceIdentity> loaded;
    // The lambda copies the source and the result handle and does not capture this, so the worker
    // thread touches no member of the connection.
    QThreadPool::globalInstance()->start([loaded, source = m_identitySource] {
        // An exception must not leave a thread pool job, so it is carried over to the waiting
        // coroutine instead.
        try {
            loaded.resolve(source());
        } catch (...) {
            loaded.fail(std::current_exception());
        }
    });
    co_return co_await loaded;
}

QCoro::Task<> OpenClawConnection::ensureConnected()
{
    // m_socket is set only at the end of a successful handshake, so a non-null pointer means ready
    // for requests and not merely opening.
    if (m_socket)
        co_return;
    // Made before the await: GCC mishandles a capturing temporary inside a co_await expression.
    QCoro::Task<> attempt = m_connect.run([weak = weak_from_this()] { return openSocket(weak); });
    // Nothing after this await uses a member, because the connection may be gone by the time the
    // attempt ends.
    co_await std::move(attempt);
}

// Static and given a weak pointer so that a slow handshake does not keep the connection alive. It
// copies what it needs, talks to the gateway through a local socket, and publishes the result to
// the connection in one go at the end.
QCoro::Task<> OpenClawConnection::openSocket(std::weak_ptr<OpenClawConnection> weak)
{
    QUrl url;
    QString token;
    Clock *clock = nullptr;
    std::optional<QSslConfiguration> ssl;
    std::optional<OpenClawDeviceIdentity> identity;
    {
        // identity() is a member coroutine, so a strong reference is held while it runs. The block
        // ends that reference; if it was the last one, the lock below fails and the attempt ends
        // as cancelled.
        const std::shared_ptr<OpenClawConnection> loading = weak.lock();
        if (!loading)
            throw CancellationError();
        identity = co_await loading->identity();
    }
    std::shared_ptr<OpenClawConnection> self = weak.lock();
    if (!self)
        throw CancellationError();
    self->m_identity = identity;
    // Copied out because the members may disappear once self is released. The clock is kept by
    // address, so it has to outlive the handshake and not just the connection.
    url = self->m_endpoint;
    token = self->m_token;
    clock = &self->m_clock;
    ssl = self->m_options.ssl;
    self.reset();

    auto socket = std::make_shared<OpenClawSocket>(ssl);
    openclaw::Hello hello;
    try {
        // Opening and the two receives have 30 seconds apiece, so these waits can add up to 90
        // seconds. Loading the identity beforehand is not covered by that limit.
        co_await socket->open(url, *clock, handshakeTimeout);
        // The gateway speaks first: its challenge holds the nonce that the signature has to
        // include, so the connect request cannot be built earlier.
        const OpenClawSocket::Message challenge = co_await socket->receive(*clock, handshakeTimeout);
        const QString nonce = openclaw::challengeNonce(decodeMessage(challenge, url));
        const QString connectID = openclaw::newRequestID();
        // The connect request is exempt from the frame limit: none is known yet.
        if (!socket->send(openclaw::encodeRequest(connectID, QStringLiteral("connect"), connectParams(*identity, token, nonce))))
            throw disconnectedError();
        const OpenClawSocket::Message reply = co_await socket->receive(*clock, handshakeTimeout);
        hello = openclaw::readHello(decodeMessage(reply, url), connectID);
        // Tested inside the try so that a socket whose connection has gone is closed by the
        // handler below.
        if (!weak.lock())
            throw CancellationError();
    } catch (...) {
        // Until it is published the socket is known only to this coroutine, so any failure,
        // cancellation included, has to close it here.
        socket->close(QWebSocketProtocol::CloseCodeProtocolError);
        throw;
    }

    // There is no suspension point between the check above and this lock, so on the connection's
    // thread the pointer is still valid.
    self = weak.lock();
    self->m_advertisedMethods = hello.methods;
    if (hello.maxPayload)
        self->m_maxPayload = *hello.maxPayload;
    self->m_maxAttachmentBytes = hello.maxAttachmentBytes;
    self->m_maxImageBytes = hello.maxImageBytes;
    self->m_socket = socket;
    // Numbers start at 1, which leaves 0 for "no socket". The socket and its generation are stored
    // before the reader starts, so that a failure the reader reports passes the test in close().
    const std::uint64_t generation = self->m_nextGeneration++;
    self->m_generation = generation;
    const Channel<OpenClawSocket::Message> messages = socket->messages();
    self->m_receiveTask = startTask(
        [weak, messages, generation, url](CancellationToken token) { return receiveLoop(weak, messages, generation, url, std::move(token)); });
}

// Ends in one of three ways. A finished channel, an unreadable message or an event overflow closes
// the connection with that error; cancellation of its own token ends it silently; a vanished
// connection ends it as well. The connection is locked per message, so an idle reader does not
// keep it alive.
QCoro::Task<> OpenClawConnection::receiveLoop(std::weak_ptr<OpenClawConnection> weak,
                                              Channel<OpenClawSocket::Message> messages, std::uint64_t generation,
                                              QUrl endpoint, CancellationToken token)
{
    // A flooding gateway keeps the channel full; the window still runs
    // every few milliseconds.
    EventLoopSlice slice;
    for (;;) {
        std::exception_ptr failure;
        try {
            if (slice.due())
                co_await slice.yield();
            std::optional<OpenClawSocket::Message> message = co_await messages.next(token);
            if (!message) {
                failure = std::make_exception_ptr(disconnectedError());
            } else {
                const openclaw::Frame frame = decodeMessage(*message, endpoint);
                if (auto receiver = weak.lock())
                    receiver->receive(frame, message->bytes.size());
                else
                    co_return;
            }
        } catch (const CancellationError &) {
            // Its own token is cancelled when close() is already dealing with the waiters, so
            // there is nothing to report. A cancellation error from elsewhere is treated as a
            // failure, or the waiters would hear nothing.
            if (token.isCancelled())
                co_return;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (auto closer = weak.lock())
                closer->close(generation, failure);
            co_return;
        }
    }
}

// Events and replies part ways here. An exception thrown from this method travels back to
// receiveLoop(), which closes the connection with it.
void OpenClawConnection::receive(const openclaw::Frame &frame, qint64 size)
{
    if (frame.event) {
        // A subscriber that has fallen this far behind holds the flood in
        // memory; the connection goes instead, and every waiter hears why.
        for (const Subscriber &subscriber : std::as_const(m_subscribers)) {
            // Backlogs are checked before any subscriber is given the event, so a refusal leaves
            // no partial delivery. The new frame is not counted yet: with 15 MB waiting a 2 MB
            // frame is still accepted, making 17 MB, and the next event is refused.
            if (subscriber.backlog->bytes >= maxUnreadEvents)
                throw eventsOverflowed(m_endpoint);
        }
        for (const Subscriber &subscriber : std::as_const(m_subscribers)) {
            // The size is recorded before the event is sent, because a reader may take the event
            // at once. In the other order the taken callback could find no size to remove, and the
            // bytes would stay counted.
            subscriber.backlog->sizes.push_back(size);
            subscriber.backlog->bytes += size;
            subscriber.channel.send(*frame.event);
        }
        return;
    }
    const openclaw::Response &response = *frame.response;
    const auto it = m_pending.find(response.id);
    // The request has already been settled, for instance by its time-out or a cancellation, so the
    // late reply is dropped.
    if (it == m_pending.end())
        return;
    if (it->expectsFinal && openclaw::isAcceptedReply(response)) {
        if (!it->accepted) {
            it->accepted = true;
            if (it->onAccepted)
                it->onAccepted(*response.payload);
        }
        // The short limit is replaced by the long one, counted from now. A request accepted after
        // 5 seconds no longer expires at 30 but at 1805, and a further "accepted" reply starts the
        // 1800 seconds again without calling onAccepted twice.
        m_clock.cancel(it->timeout);
        it->timeout = scheduleExpiry(response.id, acceptedTimeout);
        return;
    }
    // Copied and removed before the result is delivered, since a resumed caller may start another
    // request and change m_pending, which would invalidate the iterator.
    const PendingRequest entry = *it;
    m_pending.erase(it);
    m_clock.cancel(entry.timeout);
    if (response.ok)
        entry.reply.resolve(response.payload.value_or(QJsonValue(QJsonValue::Null)));
    else
        entry.reply.fail(openclaw::responseError(response));
}

// Captures the id and not a reference to the entry, so a timer that fires after the entry has gone
// finds nothing in settle() and does no harm. Both the 30 second and the 30 minute limit end in
// the same error.
TimerId OpenClawConnection::scheduleExpiry(const QString &id, Duration after)
{
    std::weak_ptr<OpenClawConnection> weak = weak_from_this();
    return m_clock.schedule(m_clock.now() + after, [weak, id] {
        if (auto self = weak.lock())
            self->settle(id, std::make_exception_ptr(BackendError::unreachable(QStringLiteral("OpenClaw did not answer the request."))));
    });
}

// The common failure path for a time-out, a cancellation and a failed send. Whichever comes first
// removes the entry; later calls for the same id find none and return, so a request is settled
// once.
void OpenClawConnection::settle(const QString &id, std::exception_ptr error)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    const PendingRequest entry = *it;
    m_pending.erase(it);
    m_clock.cancel(entry.timeout);
    entry.reply.fail(std::move(error));
}

// Connects if needed, registers the request, sends it, then waits for whoever settles the entry:
// receive(), settle() or close().
QCoro::Task<QJsonValue> OpenClawConnection::request(QString method, QJsonValue params, bool expectsFinal,
                                                    std::function<void(const QJsonValue &)> onAccepted,
                                                    CancellationToken token)
{
    std::weak_ptr<OpenClawConnection> weak = weak_from_this();
    co_await ensureConnected();
    auto self = weak.lock();
    if (!self)
        throw CancellationError();
    // The socket may have closed between the end of the handshake and the moment this coroutine
    // resumes.
    if (!m_socket)
        throw BackendError::unreachable(QStringLiteral("OpenClaw is disconnected."));
    // Cancelling during the connect does not stop the attempt, which other callers may share; it
    // is noticed here, before anything is sent.
    token.throwIfCancelled();
    const QString id = openclaw::newRequestID();
    const QByteArray frame = openclaw::encodeRequest(id, method, params);
    // Compares the whole encoded frame, not just the params; a frame of exactly the limit passes.
    // Refusing before the entry is registered leaves no timer or pending request to clean up.
    if (frame.size() > m_maxPayload)
        throw BackendError::server(QStringLiteral("The OpenClaw request is larger than its frame limit."));

    PendingRequest entry;
    entry.expectsFinal = expectsFinal;
    entry.onAccepted = std::move(onAccepted);
    entry.timeout = scheduleExpiry(id, requestTimeout);
    // Taken before the entry is moved into the table. Both handles refer to the same result, so
    // settling the stored one wakes the await at the end.
    const AsyncResult<QJsonValue> reply = entry.reply;
    m_pending.insert(id, std::move(entry));
    // Registered after the insert so that the callback has an entry to settle. The registration
    // stays in the coroutine frame while the reply is awaited.
    const CancellationRegistration registration = token.onCancel([weak, id] {
        if (auto connection = weak.lock())
            connection->settle(id, std::make_exception_ptr(CancellationError()));
    });
    // Stored before it leaves, so its reply cannot come unmatched.
    if (!m_socket->send(frame)) {
        // This request is settled first, then close() fails the others that were waiting on the
        // same socket. The await below then throws the stored error to the caller.
        settle(id, std::make_exception_ptr(disconnectedError()));
        close(m_generation, std::make_exception_ptr(disconnectedError()));
    }
    // Released before the wait, or a pending request would keep its own connection alive. If the
    // last owner leaves now, the destructor fails the reply; members must not be used past this
    // point.
    self.reset();
    co_return co_await reply;
}

// Without a generation it closes unconditionally. With one it acts only if that socket is still
// the current one: a late report from generation 1 is ignored once generation 2 is open.
void OpenClawConnection::close(std::optional<std::uint64_t> generation, std::exception_ptr error)
{
    // An older socket's loop must not close a newer one.
    if (generation && (*generation != m_generation || !m_socket))
        return;
    // When the reader itself reports the failure, this cancels the task that is running right now;
    // receiveLoop() returns straight after the call.
    if (m_receiveTask) {
        m_receiveTask->cancel();
        m_receiveTask.reset();
    }
    if (m_socket) {
        m_socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        m_socket.reset();
    }
    m_generation = 0;
    if (!error)
        error = std::make_exception_ptr(disconnectedError());
    // The tables are emptied before anyone is told, because a caller woken by the failure may call
    // request() or events() again. Its new entry then lands in the fresh table, not in the one
    // being walked.
    const auto pending = std::exchange(m_pending, {});
    for (const PendingRequest &entry : pending) {
        m_clock.cancel(entry.timeout);
        entry.reply.fail(error);
    }
    // A subscription does not survive into the next socket; a reader has to call events() again
    // after its stream ends.
    const auto subscribers = std::exchange(m_subscribers, {});
    for (const Subscriber &subscriber : subscribers)
        subscriber.channel.finish();
}

bool OpenClawConnection::isOnThisComputer() const
{
    return isThisComputer(m_endpoint.host());
}

// Opens no socket itself, so a caller can subscribe before connecting and miss nothing. A failed
// handshake leaves the subscription in place, since it does not go through close().
OpenClawEvents OpenClawConnection::events()
{
    Channel<openclaw::Event> channel;
    // Shared by the subscriber entry, which adds to it, and the channel's callback, which
    // subtracts. The callback does not hold the connection, so events can still be taken after it
    // has gone.
    auto backlog = std::make_shared<Backlog>();
    // Taken on this thread, in the order sent.
    channel.observeTaken([backlog](const openclaw::Event &) {
        if (backlog->sizes.empty())
            return;
        // The front size belongs to the event just taken: with sizes 300 and 500 and 800 bytes
        // counted, one event taken leaves 500 and 500.
        backlog->bytes -= backlog->sizes.front();
        backlog->sizes.pop_front();
    });
    const std::uint64_t id = m_nextSubscriber++;
    m_subscribers.insert(id, Subscriber{channel, std::move(backlog)});
    return OpenClawEvents(weak_from_this(), id, channel);
}

OpenClawEvents::OpenClawEvents(std::weak_ptr<OpenClawConnection> connection, std::uint64_t id, Channel<openclaw::Event> channel)
    : m_connection(std::move(connection))
    , m_id(id)
    , m_channel(std::move(channel))
{
}

OpenClawEvents::~OpenClawEvents()
{
    reset();
}

// The source is left with no connection and a fresh channel, so its destructor neither removes the
// subscription nor finishes the channel that moved here.
OpenClawEvents::OpenClawEvents(OpenClawEvents &&other) noexcept
    : m_connection(std::exchange(other.m_connection, {}))
    , m_id(std::exchange(other.m_id, 0))
    , m_channel(std::exchange(other.m_channel, Channel<openclaw::Event>()))
{
}

OpenClawEvents &OpenClawEvents::operator=(OpenClawEvents &&other) noexcept
{
    // Without this test a self-move would reset and so end the subscription it is meant to keep.
    // Otherwise the subscription held so far is given up before the new one is taken over.
    if (this != &other) {
        reset();
        m_connection = std::exchange(other.m_connection, {});
        m_id = std::exchange(other.m_id, 0);
        m_channel = std::exchange(other.m_channel, Channel<openclaw::Event>());
    }
    return *this;
}

// May be called repeatedly: the first call empties m_connection, and after close() the id is no
// longer in the table, so the removal does nothing. Finishing the channel releases a reader still
// waiting in next().
void OpenClawEvents::reset()
{
    if (auto connection = std::exchange(m_connection, {}).lock())
        connection->m_subscribers.remove(m_id);
    m_channel.finish();
}

QCoro::Task<QByteArray> OpenClawConnection::downloadArtifact(QString text)
{
    QUrl base = m_endpoint;
    if (base.scheme() == QStringLiteral("ws"))
        base.setScheme(QStringLiteral("http"));
    else if (base.scheme() == QStringLiteral("wss"))
        base.setScheme(QStringLiteral("https"));
    base.setPath(QStringLiteral("/"));
    base.setQuery(QString());
    base.setFragment(QString());
    const QUrl resolved = base.resolved(QUrl(text));
    if (!resolved.isValid() || resolved.scheme() != base.scheme() || resolved.host() != base.host()
        || resolved.port() != base.port())
        throw BackendError::badResponse(QStringLiteral("OpenClaw returned an artifact URL from another server."));

    HttpRequest request;
    request.url = resolved;
    request.idleLimit = std::chrono::duration_cast<std::chrono::milliseconds>(artifactTimeout);
    // A redirect may not carry the token to another server (the client's default).
    if (!m_token.isEmpty())
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + m_token.toUtf8()});
    // The same TLS settings as the WebSocket, so a certificate accepted there is judged alike for
    // downloads.
    request.ssl = m_options.ssl;
    if (!m_http)
        m_http = std::make_unique<HttpClient>(&lcOpenClaw());
    // Refused on the size its head announces, before any of the body comes; an error page is not read.
    request.bodyLimit = maxArtifactBytes;
    HttpAnswer answer = co_await m_http->fetch(std::move(request));
    if (!answer.succeeded())
        throw BackendError::server(QStringLiteral("OpenClaw could not download the artifact."));
    // A successful answer without a body is how going over bodyLimit shows up here, so it is
    // reported as a size problem and not as a failed download.
    if (!answer.body)
        throw BackendError::server(QStringLiteral("The OpenClaw artifact is too large to download."));
    co_return std::move(*answer.body);
}

} // namespace nemba
