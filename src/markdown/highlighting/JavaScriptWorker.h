#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nemba {

// A script failed: it threw, or gave back something else than a text.
class JavaScriptError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One JavaScriptCore virtual machine with a bundled script evaluated in it.
// Used only on its worker's thread.
class JavaScriptEngine
{
public:
    // Calls the global function `function` with `text` (and `flag` when
    // given) and returns the text it gives back.
    [[nodiscard]] QString call(const char *function, const QString &text, std::optional<bool> flag = std::nullopt);
    // Frees what earlier calls left, now (a full collection).
    void collectGarbage();
    // Frees what recent calls left, now: a collection of the objects made
    // since the last one alone, which takes a few milliseconds.
    void collectYoungGarbage();
    // Tests: the objects alive after a full collection, when the library tells.
    [[nodiscard]] std::optional<qint64> liveObjectsForTesting();

private:
    friend class JavaScriptWorker;
    struct Context;
    explicit JavaScriptEngine(const QString &scriptResource);
    ~JavaScriptEngine();
    std::unique_ptr<Context> m_context;
};

// How much of its jobs' work a worker lets go by between collections.
// JavaScriptCore's collection timers run on a run loop the worker thread
// never turns, so without these the garbage of every job stays.
struct CollectionPace
{
    // A full collection once the jobs since the last one have run this long:
    // what a job leaves grows with its work (a highlight of a whole block
    // with every language leaves megabytes, one of a few new lines little),
    // and a full collection takes about 20 ms whatever the jobs left.
    std::chrono::milliseconds full{200};
    // Between them, a collection of the young objects once the jobs have run
    // this long: most of what a job leaves is young, and otherwise it holds
    // pages until the next full collection (a 100 KB reply's stream held
    // about 20 MiB more).
    std::chrono::milliseconds young{30};
};

// A thread of its own for one script: the virtual machine is made there on
// the first job (loading a bundle takes a while) and jobs run one at a time,
// in order. JavaScriptCore has no time limit, so callers bound their input.
// Once no job has come for kIdleCollection, what the jobs since the last full
// collection left goes in one.
class JavaScriptWorker
{
public:
    // `scriptResource` is a bundle among the compiled resources.
    explicit JavaScriptWorker(QString scriptResource, CollectionPace pace = {});
    ~JavaScriptWorker();
    JavaScriptWorker(const JavaScriptWorker &) = delete;
    JavaScriptWorker &operator=(const JavaScriptWorker &) = delete;

    // Runs `job` on the worker thread; resumes the caller on its own thread
    // when it ends, with its exception if it threw. A script that failed to
    // load fails every job.
    QCoro::Task<> run(std::function<void(JavaScriptEngine &)> job);

    // Registers the compiled bundles and theme sheets (once).
    static void initResources();

    static constexpr std::chrono::milliseconds kIdleCollection{1000};

    // Tests: run() waits for each job before it awaits it, so its caller
    // goes on at once, as when the worker finishes before the caller awaits.
    void setFinishesBeforeAwaitForTesting(bool finishes) { m_finishesBeforeAwait = finishes; }
    // Tests: how long the worker waits without jobs before its idle
    // collection, and how many it ran.
    void setIdleCollectionForTesting(std::chrono::milliseconds idle) { m_idleCollection = idle; }
    [[nodiscard]] int idleCollectionsForTesting() const { return m_idleCollections.load(); }

private:
    // On the worker thread: a full collection now, the work since counted from zero.
    void collectAll();
    // After a job, on the caller's thread: (re)starts the wait for the idle collection.
    void collectWhenIdle();

    QString m_scriptResource;
    CollectionPace m_pace;
    QThreadPool m_thread;
    // Touched only on the worker thread.
    JavaScriptEngine *m_engine = nullptr;
    std::optional<QString> m_loadError;
    std::chrono::steady_clock::duration m_workSinceCollection{};
    std::chrono::steady_clock::duration m_workSinceYoungCollection{};
    // On the thread of the first caller, made with its first job.
    std::unique_ptr<QTimer> m_idle;
    std::chrono::milliseconds m_idleCollection = kIdleCollection;
    std::atomic<int> m_idleCollections = 0;
    bool m_finishesBeforeAwait = false;
};

} // namespace nemba
