#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QThreadPool>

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

// A thread of its own for one script: the virtual machine is made there on
// the first job (loading a bundle takes a while) and jobs run one at a time,
// in order. JavaScriptCore has no time limit, so callers bound their input.
class JavaScriptWorker
{
public:
    // `scriptResource` is a bundle among the compiled resources.
    explicit JavaScriptWorker(QString scriptResource);
    ~JavaScriptWorker();
    JavaScriptWorker(const JavaScriptWorker &) = delete;
    JavaScriptWorker &operator=(const JavaScriptWorker &) = delete;

    // Runs `job` on the worker thread; resumes the caller on its own thread
    // when it ends, with its exception if it threw. A script that failed to
    // load fails every job.
    QCoro::Task<> run(std::function<void(JavaScriptEngine &)> job);

    // Registers the compiled bundles and theme sheets (once).
    static void initResources();

    // Tests: run() waits for each job before it awaits it, so its caller
    // goes on at once, as when the worker finishes before the caller awaits.
    void setFinishesBeforeAwaitForTesting(bool finishes) { m_finishesBeforeAwait = finishes; }

private:
    QString m_scriptResource;
    QThreadPool m_thread;
    // Touched only on the worker thread.
    JavaScriptEngine *m_engine = nullptr;
    std::optional<QString> m_loadError;
    // A collection once the jobs since the last one have run this long: what
    // a job leaves grows with its work (a highlight of a whole block with
    // every language leaves megabytes, one of a few new lines little), and a
    // full collection takes about 20 ms whatever the jobs left.
    static constexpr std::chrono::milliseconds kWorkPerCollection{200};
    // Between them, a collection of the young objects once the jobs have run
    // this long: most of what a job leaves is young, and otherwise it holds
    // pages until the next full collection (a 100 KB reply's stream held
    // about 20 MiB more).
    static constexpr std::chrono::milliseconds kWorkPerYoungCollection{30};
    std::chrono::steady_clock::duration m_workSinceCollection{};
    std::chrono::steady_clock::duration m_workSinceYoungCollection{};
    bool m_finishesBeforeAwait = false;
};

} // namespace nemba
