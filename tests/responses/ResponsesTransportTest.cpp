/*
 * Exercises what ResponsesTransport does for a subclass that overrides only the required calls:
 * the refusing routine and interaction calls, the download by ID alone, and the error type that
 * carries the refusals. The tests hold the subclass through a base reference and run each returned
 * coroutine with runSync, so an exception thrown inside it surfaces in the test body. From there
 * failureOf hands back the transport error for comparison, while EXPECT_THROW checks the
 * cancellation cases.
 */
#include "transport/ResponsesTransport.h"

#include "foundation/async/Cancellation.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace nemba;
using nemba::test::runSync;

namespace {

// Implements only what every transport must; records the downloads it serves.
class MinimalTransport final : public ResponsesTransport
{
public:
    QCoro::Task<NembaCapabilities> capabilities(QString, CancellationToken) override { co_return NembaCapabilities{}; }
    QCoro::Task<QList<NembaSession>> listSessions(QString, std::optional<QString>, CancellationToken) override
    {
        co_return QList<NembaSession>{};
    }
    QCoro::Task<NembaSession> createSession(NembaSessionCreate, QString, CancellationToken) override
    {
        co_return NembaSession{};
    }
    QCoro::Task<NembaSession> updateSession(QString, QString, CancellationToken) override { co_return NembaSession{}; }
    QCoro::Task<> deleteSession(QString, CancellationToken) override { co_return; }
    QCoro::Task<QList<ResponseItem>> sessionItems(QString, CancellationToken) override
    {
        co_return QList<ResponseItem>{};
    }
    QCoro::Task<NembaFile> uploadFile(QByteArray, QString, QString, QString, CancellationToken) override
    {
        co_return NembaFile{};
    }
    QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                         CancellationToken) override
    {
        // Joins the ID and the representation's raw value with one space, so a preview of f2 is
        // recorded as "f2 preview".
        downloads.append(fileID + QLatin1Char(' ') + rawValue(representation));
        co_return QByteArray("bytes");
    }
    QCoro::Task<OpenResponse> createResponse(ResponseCreate, QString, QString, ResponseEventHandler,
                                             CancellationToken) override
    {
        co_return OpenResponse{};
    }
    QCoro::Task<> cancelResponse(QString, QString, CancellationToken) override { co_return; }
    bool isManaged() const override { return false; }

    // Grows by one entry per download, in call order, so a test can compare the whole list at
    // once.
    QStringList downloads;
};

// Runs the call and returns the transport error it throws. A call that returns normally is
// reported as a failure and yields an error with empty strings, so the caller's comparison fails
// as well and its loop goes on to the next case. An exception of an unrelated type is not caught
// here.
ResponsesTransportError failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ResponsesTransportError &error) {
        return error;
    }
    ADD_FAILURE() << "no transport error";
    return ResponsesTransportError(QString(), QString());
}

} // namespace

TEST(ResponsesTransport, DefaultsRefuseWithTheirSentences)
{
    MinimalTransport concrete;
    // The calls need the base as static type: the subclass's own downloadFile hides base overloads
    // of that name, and its overrides declare no default arguments.
    ResponsesTransport &transport = concrete;
    const QString agent = QStringLiteral("a");
    const QString routine = QStringLiteral("r");
    const NembaRoutineDraft draft;
    // Shared by the six routine calls after the listing one. routineRuns expects this sentence
    // too, not the one for listing.
    const QString manage = QStringLiteral("This endpoint does not manage routines.");
    struct Case
    {
        // Holds the call unevaluated, so that it starts inside the try block of failureOf. The
        // lambdas capture the locals above by reference, which outlive the loop.
        std::function<void()> call;
        QString message;
    };
    const Case cases[] = {
        {[&] { runSync(transport.routines(agent)); }, QStringLiteral("This endpoint does not list routines.")},
        {[&] { runSync(transport.createRoutine(agent, draft)); }, manage},
        {[&] { runSync(transport.updateRoutine(agent, routine, draft)); }, manage},
        {[&] { runSync(transport.setRoutineEnabled(agent, routine, false)); }, manage},
        {[&] { runSync(transport.runRoutine(agent, routine)); }, manage},
        {[&] { runSync(transport.deleteRoutine(agent, routine)); }, manage},
        {[&] { runSync(transport.routineRuns(agent, routine, 20)); }, manage},
        {[&] { runSync(transport.resolveInteraction(QStringLiteral("s"), QStringLiteral("i"), BackendInteractionResolution::approval(QStringLiteral("c")))); },
         QStringLiteral("This endpoint does not accept question answers.")},
        {[&] { runSync(transport.pendingInteractions(QStringLiteral("s"))); },
         QStringLiteral("This endpoint does not list pending questions.")},
    };
    // Compares code and message together: every refusal shares the code and differs only in its
    // sentence.
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(c.call), ResponsesTransportError(QStringLiteral("nemba:unsupported"), c.message));
    EXPECT_EQ(ResponsesTransport::routineManagementUnsupported(),
              ResponsesTransportError(QStringLiteral("nemba:unsupported"), manage));
    EXPECT_EQ(ResponsesTransport::routineManagementUnsupported().description(),
              QStringLiteral("nemba:unsupported: This endpoint does not manage routines."));
}

// Cancellation has to win over the refusal. A default that refused before looking at its token
// would throw ResponsesTransportError here instead.
TEST(ResponsesTransport, CancelledDefaultsEndWithTheCancellationError)
{
    MinimalTransport concrete;
    ResponsesTransport &transport = concrete;
    const CancellationToken cancelled = CancellationToken::create();
    // Cancelled before any call starts, so the outcome does not depend on timing.
    cancelled.cancel();
    EXPECT_THROW(runSync(transport.routines(QStringLiteral("a"), cancelled)), CancellationError);
    EXPECT_THROW(runSync(transport.deleteRoutine(QStringLiteral("a"), QStringLiteral("r"), cancelled)), CancellationError);
    EXPECT_THROW(runSync(transport.pendingInteractions(QStringLiteral("s"), cancelled)), CancellationError);
}

TEST(ResponsesTransport, DownloadByIDAloneAsksForTheOriginal)
{
    MinimalTransport concrete;
    ResponsesTransport &transport = concrete;
    EXPECT_EQ(runSync(transport.downloadFile(QStringLiteral("f1"))), QByteArray("bytes"));
    EXPECT_EQ(runSync(transport.downloadFile(QStringLiteral("f2"), FileRepresentation::preview)), QByteArray("bytes"));
    // The first call named no representation, yet the override received the original. The explicit
    // preview shows that a given choice is passed on unchanged.
    EXPECT_EQ(concrete.downloads, (QStringList{QStringLiteral("f1 original"), QStringLiteral("f2 preview")}));
    EXPECT_FALSE(transport.isManaged());
}

TEST(ResponsesTransportError, EqualityAndDescription)
{
    // Differs from the error below only in its message, so equality must look beyond the code.
    const ResponsesTransportError pending(QStringLiteral("nemba:unsupported"),
                                          QStringLiteral("This endpoint does not list pending questions."));
    EXPECT_NE(pending, ResponsesTransportError(QStringLiteral("nemba:unsupported"), QStringLiteral("Other.")));
    EXPECT_EQ(pending.description(),
              QStringLiteral("nemba:unsupported: This endpoint does not list pending questions."));
}
