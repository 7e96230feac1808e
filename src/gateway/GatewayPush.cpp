/*
 * Carries a paired phone's push registration from its stream into the list of paired phones, and
 * turns a finished agent turn into one push per paired phone. A registration is stored first and
 * then, if the phone holds no grant for that token, taken to the relay to get one. A finished turn
 * is frozen in a snapshot that one child task per phone shares, and what a delivery learns about
 * the grant is patched back into the list. m_pairedPhones can change during any co_await, so
 * indexes and references into it are used only up to the next one, and later steps look the phone
 * up again by node ID.
 */
#include "GatewayService.h"

#include "GatewayLog.h"
#include "TurnCompletionPushDelivery.h"

#include "WithDeadline.h"

#include "BiStream.h"
#include "RecvStream.h"
#include "SendStream.h"
#include "foundation/async/SetAside.h"

#include <QtEndian>

namespace nemba {

namespace {

// Sends the status as a single byte and then ends the stream. The two steps fail separately:
// finishing is still tried after a failed write, and neither failure reaches the caller, so a
// phone that hangs up early does not stop its registration from being applied.
QCoro::Task<> answerAndFinish(std::shared_ptr<ovri::SendStream> send, GatewayAdmissionStatus status)
{
    const QByteArray answer(1, char(status));
    try {
        co_await send->write_all(answer);
    } catch (const std::exception &) {
        setAside(lcGateway(), "Writing the admission answer");
    }
    try {
        co_await send->finish();
    } catch (const std::exception &) {
        setAside(lcGateway(), "Finishing the admission answer");
    }
}

} // namespace

// Gives -1 for a device that is not paired. The index holds only until the list changes, so
// callers must use it before they next wait.
qsizetype GatewayService::pairedIndex(const QByteArray &nodeID) const
{
    for (qsizetype i = 0; i < m_pairedPhones.size(); ++i) {
        if (m_pairedPhones.at(i).id == nodeID)
            return i;
    }
    return -1;
}

// --- Registration ----------------------------------------------------------------

QCoro::Task<> GatewayService::receivePushTokenRegistration(std::shared_ptr<ovri::BiStream> stream, QByteArray nodeID)
{
    // The service may be destroyed while this coroutine waits. The QPointer turns null then,
    // whereas a plain this would dangle.
    QPointer<GatewayService> self(this);
    const auto send = stream->send();
    // An unpaired device is turned away before anything it sent is read.
    if (!isPaired(nodeID)) {
        co_await answerAndFinish(send, GatewayAdmissionStatus::notPaired);
        co_return;
    }
    const auto recv = stream->recv();
    std::optional<PushTokenRegistration> registration;
    try {
        // The message is a four-byte big-endian length followed by that many bytes of JSON: a
        // prefix of 00 00 01 2C announces 300 bytes. A length of zero or one over the limit leaves
        // registration empty, which aborts the stream below.
        const QByteArray prefix = co_await recv->read_exact(4);
        const quint32 length = qFromBigEndian<quint32>(prefix.constData());
        // Too long: refused before a byte of it is read.
        if (length <= pushRegistrationLimit && length > 0) {
            const QByteArray body = co_await recv->read_exact(length);
            registration = decodeJson<PushTokenRegistration>(body);
        }
    } catch (const std::exception &) {
        // A broken read or a decoding error ends the same way as a bad length.
        registration.reset();
    }
    if (!registration) {
        logError(QStringLiteral("stream aborted: invalid push token registration from ") + shortID(nodeID),
                 lcGateway());
        co_await abortStream(stream);
        co_return;
    }
    // The answer goes out before anything is saved or the relay is asked, so admitted means the
    // registration was understood, not that a grant exists.
    co_await answerAndFinish(send, GatewayAdmissionStatus::admitted);
    if (self)
        co_await applyPushTokenRegistration(nodeID, *registration);
}

QCoro::Task<> GatewayService::applyPushTokenRegistration(QByteArray nodeID, PushTokenRegistration registration)
{
    QPointer<GatewayService> self(this);
    const qsizetype index = pairedIndex(nodeID);
    if (index < 0)
        co_return;
    // Edited as a copy, so that the comparison below can still tell the new state from the stored
    // one.
    PairedPhone phone = m_pairedPhones.at(index);
    const bool hadGrant = phone.pushGrant.has_value();
    const bool sameToken = phone.apnsDeviceToken == registration.deviceToken;
    phone.apnsDeviceToken = registration.deviceToken;
    phone.notificationKey = registration.notificationKey;
    phone.phoneComputerID = registration.computerID;
    phone.pushEnvironment = registration.environment;
    phone.pushTopic = registration.topic;
    // A grant belongs to the token it was issued for, so a new token drops all three grant fields.
    // With the same token they stay, even if the topic or key changed.
    if (!sameToken) {
        phone.pushGrant.reset();
        phone.pushGrantExpiresAt.reset();
        phone.pushGrantOrigin.reset();
    }
    // A repeated registration that changes nothing costs no write, unless an earlier save failed.
    // In that case the repeat serves as the retry.
    if (phone != m_pairedPhones.at(index) || m_activeWarnings.contains(Warning::pushRegistrationNotPersisted)) {
        m_pairedPhones[index] = phone;
        notify();
        co_await savePushState(QStringLiteral("registration"), nodeID);
        if (!self)
            co_return;
    }
    // The relay is skipped only for an unchanged token that already had a grant. A phone holding a
    // grant for token A that sends A again makes no call; sending B does, and so does sending A
    // after an earlier relay call failed.
    if (!(hadGrant && sameToken))
        co_await registerWithRelay(nodeID, registration);
}

// A failure here is only logged. The phone is left without a grant, and its next registration
// tries the relay again.
QCoro::Task<> GatewayService::registerWithRelay(QByteArray nodeID, PushTokenRegistration registration)
{
    QPointer<GatewayService> self(this);
    const auto warn = [who = shortID(nodeID)](std::exception_ptr error) {
        logWarning(QStringLiteral("push relay registration failed for %1: %2").arg(who, describeError(error)),
                   lcGateway());
    };
    std::exception_ptr error;
    QByteArray identityKey;
    try {
        identityKey = co_await endpointSecretKey();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        warn(error);
        co_return;
    }
    // A local reference keeps the registrar alive through the call, even if the service goes away
    // meanwhile.
    const std::shared_ptr<PushRelayRegistering> registrar = m_pushRegistrar;
    std::optional<PushRegistration> answer;
    try {
        answer = co_await registrar->register_(registration.deviceToken, registration.environment, registration.topic,
                                               identityKey);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error) {
        warn(error);
        co_return;
    }
    co_await storePushGrant(answer->grant.grant, answer->grant.expiresAt, answer->origin, nodeID,
                            registration.deviceToken);
}

// expiresAt counts seconds since the Unix epoch: 1700000000 is stored as 2023-11-14T22:13:20Z. The
// grant is dropped if the device was unpaired during the relay call.
QCoro::Task<> GatewayService::storePushGrant(QString grant, qint64 expiresAt, QString origin, QByteArray nodeID,
                                             QByteArray deviceToken)
{
    const qsizetype index = pairedIndex(nodeID);
    if (index < 0)
        co_return;
    PairedPhone &phone = m_pairedPhones[index];
    // The device registered another token meanwhile: this grant is for a token it no longer has.
    if (phone.apnsDeviceToken != deviceToken)
        co_return;
    const QDateTime expiry = QDateTime::fromSecsSinceEpoch(expiresAt, Qt::UTC);
    phone.pushGrant = grant;
    phone.pushGrantExpiresAt = expiry;
    phone.pushGrantOrigin = origin;
    // The grant is in use from here on, whether or not the save below succeeds.
    notify();
    logInfo(QStringLiteral("push grant stored for %1, expires %2").arg(shortID(nodeID), expiry.toString(Qt::ISODate)),
            lcGateway());
    co_await savePushState(QStringLiteral("grant"), nodeID);
}

QCoro::Task<> GatewayService::savePushState(QString reason, QByteArray nodeID)
{
    QPointer<GatewayService> self(this);
    // Stays false when the save throws, so an exception and a reported failure lead to the same
    // warning.
    bool saved = false;
    try {
        saved = co_await savePairedPhones();
    } catch (const std::exception &) {
        setAside(lcGateway(), "Saving the paired phones");
    }
    if (!self)
        co_return;
    if (saved) {
        clearWarnings();
        co_return;
    }
    logWarning(QStringLiteral("push %1 for phone %2 couldn't be saved").arg(reason, shortID(nodeID)), lcGateway());
    // While this warning stands, applyPushTokenRegistration saves even an unchanged registration.
    addWarning(Warning::pushRegistrationNotPersisted);
}

// --- Turn-completion pushes ----------------------------------------------------------

QCoro::Task<> GatewayService::pushTurnCompletion(TurnCompletionEvent event)
{
    QPointer<GatewayService> self(this);
    logInfo(QStringLiteral("turn completed for %1, %2 paired phone(s)").arg(event.agentName).arg(m_pairedPhones.size()),
            lcGateway());
    if (m_pairedPhones.isEmpty())
        co_return;
    // The key, registrar and event are gathered once for all phones. The children receive the
    // snapshot as const, so none can alter what another one sends.
    auto snapshot = std::make_shared<TurnSnapshot>();
    try {
        snapshot->identityKey = co_await endpointSecretKey();
    } catch (const std::exception &) {
        // A key that fails to load is treated like an empty one, and the turn is then skipped for
        // every phone.
        snapshot->identityKey.clear();
    }
    if (!self)
        co_return;
    if (snapshot->identityKey.isEmpty()) {
        logWarning(QStringLiteral("push notification skipped: this computer's identity could not be loaded"),
                   lcGateway());
        co_return;
    }
    snapshot->registrar = m_pushRegistrar;
    snapshot->event = std::move(event);
    // Only the IDs are copied. Each child looks its phone up when it runs, so it sees the current
    // token and grant, and a phone unpaired by then gets no push.
    QList<QByteArray> nodeIDs;
    for (const PairedPhone &phone : std::as_const(m_pairedPhones))
        nodeIDs.append(phone.id);

    // One child per device, all at once; the deadline cancels the ones still running.
    std::function<QCoro::Task<bool>(CancellationToken)> pushAll
        = [self, nodeIDs, snapshot = std::shared_ptr<const TurnSnapshot>(snapshot)](
              CancellationToken token) -> QCoro::Task<bool> {
        std::vector<TaskHandle<>> children;
        for (const QByteArray &nodeID : nodeIDs) {
            auto child = [self, nodeID, snapshot](CancellationToken childToken) -> QCoro::Task<> {
                if (self)
                    co_await self->pushToDevice(nodeID, snapshot, childToken);
            };
            children.push_back(startTask(std::move(child), token));
        }
        // The children are already running together, so waiting for them in turn adds no delay:
        // three that need 2, 5 and 3 seconds take about 5, not 10.
        for (const TaskHandle<> &child : children)
            co_await child.result();
        co_return true;
    };
    const auto clock = m_deadlineClock;
    (void)co_await withDeadline<bool>(turnPushDeadline, clock, std::move(pushAll));
}

QCoro::Task<> GatewayService::pushToDevice(QByteArray nodeID, std::shared_ptr<const TurnSnapshot> snapshot,
                                           CancellationToken token)
{
    QPointer<GatewayService> self(this);
    if (token.isCancelled())
        co_return;
    const std::optional<PreparedPush> prepared = preparePush(nodeID, snapshot->event);
    if (!prepared)
        co_return;
    TurnCompletionPushDelivery delivery = TurnCompletionPushDelivery::live(snapshot->registrar, m_deadlineClock);
    delivery.now = m_wallClock;
    const auto delivered = co_await delivery.deliver(prepared->phone, prepared->content, snapshot->identityKey, token);
    const auto &[result, patch] = delivered;
    logInfo(QStringLiteral("turn push for %1: %2").arg(shortID(nodeID), result.text()), lcGateway());
    if (!self)
        co_return;
    // Both a sent push and a failed send can change the grant, so both apply the patch. Other
    // results leave the stored phone as it is.
    if (result.kind == TurnCompletionPushResult::Kind::sent || result.kind == TurnCompletionPushResult::Kind::sendFailed)
        co_await applyGrantPatch(patch, nodeID);
}

// Returns copies of the phone and the text, so a delivery never points into the list while it
// waits.
std::optional<GatewayService::PreparedPush> GatewayService::preparePush(const QByteArray &nodeID,
                                                                        const TurnCompletionEvent &event) const
{
    const qsizetype index = pairedIndex(nodeID);
    if (index < 0)
        return std::nullopt;
    const PairedPhone &phone = m_pairedPhones.at(index);
    PushNotificationContent content;
    content.title = pushTextPrefix(removingControlCharacters(event.chatTitle), pushTitleLimit);
    content.sessionID = event.chat.sessionID;
    content.backendID = pushBackendID(event.chat.agentID, phone);
    // The budget is worked out from the content so far, so title, session and backend must be set
    // before it; the body gets what they leave.
    const qsizetype budget = pushReplyBudget(content);
    QString reply = removingControlCharacters(event.replyText).trimmed();
    // A reply of nothing but blanks and control characters is replaced: a successful turn in the
    // chat "Fix build" reads "Finished — Fix build".
    if (reply.isEmpty())
        reply = (event.succeeded ? QStringLiteral("Finished — ") : QStringLiteral("Needs your attention — "))
            + content.title;
    content.body = pushTextTruncated(reply, budget);
    return PreparedPush{phone, content};
}

// Computer ID "c1" and agent "a1" give "managed.c1.a1". Without a computer ID the bare agent ID is
// used and the push still goes out.
QString GatewayService::pushBackendID(const QString &agentID, const PairedPhone &phone) const
{
    if (phone.phoneComputerID)
        return QStringLiteral("managed.") + *phone.phoneComputerID + QLatin1Char('.') + agentID;
    logWarning(QStringLiteral("phone %1 has no registered computer id; its tap won't resolve").arg(shortID(phone.id)),
               lcGateway());
    return agentID;
}

QCoro::Task<> GatewayService::applyGrantPatch(TurnCompletionGrantPatch patch, QByteArray nodeID)
{
    const qsizetype index = pairedIndex(nodeID);
    if (index < 0)
        co_return;
    PairedPhone &phone = m_pairedPhones[index];
    // A device that registered a new token meanwhile keeps it and the grant that came with it.
    if (patch.expectedDeviceToken && phone.apnsDeviceToken != patch.expectedDeviceToken)
        co_return;
    const bool grantSame = phone.pushGrant == patch.pushGrant && phone.pushGrantExpiresAt == patch.pushGrantExpiresAt
        && phone.pushGrantOrigin == patch.pushGrantOrigin;
    // Clearing a token counts as a change only if there is one to clear. When nothing changes,
    // listeners are not notified and nothing is written.
    if (grantSame && (!patch.clearsDeviceToken || !phone.apnsDeviceToken))
        co_return;
    phone.pushGrant = patch.pushGrant;
    phone.pushGrantExpiresAt = patch.pushGrantExpiresAt;
    phone.pushGrantOrigin = patch.pushGrantOrigin;
    // With the token gone, the phone's next registration counts as a new token and goes to the
    // relay again.
    if (patch.clearsDeviceToken)
        phone.apnsDeviceToken.reset();
    notify();
    co_await savePushState(QStringLiteral("state"), nodeID);
}

} // namespace nemba
