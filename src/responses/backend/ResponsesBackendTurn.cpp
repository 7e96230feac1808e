#include "ResponsesBackend.h"

#include "AttachmentReadError.h"
#include "ResponseEventMapping.h"
#include "ResponseItemConversions.h"
#include "ResponseRunState.h"

#include "BackendError.h"
#include "NembaFileMarkdown.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "transport/HTTPError.h"

#include <algorithm>
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QFile>
#include <QSet>
#include <QThreadPool>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcResponses, "responses")

const QString kCutShort = QStringLiteral("The reply was cut short.");

// What the event handler of one turn works with.
struct TurnContext
{
    std::shared_ptr<ResponseRunState> state;
    // The bot confirms configuration changes itself ("session_configuration").
    bool explicitAcceptance = false;
    bool includeSnapshotInteractions = false;
    BackendSessionConfigurationChange requestPart;
    BackendUpdateSink sink;
};

bool hasAnyField(const BackendSessionConfigurationChange &change)
{
    return change.model || change.reasoningEffort;
}

// An endpoint that no longer has the response a turn continues refuses it
// with a 4xx, not always naming it ("Previous response not found." with a
// 404): any refusal of the request itself is taken for that, and the turn is
// sent once more without the chain. A refused key, too many requests, or a
// body too large or of a kind the server does not read say nothing about the
// chain and would be refused again (the body then larger still).
bool refusesPreviousResponse(const std::exception_ptr &failure)
{
    static const QSet<int> unrelated{401, 403, 407, 408, 413, 415, 429};
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPError &error) {
        const int status = error.status();
        return status >= 400 && status <= 499 && !unrelated.contains(status);
    } catch (...) {
    }
    return false;
}

// The conversation shown so far as input items, in the place of a chain.
QList<ResponseInputItem> priorConversationItems(const QList<BackendInput::PriorMessage> &messages)
{
    QList<ResponseInputItem> items;
    items.reserve(messages.size());
    for (const BackendInput::PriorMessage &message : messages) {
        if (message.fromUser) {
            items.append(ResponseInputItem::userMessage(message.text, {}));
        } else {
            items.append({QStringLiteral("message"),
                          {{QStringLiteral("role"), JSONValue::string(QStringLiteral("assistant"))},
                           {QStringLiteral("content"), JSONValue::string(message.text)}}});
        }
    }
    return items;
}

bool endedWell(const OpenResponse &response)
{
    return !response.error && response.status != QLatin1String("failed")
        && response.status != QLatin1String("cancelled");
}

// An event that shows the bot took the turn's request.
bool isAcceptanceEvent(const ResponseStreamEvent &event)
{
    const QString &type = event.type;
    if (type == QLatin1String("response.output_text.delta") || type == QLatin1String("nemba:output_text.replaced")
        || type == QLatin1String("response.output_item.added") || type == QLatin1String("response.output_item.done"))
        return true;
    if (type == QLatin1String("response.created") || type == QLatin1String("response.in_progress")
        || type == QLatin1String("response.completed"))
        return event.response && endedWell(*event.response);
    return false;
}

QCoro::Task<> acceptImplicitly(std::shared_ptr<const TurnContext> context)
{
    if (context->state->acceptConfigurationOnce() && hasAnyField(context->requestPart))
        co_await context->sink(BackendUpdate::configurationAccepted(context->requestPart));
}

QCoro::Task<> handleEvent(ResponseStreamEvent event, std::shared_ptr<const TurnContext> context)
{
    if (!context->explicitAcceptance && isAcceptanceEvent(event))
        co_await acceptImplicitly(context);
    context->state->record(event);
    co_await mapResponseEvent(std::move(event), context->state, context->includeSnapshotInteractions, context->sink);
}

QCoro::Task<> sendConfiguration(const TurnContext &context, BackendSessionConfiguration configuration)
{
    if (context.state->insertConfiguration(configuration))
        co_await context.sink(BackendUpdate::sessionConfiguration(std::move(configuration)));
}

QCoro::Task<> sendFile(const TurnContext &context, BackendFile file)
{
    if (context.state->insertMediaID(file.id))
        co_await context.sink(BackendUpdate::media(std::move(file)));
}

// The final response's reply text with image links turned into file links.
// Made off the window's thread: a long reply's text is copied out of the
// response and searched whole. Not a coroutine: GCC 12 mishandles closures
// made inside one.
QCoro::Task<NembaFileMarkdown::RewrittenReply> rewrittenReply(OpenResponse response)
{
    return runDetached<NembaFileMarkdown::RewrittenReply>([response = std::move(response)] {
        return NembaFileMarkdown::rewriteImageLinks(assistantText(response), {}, {});
    });
}

// Reports what the final response holds beyond the stream; gives its reply
// text with image links turned into file links.
QCoro::Task<QString> finishResponse(OpenResponse response, std::shared_ptr<const TurnContext> context,
                                    BackendSessionConfigurationChange mutationPart)
{
    if (!context->explicitAcceptance && endedWell(response)) {
        co_await acceptImplicitly(context);
        const auto &model = mutationPart.model;
        if (model && model->kind() == BackendOverrideChange::Kind::set && response.model == model->value()) {
            // Named first: GCC 12 destroys a braced temporary in a coroutine call's arguments twice.
            BackendSessionConfiguration overridden{BackendConfiguredValue::overridden(*model->value()),
                                                   BackendConfiguredValue::unknown()};
            co_await sendConfiguration(*context, std::move(overridden));
        }
    }
    if (response.model && !isBlank(*response.model)) {
        BackendSessionConfiguration known{BackendConfiguredValue::known(*response.model),
                                          BackendConfiguredValue::unknown()};
        co_await sendConfiguration(*context, std::move(known));
    }
    if (response.configuration)
        co_await sendConfiguration(*context, *response.configuration);
    for (const ResponseItem &item : std::as_const(response.output)) {
        if (item.type == QLatin1String("nemba:agent_tool_call")) {
            const BackendToolEvent tool = toolEvent(item);
            if (context->state->recordTool(tool))
                co_await context->sink(BackendUpdate::tool(tool));
        }
    }
    for (const ResponseItem &item : std::as_const(response.output)) {
        if (item.type != QLatin1String("nemba:file"))
            continue;
        if (auto file = backendFile(item))
            co_await sendFile(*context, std::move(*file));
    }
    NembaFileMarkdown::RewrittenReply reply = co_await rewrittenReply(response);
    for (BackendFile &file : reply.files)
        co_await sendFile(*context, std::move(file));
    co_return reply.text;
}

// Takes a file into the message; throws, before anything is sent, once the
// message's files come to more than `limit`.
void carryInline(QList<InlineInputFile> &files, qint64 &total, qint64 limit, const BackendAttachment &attachment,
                 QByteArray bytes)
{
    total += bytes.size();
    if (total > limit) {
        throw BackendError::server(QStringLiteral("This bot takes files only inside a message, at most %1 MB in all, "
                                                  "and these come to %2 MB. Send fewer or smaller files.")
                                       .arg(limit / 1'000'000)
                                       .arg((total + 999'999) / 1'000'000));
    }
    files.append({attachment.name, attachment.mimeType, std::move(bytes)});
}

// The user message with files inside it: megabytes of base64, encoded off the
// window's thread. Not a coroutine: GCC 12 mishandles closures made inside one.
QCoro::Task<ResponseInputItem> encodedUserMessage(QString text, QStringList fileIDs, QList<InlineInputFile> files)
{
    return runDetached<ResponseInputItem>([text = std::move(text), fileIDs = std::move(fileIDs), files = std::move(files)] {
        return ResponseInputItem::userMessage(text, fileIDs, files);
    });
}

} // namespace

QCoro::Task<QByteArray> ResponsesBackend::attachmentBytes(BackendAttachment attachment, CancellationToken token)
{
    token.throwIfCancelled();
    if (auto data = attachment.inlineData())
        co_return std::move(*data);
    // A staged file may be large: read it off this thread.
    AsyncResult<QByteArray> read;
    QThreadPool::globalInstance()->start([path = attachment.stagedPath().value_or(QString()), read] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            read.fail(std::make_exception_ptr(AttachmentReadError(file.errorString())));
            return;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            read.fail(std::make_exception_ptr(AttachmentReadError(file.errorString())));
        else
            read.resolve(std::move(bytes));
    });
    co_return co_await read;
}

QCoro::Task<BackendResult> ResponsesBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token)
{
    const QString requestID = input.turnID.value_or(newUpperCaseUUID());

    QStringList fileIDs;
    QList<InlineInputFile> inlineFiles;
    qint64 inlineBytes = 0;
    for (const BackendAttachment &attachment : std::as_const(input.attachments)) {
        QByteArray bytes = co_await attachmentBytes(attachment, token);
        if (m_filesRouteMissing) {
            carryInline(inlineFiles, inlineBytes, inlineFilesLimit, attachment, std::move(bytes));
            continue;
        }
        // Kept for the request itself should the endpoint take no uploads.
        const QByteArray kept = bytes;
        bool refused = false;
        try {
            const NembaFile uploaded
                = co_await m_transport->uploadFile(std::move(bytes), attachment.name, attachment.mimeType, m_agentID, token);
            fileIDs.append(uploaded.id);
        } catch (const HTTPError &error) {
            // An endpoint with no files route (an agent gateway's Responses
            // API) takes the file in the message instead.
            if (error.status() != 404 && error.status() != 405)
                throw;
            refused = true;
        }
        if (refused) {
            logInfo(QStringLiteral("The bot takes no uploads; files go inside the message"), lcResponses());
            m_filesRouteMissing = true;
            carryInline(inlineFiles, inlineBytes, inlineFilesLimit, attachment, kept);
        }
    }

    const NembaCapabilities capabilities = co_await fetchCapabilities(true, token);

    const auto fieldCapabilities
        = capabilities.sessionConfiguration.value_or(BackendSessionConfigurationCapabilities{});
    const BackendSessionConfigurationChange mutationPart
        = input.configuration.applicable(fieldCapabilities, BackendConfigurationApplication::sessionMutation);
    const BackendSessionConfigurationChange requestPart
        = input.configuration.applicable(fieldCapabilities, BackendConfigurationApplication::requestParameter);
    BackendSessionConfigurationChange combined;
    combined.model = requestPart.model ? requestPart.model : mutationPart.model;
    combined.reasoningEffort = requestPart.reasoningEffort ? requestPart.reasoningEffort : mutationPart.reasoningEffort;
    std::optional<QString> modelOverride;
    if (combined.model && combined.model->kind() == BackendOverrideChange::Kind::set)
        modelOverride = combined.model->value();

    const QString model = co_await resolveModel(modelOverride, sessionID, capabilities, token);

    auto context = std::make_shared<TurnContext>();
    context->explicitAcceptance = capabilities.features.value(QStringLiteral("session_configuration"), false);
    context->requestPart = requestPart;
    context->sink = std::move(onUpdate);

    ResponseCreate request;
    request.model = model;
    if (inlineFiles.isEmpty()) {
        request.input = {ResponseInputItem::userMessage(input.text, fileIDs)};
    } else {
        // Named first: GCC 12 may destroy a temporary in a co_await expression
        // twice, and cannot build a braced list around one.
        QCoro::Task<ResponseInputItem> writing = encodedUserMessage(input.text, fileIDs, std::move(inlineFiles));
        ResponseInputItem message = co_await std::move(writing);
        request.input = {std::move(message)};
    }
    request.instructions = input.instructions;
    if (combined.reasoningEffort && combined.reasoningEffort->kind() == BackendOverrideChange::Kind::set)
        request.reasoning = ResponseReasoning{*combined.reasoningEffort->value()};
    if (context->explicitAcceptance && hasAnyField(combined))
        request.configuration = combined;
    request.stream = true;
    request.background = true;
    request.store = false;
    request.metadata.insert(QStringLiteral("nemba:request_id"), requestID);
    request.metadata.insert(QStringLiteral("nemba:model_override"),
                            modelOverride ? QStringLiteral("true") : QStringLiteral("false"));

    context->state = std::make_shared<ResponseRunState>();
    context->includeSnapshotInteractions = !m_transport->isManaged();
    const std::shared_ptr<const TurnContext> handlerContext = context;
    ResponseEventHandler onEvent = [handlerContext](ResponseStreamEvent event) {
        return handleEvent(std::move(event), handlerContext);
    };

    // A chain kept from an earlier launch goes on; should the endpoint have
    // lost it, the turn is sent again carrying the conversation instead.
    std::optional<ResponseCreate> withConversation;
    if (input.previousResponseID && !m_transport->isManaged()) {
        m_transport->continueResponseChain(sessionID, *input.previousResponseID);
        withConversation = request;
        withConversation->input = priorConversationItems(input.priorMessages) + request.input;
    }

    OpenResponse finalResponse;
    std::exception_ptr failure;
    try {
        finalResponse = co_await m_transport->createResponse(std::move(request), sessionID, requestID, onEvent, token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && withConversation && !token.isCancelled()
        && refusesPreviousResponse(failure)) {
        logInfo(QStringLiteral("The bot no longer knows the session's last response; sending the conversation instead"),
                lcResponses());
        m_transport->forgetResponseChain(sessionID);
        failure = nullptr;
        const QString retryKey = requestID + QStringLiteral("-conversation");
        try {
            finalResponse = co_await m_transport->createResponse(std::move(*withConversation), sessionID, retryKey,
                                                                 onEvent, token);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        const auto &responseID = context->state->responseID();
        if (responseID && isCancellationError(failure)) {
            // Best effort, and not stopped by the token that stopped the turn.
            try {
                co_await m_transport->cancelResponse(*responseID, sessionID, CancellationToken());
            } catch (const std::exception &error) {
                logDebug(QStringLiteral("Cancelling a response on the bot failed: %1").arg(describeError(error)),
                         lcResponses());
            }
        }
        std::rethrow_exception(failure);
    }

    const QString replyText = co_await finishResponse(finalResponse, handlerContext, mutationPart);

    BackendResult result;
    result.text = isBlank(replyText) ? context->state->text() : replyText;
    result.reportedFailure = finalResponse.error ? std::optional<QString>(finalResponse.error->message)
                                                 : context->state->failure();
    if (finalResponse.status == QLatin1String("incomplete")) {
        // The bot stopped early (a length limit, a filter): what came is kept, marked as cut short.
        if (!isBlank(result.text))
            result.text += QStringLiteral("\n\n*") + kCutShort + QLatin1Char('*');
        if (!result.reportedFailure)
            result.reportedFailure = kCutShort;
    }
    // A server may echo the key in its error; this text is shown and stored.
    if (result.reportedFailure)
        result.reportedFailure = LogScrubber::redactKnownSecrets(*result.reportedFailure);
    result.finishedAt = QDateTime::currentDateTimeUtc();
    if (!finalResponse.id.isEmpty())
        result.responseID = finalResponse.id;
    co_return result;
}

QCoro::Task<QString> ResponsesBackend::resolveModel(std::optional<QString> modelOverride, QString sessionID,
                                                    NembaCapabilities capabilities, CancellationToken token)
{
    QStringList modelIDs;
    for (const NembaModel &model : std::as_const(capabilities.models))
        modelIDs.append(model.id);

    if (modelOverride) {
        if (modelIDs.contains(*modelOverride))
            co_return *modelOverride;
        throw BackendError::unsupported(QStringLiteral("This bot does not support the selected model."));
    }

    QList<NembaSession> sessions;
    std::exception_ptr listingFailure;
    try {
        sessions = co_await m_transport->listSessions(m_agentID, std::nullopt, token);
    } catch (...) {
        listingFailure = std::current_exception();
    }
    if (listingFailure) {
        if (isCancellationError(listingFailure))
            std::rethrow_exception(listingFailure);
        // The session's model is then simply unknown.
        logDebug(QStringLiteral("Listing sessions to choose a model failed: %1").arg(describeError(listingFailure)),
                 lcResponses());
    }

    const auto session = std::find_if(sessions.cbegin(), sessions.cend(),
                                      [&](const NembaSession &candidate) { return candidate.id == sessionID; });
    if (session != sessions.cend()) {
        const std::optional<QString> configured
            = session->configuration ? session->configuration->model.value() : std::nullopt;
        if (configured) {
            // The session's last model is not tried once its configuration names one.
            if (modelIDs.contains(*configured))
                co_return *configured;
        } else if (session->lastModel && modelIDs.contains(*session->lastModel)) {
            co_return *session->lastModel;
        }
    }
    if (capabilities.defaultModelID && modelIDs.contains(*capabilities.defaultModelID))
        co_return *capabilities.defaultModelID;
    if (!modelIDs.isEmpty())
        co_return modelIDs.first();
    throw BackendError::badResponse(QStringLiteral("This bot did not report a model."));
}

} // namespace nemba
