/*
 * Gives a transport its fallback behaviour: optional operations it does not override fail with one
 * machine-readable code, while two convenience calls forward to virtual methods the transport must
 * supply. The refusing methods drop their other arguments and pass the token and a sentence to a
 * shared helper, which returns an already typed task. Nothing here keeps state or needs a
 * particular call order.
 */
#include "ResponsesTransport.h"

#include "foundation/async/Cancellation.h"

namespace nemba {

namespace {

const QString kUnsupported = QStringLiteral("nemba:unsupported");

// The co_return is never reached, but it makes this a coroutine. Without it the throw would leave
// the call itself, and a caller that stores the task and awaits it later would be hit too early.
QCoro::Task<> refuseWith(CancellationToken cancellation, QString message)
{
    // Checked first, so a token that is already cancelled ends in CancellationError and not in the
    // unsupported error.
    cancellation.throwIfCancelled();
    throw ResponsesTransportError(kUnsupported, std::move(message));
    co_return;
}

// A task that fails with the refusal when awaited, like any other failure.
template<typename T>
QCoro::Task<T> refusal(CancellationToken cancellation, QString message)
{
    // Awaiting rethrows the error, so control never passes this line and no T has to be made up
    // for a return value.
    co_await refuseWith(std::move(cancellation), std::move(message));
    Q_UNREACHABLE();
}

// With no value type to adapt to, the task of refuseWith is handed on as it is.
template<>
QCoro::Task<> refusal<void>(CancellationToken cancellation, QString message)
{
    return refuseWith(std::move(cancellation), std::move(message));
}

QString notManaging()
{
    return QStringLiteral("This endpoint does not manage routines.");
}

} // namespace

QCoro::Task<NembaCapabilities> ResponsesTransport::connectionCheck(QString agentID, CancellationToken cancellation)
{
    return capabilities(std::move(agentID), std::move(cancellation));
}

// Returns the error without throwing it and looks at no token; throwing, and any cancellation
// check before it, is up to the caller.
ResponsesTransportError ResponsesTransport::routineManagementUnsupported()
{
    return ResponsesTransportError(kUnsupported, notManaging());
}

QCoro::Task<QList<NembaRoutine>> ResponsesTransport::routines(QString, CancellationToken cancellation)
{
    return refusal<QList<NembaRoutine>>(std::move(cancellation), QStringLiteral("This endpoint does not list routines."));
}

QCoro::Task<NembaRoutine> ResponsesTransport::createRoutine(QString, NembaRoutineDraft, CancellationToken cancellation)
{
    return refusal<NembaRoutine>(std::move(cancellation), notManaging());
}

QCoro::Task<NembaRoutine> ResponsesTransport::updateRoutine(QString, QString, NembaRoutineDraft,
                                                            CancellationToken cancellation)
{
    return refusal<NembaRoutine>(std::move(cancellation), notManaging());
}

QCoro::Task<NembaRoutine> ResponsesTransport::setRoutineEnabled(QString, QString, bool, CancellationToken cancellation)
{
    return refusal<NembaRoutine>(std::move(cancellation), notManaging());
}

QCoro::Task<NembaRoutineRun> ResponsesTransport::runRoutine(QString, QString, CancellationToken cancellation)
{
    return refusal<NembaRoutineRun>(std::move(cancellation), notManaging());
}

QCoro::Task<> ResponsesTransport::deleteRoutine(QString, QString, CancellationToken cancellation)
{
    return refusal<void>(std::move(cancellation), notManaging());
}

// The limit is not examined, so zero or a negative number gets the same refusal.
QCoro::Task<QList<NembaRoutineRun>> ResponsesTransport::routineRuns(QString, QString, qint64,
                                                                    CancellationToken cancellation)
{
    return refusal<QList<NembaRoutineRun>>(std::move(cancellation), notManaging());
}

// The three-argument overload is virtual, so this runs the concrete transport's own download.
QCoro::Task<QByteArray> ResponsesTransport::downloadFile(QString fileID, CancellationToken cancellation)
{
    return downloadFile(std::move(fileID), FileRepresentation::original, std::move(cancellation));
}

// The handler is dropped uncalled: a refused resume delivers no events.
QCoro::Task<OpenResponse> ResponsesTransport::resumeResponse(QString, QString, qint64, ResponseEventHandler,
                                                             CancellationToken cancellation)
{
    return refusal<OpenResponse>(std::move(cancellation), QStringLiteral("This endpoint does not resume responses."));
}

QCoro::Task<BackendInteraction> ResponsesTransport::resolveInteraction(QString, QString, BackendInteractionResolution,
                                                                       CancellationToken cancellation)
{
    return refusal<BackendInteraction>(std::move(cancellation),
                                       QStringLiteral("This endpoint does not accept question answers."));
}

// Fails instead of returning an empty list, which a caller would read as no questions waiting.
QCoro::Task<QList<BackendInteraction>> ResponsesTransport::pendingInteractions(QString, CancellationToken cancellation)
{
    return refusal<QList<BackendInteraction>>(std::move(cancellation),
                                              QStringLiteral("This endpoint does not list pending questions."));
}

} // namespace nemba
