#include "JavaScriptWorker.h"

#include "foundation/async/AsyncResult.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <dlfcn.h>
#include <pthread.h>

#include <array>

// Made by rcc from the bundles and theme sheets.
int qInitResources_markdownjs();

namespace nemba {

void JavaScriptWorker::initResources()
{
    // The bundles are compiled into this static library; nothing else names them.
    static const bool done = [] {
        ::qInitResources_markdownjs();
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// JavaScriptCore's C interface, as the library exports it. Only opaque
// handles cross it; strings are UTF-16 like QString's.
using JSContextRef = const struct OpaqueJSContext *;
using JSGlobalContextRef = struct OpaqueJSContext *;
using JSStringRef = struct OpaqueJSString *;
using JSClassRef = struct OpaqueJSClass *;
using JSValueRef = const struct OpaqueJSValue *;
using JSObjectRef = struct OpaqueJSValue *;
using JSChar = char16_t;

// JavaScriptCore is opened by the first engine, on its worker thread, not
// with the program: loading its 30 MB at start-up held up every first window.
struct JavaScriptCore
{
    JSGlobalContextRef (*globalContextCreate)(JSClassRef) = nullptr;
    void (*globalContextRelease)(JSGlobalContextRef) = nullptr;
    JSValueRef (*evaluateScript)(JSContextRef, JSStringRef, JSObjectRef, JSStringRef, int, JSValueRef *) = nullptr;
    JSObjectRef (*contextGetGlobalObject)(JSContextRef) = nullptr;
    JSValueRef (*objectGetProperty)(JSContextRef, JSObjectRef, JSStringRef, JSValueRef *) = nullptr;
    bool (*valueIsObject)(JSContextRef, JSValueRef) = nullptr;
    bool (*objectIsFunction)(JSContextRef, JSObjectRef) = nullptr;
    JSValueRef (*objectCallAsFunction)(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                       JSValueRef *) = nullptr;
    bool (*valueIsString)(JSContextRef, JSValueRef) = nullptr;
    JSStringRef (*valueToStringCopy)(JSContextRef, JSValueRef, JSValueRef *) = nullptr;
    JSValueRef (*valueMakeString)(JSContextRef, JSStringRef) = nullptr;
    JSValueRef (*valueMakeBoolean)(JSContextRef, bool) = nullptr;
    JSStringRef (*stringCreateWithCharacters)(const JSChar *, size_t) = nullptr;
    JSStringRef (*stringCreateWithUTF8CString)(const char *) = nullptr;
    void (*stringRelease)(JSStringRef) = nullptr;
    size_t (*stringGetLength)(JSStringRef) = nullptr;
    const JSChar *(*stringGetCharactersPtr)(JSStringRef) = nullptr;
    // A full collection, and one of the young objects alone, now. Optional:
    // without them garbage waits for the collections that allocation sets off.
    void (*collectGarbage)(JSContextRef) = nullptr;
    void (*collectYoungGarbage)(JSContextRef) = nullptr;
    // The heap's figures, for tests; optional too.
    JSObjectRef (*memoryUsageStatistics)(JSContextRef) = nullptr;
    double (*valueToNumber)(JSContextRef, JSValueRef, JSValueRef *) = nullptr;
    // Why the library is not usable; empty when it is.
    std::string error;
};

const JavaScriptCore &javaScriptCore()
{
    static const JavaScriptCore library = [] {
        JavaScriptCore core;
        void *handle = dlopen(NEMBA_JAVASCRIPTCORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *reason = dlerror();
            core.error = std::string("JavaScriptCore could not be loaded: ") + (reason ? reason : "unknown error");
            return core;
        }
        auto resolve = [&core, handle](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            // Appended, not added: GCC 12 misreads the bounds of std::string's
            // operator+ here (-Warray-bounds).
            if (!function && core.error.empty())
                core.error.append("JavaScriptCore lacks ").append(name);
        };
        resolve(core.globalContextCreate, "JSGlobalContextCreate");
        resolve(core.globalContextRelease, "JSGlobalContextRelease");
        resolve(core.evaluateScript, "JSEvaluateScript");
        resolve(core.contextGetGlobalObject, "JSContextGetGlobalObject");
        resolve(core.objectGetProperty, "JSObjectGetProperty");
        resolve(core.valueIsObject, "JSValueIsObject");
        resolve(core.objectIsFunction, "JSObjectIsFunction");
        resolve(core.objectCallAsFunction, "JSObjectCallAsFunction");
        resolve(core.valueIsString, "JSValueIsString");
        resolve(core.valueToStringCopy, "JSValueToStringCopy");
        resolve(core.valueMakeString, "JSValueMakeString");
        resolve(core.valueMakeBoolean, "JSValueMakeBoolean");
        resolve(core.stringCreateWithCharacters, "JSStringCreateWithCharacters");
        resolve(core.stringCreateWithUTF8CString, "JSStringCreateWithUTF8CString");
        resolve(core.stringRelease, "JSStringRelease");
        resolve(core.stringGetLength, "JSStringGetLength");
        resolve(core.stringGetCharactersPtr, "JSStringGetCharactersPtr");
        core.collectGarbage =
            reinterpret_cast<void (*)(JSContextRef)>(dlsym(handle, "JSSynchronousGarbageCollectForDebugging"));
        core.collectYoungGarbage =
            reinterpret_cast<void (*)(JSContextRef)>(dlsym(handle, "JSSynchronousEdenCollectForDebugging"));
        core.memoryUsageStatistics =
            reinterpret_cast<JSObjectRef (*)(JSContextRef)>(dlsym(handle, "JSGetMemoryUsageStatistics"));
        core.valueToNumber =
            reinterpret_cast<double (*)(JSContextRef, JSValueRef, JSValueRef *)>(dlsym(handle, "JSValueToNumber"));
        // Before the first context: the scripts' machine code is compiled on
        // the worker that runs them, not on compiler threads of the library's
        // own, which woke mid-frame during a stream of formulas and took the
        // UI thread's CPU. The top tier, whose compiles take longest, is left
        // out too. The jobs run somewhat slower for it, but on the worker.
        // So is the optimising tier: its code, made and thrown away again as
        // the scripts' hot paths changed, held megabytes of executable memory
        // that came and went through a long run, and what it had allocated in
        // the library's own heaps stayed with the process.
        using SetOption = int (*)(const char *, int);
        if (const auto setOption = reinterpret_cast<SetOption>(dlsym(handle, "jsc_options_set_boolean"))) {
            setOption("useConcurrentJIT", 0);
            setOption("useFTLJIT", 0);
            setOption("useDFGJIT", 0);
        }
        // The collector marks on its own thread, without helper threads (one
        // per core, up to eight): the highlighter's heap is a few megabytes,
        // and each helper that allocates gets a heap of the allocator's own,
        // whose free pages stay with the process.
        using SetUnsignedOption = int (*)(const char *, unsigned);
        if (const auto setOption = reinterpret_cast<SetUnsignedOption>(dlsym(handle, "jsc_options_set_uint")))
            setOption("numberOfGCMarkers", 1);
        // The handle stays open for the rest of the run.
        return core;
    }();
    return library;
}

const JavaScriptCore &loadedJavaScriptCore()
{
    const JavaScriptCore &core = javaScriptCore();
    if (!core.error.empty())
        throw JavaScriptError(core.error);
    return core;
}

// A string handle, released when it goes.
class ScriptString
{
public:
    ScriptString(const JavaScriptCore &jsc, JSStringRef string)
        : m_jsc(jsc)
        , m_string(string)
    {
    }
    ScriptString(const JavaScriptCore &jsc, const QString &text)
        : ScriptString(jsc, jsc.stringCreateWithCharacters(reinterpret_cast<const JSChar *>(text.utf16()),
                                                           size_t(text.size())))
    {
    }
    ScriptString(const JavaScriptCore &jsc, const char *text)
        : ScriptString(jsc, jsc.stringCreateWithUTF8CString(text))
    {
    }
    ~ScriptString()
    {
        if (m_string)
            m_jsc.stringRelease(m_string);
    }
    ScriptString(const ScriptString &) = delete;
    ScriptString &operator=(const ScriptString &) = delete;

    [[nodiscard]] JSStringRef get() const { return m_string; }
    [[nodiscard]] QString toQString() const
    {
        if (!m_string)
            return {};
        return QString(reinterpret_cast<const QChar *>(m_jsc.stringGetCharactersPtr(m_string)),
                       qsizetype(m_jsc.stringGetLength(m_string)));
    }

private:
    const JavaScriptCore &m_jsc;
    JSStringRef m_string;
};

} // namespace

struct JavaScriptEngine::Context
{
    const JavaScriptCore &jsc = loadedJavaScriptCore();
    JSGlobalContextRef context = jsc.globalContextCreate(nullptr);
    ~Context() { jsc.globalContextRelease(context); }

    // A thrown value's text ("Error: …"), or a stand-in when it has none.
    QString describe(JSValueRef exception) const
    {
        const ScriptString text(jsc, jsc.valueToStringCopy(context, exception, nullptr));
        const QString message = text.toQString();
        return message.isEmpty() ? QStringLiteral("exception") : message;
    }
};

JavaScriptEngine::JavaScriptEngine(const QString &scriptResource)
    : m_context(std::make_unique<Context>())
{
    JavaScriptWorker::initResources();
    QFile file(scriptResource);
    if (!file.open(QIODevice::ReadOnly))
        throw JavaScriptError("script not found: " + scriptResource.toStdString());
    const JavaScriptCore &jsc = m_context->jsc;
    const ScriptString script(jsc, QString::fromUtf8(file.readAll()));
    const ScriptString uri(jsc, scriptResource);
    JSValueRef exception = nullptr;
    jsc.evaluateScript(m_context->context, script.get(), nullptr, uri.get(), 1, &exception);
    if (exception)
        throw JavaScriptError(m_context->describe(exception).toStdString());
}

JavaScriptEngine::~JavaScriptEngine() = default;

QString JavaScriptEngine::call(const char *function, const QString &text, std::optional<bool> flag)
{
    const JavaScriptCore &jsc = m_context->jsc;
    JSGlobalContextRef context = m_context->context;
    const ScriptString name(jsc, function);
    JSValueRef exception = nullptr;
    JSValueRef callee = jsc.objectGetProperty(context, jsc.contextGetGlobalObject(context), name.get(), &exception);
    if (exception || !callee || !jsc.valueIsObject(context, callee)
        || !jsc.objectIsFunction(context, const_cast<JSObjectRef>(callee)))
        throw JavaScriptError(std::string("no function ") + function);
    const ScriptString argument(jsc, text);
    const std::array<JSValueRef, 2> arguments{jsc.valueMakeString(context, argument.get()),
                                              flag ? jsc.valueMakeBoolean(context, *flag) : nullptr};
    JSValueRef result = jsc.objectCallAsFunction(context, const_cast<JSObjectRef>(callee), nullptr, flag ? 2 : 1,
                                                 arguments.data(), &exception);
    if (exception)
        throw JavaScriptError(m_context->describe(exception).toStdString());
    if (!result || !jsc.valueIsString(context, result))
        throw JavaScriptError(std::string(function) + " gave no text");
    return ScriptString(jsc, jsc.valueToStringCopy(context, result, nullptr)).toQString();
}

void JavaScriptEngine::collectGarbage()
{
    if (m_context->jsc.collectGarbage)
        m_context->jsc.collectGarbage(m_context->context);
}

void JavaScriptEngine::collectYoungGarbage()
{
    if (m_context->jsc.collectYoungGarbage)
        m_context->jsc.collectYoungGarbage(m_context->context);
}

std::optional<qint64> JavaScriptEngine::liveObjectsForTesting()
{
    const JavaScriptCore &jsc = m_context->jsc;
    if (!jsc.collectGarbage || !jsc.memoryUsageStatistics || !jsc.valueToNumber)
        return std::nullopt;
    jsc.collectGarbage(m_context->context);
    const JSObjectRef statistics = jsc.memoryUsageStatistics(m_context->context);
    const ScriptString name(jsc, "objectCount");
    JSValueRef exception = nullptr;
    const JSValueRef count = jsc.objectGetProperty(m_context->context, statistics, name.get(), &exception);
    if (exception || !count)
        return std::nullopt;
    return qint64(jsc.valueToNumber(m_context->context, count, nullptr));
}

JavaScriptWorker::JavaScriptWorker(QString scriptResource, CollectionPace pace)
    : m_scriptResource(std::move(scriptResource))
    , m_pace(pace)
{
    // One thread that stays: the virtual machine belongs to it.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

JavaScriptWorker::~JavaScriptWorker()
{
    m_idle.reset();
    m_thread.start([this] {
        delete m_engine;
        m_engine = nullptr;
    });
    m_thread.waitForDone();
}

QCoro::Task<> JavaScriptWorker::run(std::function<void(JavaScriptEngine &)> job)
{
    AsyncResult<> done;
    m_thread.start([this, done, job = std::move(job)]() mutable {
        try {
            if (!m_engine && !m_loadError) {
                // Named after its script ("typesetter"), so that perf and /proc tell it from other pools' threads.
                const QByteArray name = QFileInfo(m_scriptResource).baseName().toUtf8().left(15);
                pthread_setname_np(pthread_self(), name.constData());
                try {
                    m_engine = new JavaScriptEngine(m_scriptResource);
                } catch (const JavaScriptError &error) {
                    m_loadError = QString::fromStdString(error.what());
                }
            }
            if (m_loadError)
                throw JavaScriptError(m_loadError->toStdString());
            const auto started = std::chrono::steady_clock::now();
            job(*m_engine);
            const auto worked = std::chrono::steady_clock::now() - started;
            m_workSinceCollection += worked;
            m_workSinceYoungCollection += worked;
            if (m_workSinceCollection >= m_pace.full) {
                collectAll();
            } else if (m_workSinceYoungCollection >= m_pace.young) {
                m_workSinceYoungCollection = {};
                m_engine->collectYoungGarbage();
            }
            done.resolve();
        } catch (...) {
            done.fail(std::current_exception());
        }
    });
    if (m_finishesBeforeAwait)
        m_thread.waitForDone();
    std::exception_ptr failure;
    try {
        co_await done;
    } catch (...) {
        failure = std::current_exception();
    }
    collectWhenIdle();
    if (failure)
        std::rethrow_exception(failure);
}

void JavaScriptWorker::collectAll()
{
    m_workSinceCollection = {};
    m_workSinceYoungCollection = {};
    m_engine->collectGarbage();
}

void JavaScriptWorker::collectWhenIdle()
{
    if (!m_idle) {
        m_idle = std::make_unique<QTimer>();
        m_idle->setSingleShot(true);
        QObject::connect(m_idle.get(), &QTimer::timeout, m_idle.get(), [this] {
            m_thread.start([this] {
                if (!m_engine || m_workSinceCollection == std::chrono::steady_clock::duration::zero())
                    return;
                collectAll();
                ++m_idleCollections;
            });
        });
    }
    // A caller on another thread leaves the wait to the first one's jobs.
    if (m_idle->thread() == QThread::currentThread())
        m_idle->start(m_idleCollection);
}

} // namespace nemba
