/*
 * Runs prompts on a model of the local Ollama server and decides which installed model that is.
 * One State, shared by the model object and its sessions, holds the cached model list, the
 * measured speeds and the current choice. availability() or refreshAvailability() starts a reading
 * of the list, which makes the choice; until one has found a model, makeSession() throws. A
 * session then streams its chat into a channel, and how the request ended goes back through
 * noteOutcome(), which can mark the model loaded, change the choice or make the list due again.
 */
#include "OllamaLanguageModel.h"

#include "GrowingJsonObject.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/TaskHandle.h"
#include "ollama/OllamaClient.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>
#include <optional>
#include <tuple>

namespace nemba {

namespace {

// Sent with the load and with each chat, so every request restarts the time Ollama keeps the model
// in memory and a prewarmed model is still there for the prompt that follows.
const QString ollamaKeepAlive = QStringLiteral("10m");
// The smallest models the choice may fall on; an install has a handful.
constexpr qsizetype chatModelLimit = 32;
// A list of a hundred models is some 50 KB; one this long is not a real one.
constexpr qint64 ollamaListAnswerLimit = 1024 * 1024;
// A non-streamed chat answer (a model loaded, nothing said) is one small object.
constexpr qint64 ollamaLoadAnswerLimit = 1024 * 1024;

bool namesEmbedding(const QString &text)
{
    return text.contains(QStringLiteral("embed"), Qt::CaseInsensitive);
}

// Looks at the name first, then at the family and the list of families, since a model's name need
// not say what it is: "my-embed:latest" is caught by its name alone. Missing fields read as empty
// strings and so do not match.
bool isEmbeddingModel(const QJsonObject &model)
{
    if (namesEmbedding(model.value(QStringLiteral("name")).toString()))
        return true;
    const QJsonObject details = model.value(QStringLiteral("details")).toObject();
    if (namesEmbedding(details.value(QStringLiteral("family")).toString()))
        return true;
    const QJsonArray families = details.value(QStringLiteral("families")).toArray();
    for (const QJsonValue &family : families) {
        if (namesEmbedding(family.toString()))
            return true;
    }
    return false;
}

// How one request to the model ended, for what it tells about the server and the model.
enum class OllamaOutcome { answered, refused, failed, unreachable, timedOut, cancelled };

// Keeps apart the errors that noteOutcome() treats differently: unreachable speaks of the server,
// timedOut of the model's speed. The other kinds share `failed`, which only makes the list due for
// another reading.
OllamaOutcome outcomeOf(const OllamaError &error)
{
    switch (error.kind()) {
    case OllamaError::Kind::unreachable:
        return OllamaOutcome::unreachable;
    case OllamaError::Kind::timedOut:
        return OllamaOutcome::timedOut;
    case OllamaError::Kind::notHTTP:
    case OllamaError::Kind::tooLarge:
    case OllamaError::Kind::unreadable:
        break;
    }
    return OllamaOutcome::failed;
}

} // namespace

// Sessions own it together with the model object, while the coroutines hold it weakly and lock it
// only before and after their waits. A request still running therefore does not keep it alive, and
// each must cope with finding it gone.
struct OllamaLanguageModel::State
{
    enum class Reach { unknown, unreachable, reachable };

    // The last answer of a loaded model: how long it took, or how long it had
    // been waited for when it was given up on.
    struct Speed
    {
        Duration took{};
        bool fast = false;
    };

    // `client` is built from `options`, not from `given`, which has been moved from by then. This
    // relies on `options` being declared before `client`.
    explicit State(Options given)
        : options(std::move(given))
        , client(OllamaClient::Options{options.baseURL, options.network, options.clock})
    {
    }

    Options options;
    OllamaClient client;
    Reach reach = Reach::unknown;
    // The name asked for at the last reading of the list, and what it found.
    QString named;
    QList<InstalledModel> installed;
    // Kept by name across readings of the list, so a model that was slow keeps its rank when the
    // list is read again.
    QHash<QString, Speed> speeds;
    QString model;
    // Empty means the list is due: before the first reading, and after a request that was refused
    // or failed.
    std::optional<Instant> listReadAt;
    bool listing = false;
    QList<std::function<void()>> waiters;
    // A request to the model finished: it is in memory.
    bool loaded = false;
    // Raised when a load or chat begins and lowered in noteOutcome(), so each path that raises it
    // must end there. availability() reads it to tell a model being loaded from one nobody has
    // asked for.
    int outstanding = 0;

    [[nodiscard]] bool canGenerate() const { return reach == Reach::reachable && !model.isEmpty(); }
    // `loaded` speaks of the current `model` alone, so a request for a model chosen earlier counts
    // as not loaded.
    [[nodiscard]] bool isLoaded(const QString &name) const { return loaded && name == model; }

    void noteUnreachable()
    {
        reach = Reach::unreachable;
        loaded = false;
    }

    void wakeWaiters()
    {
        // The list is emptied before the calls, so a waiter that asks for another refresh joins
        // the next reading and does not change the list being walked.
        const QList<std::function<void()>> woken = std::exchange(waiters, {});
        for (const std::function<void()> &waiter : woken)
            waiter();
    }

    // The installed model to use: one that answered fast (the fastest), else
    // one not tried yet, else a slow one, the smaller first within each.
    void choose()
    {
        QString best;
        // Tuples compare from left to right: the group (0 fast, 1 untried, 2 slow), then the time,
        // then the size. A model that answered in 0.8 s beats one that took 1.5 s even if it is
        // larger, and an untried model of 4 GB beats a slow one of 1 GB.
        std::tuple<int, Duration, qint64> bestRank;
        for (const InstalledModel &candidate : std::as_const(installed)) {
            const auto speed = speeds.constFind(candidate.name);
            std::tuple<int, Duration, qint64> rank{1, Duration::zero(), candidate.size};
            if (speed != speeds.constEnd())
                rank = speed->fast ? std::tuple{0, speed->took, candidate.size} : std::tuple{2, Duration::zero(), candidate.size};
            // The empty test takes the first candidate whatever its rank; without it the zeroed
            // bestRank would beat them all. It relies on chatModels() leaving out empty names.
            // With equal ranks the earlier candidate stays.
            if (best.isEmpty() || rank < bestRank) {
                best = candidate.name;
                bestRank = rank;
            }
        }
        // Nothing is known about whether a newly chosen model is in memory. If the choice stays
        // the same, the flag survives.
        if (best != model)
            loaded = false;
        model = best;
    }

    // A loaded model's answer took `took` (finished) or was given up on after it.
    void noteSpeed(const QString &name, Duration took, bool finished)
    {
        // Given up on early, it says nothing of the model.
        if (!finished && took < fastAnswer)
            return;
        // With the limit of 2 s, an answer finished at exactly 2 s is fast and one finished at 3 s
        // is slow. One given up on at 1.5 s has already returned above, while one given up on at 2
        // s is slow. The newest measurement replaces the older one.
        speeds.insert(name, Speed{took, finished && took <= fastAnswer});
        choose();
    }

    // `wasLoaded` is the state when the request began. A request that first had to load the model
    // is not measured, or the disk time would mark a quick model as slow.
    void noteOutcome(const QString &name, OllamaOutcome outcome, bool wasLoaded, Duration took, bool timed)
    {
        --outstanding;
        switch (outcome) {
        // The choice may have moved on while the request ran, hence the comparison of names.
        // noteSpeed() can clear the flag again when a slow answer moves the choice to another
        // model.
        case OllamaOutcome::answered:
            if (name == model)
                loaded = true;
            if (timed && wasLoaded)
                noteSpeed(name, took, true);
            break;
        case OllamaOutcome::unreachable:
            noteUnreachable();
            break;
        // Running out of time counts like being cancelled: a loaded model that uses up the 15 s of
        // a chat becomes slow, and an untried one is then preferred.
        case OllamaOutcome::timedOut:
        case OllamaOutcome::cancelled:
            if (timed && wasLoaded)
                noteSpeed(name, took, false);
            break;
        case OllamaOutcome::refused:
        case OllamaOutcome::failed:
            // The model may have gone: read the list again when next asked.
            listReadAt.reset();
            break;
        }
    }

    // Reads the list once and stores the result. The client is copied out so that State need not
    // be held during the wait, and the wanted name is read once so that the sifted list and the
    // stored `named` belong together.
    static QCoro::Task<> readList(std::weak_ptr<State> weak)
    {
        std::optional<OllamaClient> client;
        QString named;
        if (const std::shared_ptr<State> state = weak.lock()) {
            client = state->client;
            named = state->options.modelName ? state->options.modelName().trimmed() : QString();
        } else {
            co_return;
        }
        OllamaClient::Request request;
        request.path = QStringLiteral("api/tags");
        request.limit = listLimit;
        request.idleLimit = listLimit;
        request.bodyLimit = ollamaListAnswerLimit;
        // None when no Ollama answered as Ollama does.
        std::optional<QList<InstalledModel>> models;
        try {
            const OllamaClient::Answer answer = co_await client->send(std::move(request));
            // Only an answer of this form sets `models`. An empty list is still an answer: the
            // server is then reachable, with no model to use.
            if (answer.succeeded() && answer.json.isObject()) {
                // A list of any length is sifted off the window's thread.
                auto sift = [json = answer.json, named] {
                    return chatModels(json.toObject().value(QStringLiteral("models")).toArray(), named);
                };
                models = co_await runDetached<QList<InstalledModel>>(std::move(sift));
            }
        } catch (const std::exception &) {
            // The client logged why; the model is then not reachable.
        }
        const std::shared_ptr<State> state = weak.lock();
        if (!state)
            co_return;
        // Cleared before the waiters run, so one of them can start a new reading at once. The time
        // is noted for a failed reading too, which keeps availability() from asking an absent
        // server at each call.
        state->listing = false;
        state->listReadAt = state->options.clock->now();
        if (!models) {
            state->noteUnreachable();
        } else {
            // A request that ended after the server was found unreachable may have set the flag
            // again, and a server that has come back need not have the model in memory.
            if (state->reach != Reach::reachable)
                state->loaded = false;
            state->reach = Reach::reachable;
            state->named = named;
            state->installed = std::move(*models);
            state->choose();
        }
        // Comes last, so that the waiters see the new reach and choice. It also runs after a
        // failed reading, or they would stay uncalled.
        state->wakeWaiters();
    }

    static void startListing(const std::shared_ptr<State> &state)
    {
        // A caller that comes during a reading is served by that one; its waiter is already in the
        // list that will be woken.
        if (state->listing)
            return;
        state->listing = true;
        (void)startTask([weak = std::weak_ptr<State>(state)](CancellationToken) { return readList(weak); });
    }

    void readListIfStale(const std::shared_ptr<State> &self)
    {
        // With a lifetime of one minute, a list read 59 s ago is used as it is and one read 60 s
        // ago is read again.
        if (!listing && (!listReadAt || options.clock->now() - *listReadAt >= listLifetime))
            startListing(self);
    }

    // Loads the model: a chat without messages, answered once it is in memory.
    static QCoro::Task<> load(std::weak_ptr<State> weak, QString name)
    {
        std::optional<OllamaClient> client;
        if (const std::shared_ptr<State> state = weak.lock()) {
            client = state->client;
            ++state->outstanding;
        } else {
            co_return;
        }
        OllamaClient::Request request;
        request.method = QByteArrayLiteral("POST");
        request.path = QStringLiteral("api/chat");
        request.body = QJsonObject{{QStringLiteral("model"), name},
                                   {QStringLiteral("messages"), QJsonArray()},
                                   {QStringLiteral("keep_alive"), ollamaKeepAlive},
                                   {QStringLiteral("stream"), false}};
        // Takes the load limit of minutes, not the chat's 15 s, so a large model has time to come
        // from disk.
        request.limit = loadLimit;
        request.bodyLimit = ollamaLoadAnswerLimit;
        OllamaOutcome outcome = OllamaOutcome::answered;
        try {
            const OllamaClient::Answer answer = co_await client->send(std::move(request));
            if (!answer.succeeded())
                outcome = OllamaOutcome::refused;
        } catch (const OllamaError &error) {
            outcome = outcomeOf(error);
        } catch (const std::exception &) {
            outcome = OllamaOutcome::failed;
        }
        // Passed on as untimed, so the load leaves `speeds` alone; an answer still marks the model
        // as loaded.
        if (const std::shared_ptr<State> state = weak.lock())
            state->noteOutcome(name, outcome, false, {}, false);
    }

    // Streams one chat answer into `channel`: a snapshot whenever a property
    // becomes readable, then the end, or the model's error.
    static QCoro::Task<> streamChat(std::weak_ptr<State> weak, QString name, QJsonObject body,
                                    Channel<QJsonObject> channel, CancellationToken token)
    {
        std::optional<OllamaClient> client;
        bool wasLoaded = false;
        Instant started;
        if (const std::shared_ptr<State> state = weak.lock()) {
            client = state->client;
            // Taken before the request is sent, because the answer itself will set the flag.
            wasLoaded = state->isLoaded(name);
            started = state->options.clock->now();
            ++state->outstanding;
        } else {
            // Every way out of this coroutine finishes the channel; a reader would otherwise wait
            // for an end that does not come.
            channel.finish(std::make_exception_ptr(LanguageModelError()));
            co_return;
        }
        GrowingJsonObject object;
        bool done = false;
        bool refused = false;
        // Returning false ends the reading of the stream. The captured references stay valid
        // because the locals live in the coroutine's frame until the awaited call returns. An
        // error line has to be looked for here, since it can arrive after the HTTP status has
        // already reported success.
        OllamaClient::LineHandler onLine = [&](const QJsonObject &line) {
            if (line.contains(QStringLiteral("error"))) {
                refused = true;
                return false;
            }
            const QString piece =
                line.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toString();
            if (object.append(piece))
                channel.send(object.snapshot());
            // A closed object is the whole answer; the rest of the stream says nothing more.
            done = line.value(QStringLiteral("done")).toBool() || object.isComplete();
            return !done && !object.hasFailed();
        };
        OllamaClient::Request request;
        request.method = QByteArrayLiteral("POST");
        request.path = QStringLiteral("api/chat");
        request.body = std::move(body);
        request.limit = responseLimit;
        OllamaOutcome outcome = OllamaOutcome::answered;
        try {
            const OllamaClient::Answer answer = co_await client->stream(std::move(request), std::move(onLine), token);
            // A stream that ends without a done line or a closed object is a failure, even though
            // the request itself succeeded: the text was cut off.
            if (!answer.succeeded() || refused)
                outcome = OllamaOutcome::refused;
            else if (object.hasFailed() || !done)
                outcome = OllamaOutcome::failed;
        } catch (const CancellationError &) {
            outcome = OllamaOutcome::cancelled;
        } catch (const OllamaError &error) {
            outcome = outcomeOf(error);
        } catch (const std::exception &) {
            outcome = OllamaOutcome::failed;
        }
        // Noted before the channel is finished, so a reader that learns of the end finds the
        // model's state already updated.
        if (const std::shared_ptr<State> state = weak.lock())
            state->noteOutcome(name, outcome, wasLoaded, state->options.clock->now() - started, true);
        if (outcome == OllamaOutcome::answered)
            channel.finish();
        else
            channel.finish(std::make_exception_ptr(LanguageModelError()));
    }
};

namespace {

// Serves one prompt. Holding State strongly keeps it usable even after the model object that made
// the session is gone.
class OllamaSession final : public LanguageModelSession
{
public:
    OllamaSession(std::shared_ptr<OllamaLanguageModel::State> state, QString instructions)
        : m_state(std::move(state))
        , m_instructions(std::move(instructions))
    {
    }

    ~OllamaSession() override
    {
        // A load goes on (the model is wanted soon); an answer nobody reads does not.
        if (m_stream)
            m_stream->cancel();
    }

    void prewarm() override
    {
        if (!m_state->canGenerate() || m_state->loaded)
            return;
        (void)startTask([weak = std::weak_ptr(m_state), name = m_state->model](CancellationToken) {
            return OllamaLanguageModel::State::load(weak, name);
        });
    }

    Channel<QJsonObject> streamResponse(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt) override
    {
        Channel<QJsonObject> channel;
        // `m_stream` is not reset after a reply, so a second call on the same session fails. The
        // server is checked again because it may have been lost since makeSession(). The failure
        // travels through the channel, so callers handle it like one in mid-stream.
        if (m_stream || !m_state->canGenerate()) {
            channel.finish(std::make_exception_ptr(LanguageModelError()));
            return channel;
        }
        if (includeSchemaInPrompt)
            prompt += OllamaLanguageModel::schemaPromptText(schema);
        QJsonArray messages;
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                    {QStringLiteral("content"), m_instructions}});
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}});
        // Fixed here, so the request and the speed recorded for it name the same model even if the
        // choice changes meanwhile.
        const QString name = m_state->model;
        QJsonObject body{{QStringLiteral("model"), name},
                         {QStringLiteral("messages"), messages},
                         {QStringLiteral("format"), OllamaLanguageModel::formatSchema(schema)},
                         {QStringLiteral("keep_alive"), ollamaKeepAlive},
                         {QStringLiteral("stream"), true}};
        m_stream = startTask([weak = std::weak_ptr(m_state), name, body = std::move(body), channel](CancellationToken token) {
            return OllamaLanguageModel::State::streamChat(weak, name, body, channel, std::move(token));
        });
        return channel;
    }

private:
    std::shared_ptr<OllamaLanguageModel::State> m_state;
    QString m_instructions;
    std::optional<TaskHandle<>> m_stream;
};

} // namespace

OllamaLanguageModel::OllamaLanguageModel(Options options)
{
    if (!options.clock)
        options.clock = &Clock::system();
    m_state = std::make_shared<State>(std::move(options));
}

OllamaLanguageModel::~OllamaLanguageModel() = default;

// Answers from what is known now, without waiting for the reading it may start. Until the first
// reading has ended, the server therefore counts as not running.
LanguageModelAvailability OllamaLanguageModel::availability() const
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    m_state->readListIfStale(m_state);
    const QString address = OllamaClient::shownAddress(m_state->options.baseURL);
    if (m_state->reach != State::Reach::reachable) {
        return LanguageModelAvailability::unavailable(
            Reason::notRunning,
            QStringLiteral("No Ollama answered at %1, so the first connected bot answers meanwhile.").arg(address));
    }
    if (m_state->model.isEmpty()) {
        const QString missing = m_state->named.isEmpty()
            ? QStringLiteral("Ollama at %1 has no chat model installed").arg(address)
            : QStringLiteral("Ollama at %1 does not have the model \u201C%2\u201D").arg(address, m_state->named);
        return LanguageModelAvailability::unavailable(
            Reason::notEnabled, missing + QStringLiteral(", so the first connected bot answers meanwhile."));
    }
    // An unloaded model with no request under way counts as available, so that a caller can make
    // the request that loads it.
    if (!m_state->loaded && m_state->outstanding > 0)
        return LanguageModelAvailability::unavailable(Reason::modelNotReady);
    return LanguageModelAvailability::available();
}

// Unlike availability(), asks for a reading however fresh the list is. The callback is queued
// first so that this reading wakes it.
void OllamaLanguageModel::refreshAvailability(std::function<void()> whenRead) const
{
    if (whenRead)
        m_state->waiters.append(std::move(whenRead));
    State::startListing(m_state);
}

QString OllamaLanguageModel::modelName() const
{
    return m_state->model;
}

std::unique_ptr<LanguageModelSession> OllamaLanguageModel::makeSession(const QString &instructions)
{
    if (!m_state->canGenerate())
        throw LanguageModelError();
    return std::make_unique<OllamaSession>(m_state, instructions);
}

// The session must live until the loop ends, as its destructor cancels the stream. Each snapshot
// replaces the one before, so the last is the result; a stream that ends without one gives an
// empty object.
QCoro::Task<QJsonObject> OllamaLanguageModel::respond(GuidedGenerationRequest request)
{
    const std::unique_ptr<LanguageModelSession> session = makeSession(request.instructions);
    const Channel<QJsonObject> stream
        = session->streamResponse(request.prompt, request.schema, request.includeSchemaInPrompt);
    QJsonObject content;
    while (std::optional<QJsonObject> snapshot = co_await stream.next())
        content = std::move(*snapshot);
    co_return content;
}

QList<OllamaLanguageModel::InstalledModel> OllamaLanguageModel::chatModels(const QJsonArray &models, const QString &named)
{
    QList<InstalledModel> found;
    for (const QJsonValue &value : models) {
        const QJsonObject model = value.toObject();
        const QString name = model.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        if (!named.isEmpty()) {
            // Ollama lists an untagged model under ":latest", so "foo" finds "foo:latest" but not
            // "foo:1b". The user's explicit choice skips the embedding and size checks below.
            if (name == named || name == named + QStringLiteral(":latest"))
                return {InstalledModel{name, model.value(QStringLiteral("size")).toInteger(0)}};
            continue;
        }
        if (isEmbeddingModel(model))
            continue;
        // A missing size becomes -1 and drops the model, since it could not be ranked by size.
        const qint64 size = model.value(QStringLiteral("size")).toInteger(-1);
        if (size >= 0)
            found.append(InstalledModel{name, size});
    }
    // Stable, so models of equal size keep the server's order. Sorting has to precede the cut: of
    // 40 models, the 32 smallest remain.
    std::stable_sort(found.begin(), found.end(),
                     [](const InstalledModel &a, const InstalledModel &b) { return a.size < b.size; });
    if (found.size() > chatModelLimit)
        found.resize(chatModelLimit);
    return found;
}

// Goes by the list alone; the measured speeds that choose() weighs play no part.
QString OllamaLanguageModel::pickModel(const QJsonArray &models, const QString &named)
{
    const QList<InstalledModel> found = chatModels(models, named);
    return found.isEmpty() ? QString() : found.constFirst().name;
}

// Each property becomes a required string. QJsonObject sorts its keys, so the schema's own order
// survives only in the `required` array.
QJsonObject OllamaLanguageModel::formatSchema(const GenerationSchema &schema)
{
    QJsonObject properties;
    QJsonArray required;
    for (const GenerationSchema::Property &property : schema.properties) {
        QJsonObject described{{QStringLiteral("type"), QStringLiteral("string")}};
        QString description = property.description;
        // The two texts are joined by a space when both are present: "A city" and "one word" give
        // "A city one word".
        if (!property.valueTypeDescription.isEmpty())
            description += (description.isEmpty() ? QString() : QStringLiteral(" ")) + property.valueTypeDescription;
        if (!description.isEmpty())
            described.insert(QStringLiteral("description"), description);
        if (!property.allowedValues.isEmpty())
            described.insert(QStringLiteral("enum"), QJsonArray::fromStringList(property.allowedValues));
        properties.insert(property.name, described);
        required.append(property.name);
    }
    QJsonObject format{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), required},
                       {QStringLiteral("additionalProperties"), false}};
    if (!schema.typeName.isEmpty())
        format.insert(QStringLiteral("title"), schema.typeName);
    if (!schema.typeDescription.isEmpty())
        format.insert(QStringLiteral("description"), schema.typeDescription);
    return format;
}

// Built from formatSchema(), so the schema in the prompt and the one in "format" cannot differ.
QString OllamaLanguageModel::schemaPromptText(const GenerationSchema &schema)
{
    return QStringLiteral("\n\nRespond with one JSON object that follows this JSON schema:\n")
        + QString::fromUtf8(QJsonDocument(formatSchema(schema)).toJson(QJsonDocument::Compact));
}

} // namespace nemba
