/*
 * Runs script functions on one dedicated thread and hands failures back to the awaiting coroutine.
 * Jobs queue on a pool of a single thread; the first one creates the engine, which opens
 * JavaScriptCore, evaluates the script and keeps its context for the jobs that follow. A call
 * sends text in as UTF-8 and copies the returned string out. The engine is created, used and
 * deleted on that same thread.
 */
#include "JavaScriptWorker.h"

#include "foundation/AsyncResult.h"

#include <QFile>

#include <jsc/jsc.h>

#include <dlfcn.h>

// Made by rcc from the bundles and theme sheets.
int qInitResources_markdownjs();

namespace nemba {

// The static local makes the registration happen once per process, even when several workers get
// here at the same time.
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

// JavaScriptCore is opened by the first engine, on its worker thread, not
// with the program: loading its 30 MB at start-up held up every first window.
// The two GLib calls come through it too, so the program links no GLib
// object library of its own.
struct JavaScriptCore
{
    // decltype takes only the function's type from the header and does not evaluate the operand,
    // so these members create no link-time reference to the library.
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_free) freeMemory = nullptr;
    decltype(&jsc_context_new) contextNew = nullptr;
    decltype(&jsc_context_get_exception) contextGetException = nullptr;
    decltype(&jsc_exception_get_message) exceptionGetMessage = nullptr;
    decltype(&jsc_context_clear_exception) contextClearException = nullptr;
    decltype(&jsc_context_evaluate_with_source_uri) contextEvaluateWithSourceURI = nullptr;
    decltype(&jsc_context_get_value) contextGetValue = nullptr;
    decltype(&jsc_value_is_function) valueIsFunction = nullptr;
    decltype(&jsc_value_function_call) valueFunctionCall = nullptr;
    decltype(&jsc_value_is_string) valueIsString = nullptr;
    decltype(&jsc_value_to_string) valueToString = nullptr;
    // Why the library is not usable; empty when it is.
    std::string error;
};

// The library is opened once per process, and a failure is remembered too: later callers get the
// same error without another attempt.
const JavaScriptCore &javaScriptCore()
{
    static const JavaScriptCore library = [] {
        JavaScriptCore core;
        // RTLD_NOW binds the library's symbols here, so an unresolved one fails the load and not
        // some later call. RTLD_LOCAL keeps its symbols out of the lookup for other libraries.
        void *handle = dlopen(NEMBA_JAVASCRIPTCORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *reason = dlerror();
            core.error = std::string("JavaScriptCore could not be loaded: ") + (reason ? reason : "unknown error");
            return core;
        }
        // Keeps the first missing name as the error and goes on. A table with a null pointer
        // therefore always has an error set, which loadedJavaScriptCore() checks before handing it
        // out.
        auto resolve = [&core, handle](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function && core.error.empty())
                core.error = std::string("JavaScriptCore lacks ") + name;
        };
        resolve(core.objectUnref, "g_object_unref");
        resolve(core.freeMemory, "g_free");
        resolve(core.contextNew, "jsc_context_new");
        resolve(core.contextGetException, "jsc_context_get_exception");
        resolve(core.exceptionGetMessage, "jsc_exception_get_message");
        resolve(core.contextClearException, "jsc_context_clear_exception");
        resolve(core.contextEvaluateWithSourceURI, "jsc_context_evaluate_with_source_uri");
        resolve(core.contextGetValue, "jsc_context_get_value");
        resolve(core.valueIsFunction, "jsc_value_is_function");
        resolve(core.valueFunctionCall, "jsc_value_function_call");
        resolve(core.valueIsString, "jsc_value_is_string");
        resolve(core.valueToString, "jsc_value_to_string");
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

// Owns one reference and releases it at the end of the scope, also when an exception is thrown;
// null is allowed. It uses javaScriptCore() because the throwing variant has no place in a
// destructor.
struct ValueRef
{
    JSCValue *value;
    ~ValueRef()
    {
        if (value)
            javaScriptCore().objectUnref(value);
    }
};

} // namespace

struct JavaScriptEngine::Context
{
    // Declared before `context`, whose initialiser uses it. If loading throws here, no context
    // exists and the destructor does not run.
    const JavaScriptCore &jsc = loadedJavaScriptCore();
    JSCContext *context = jsc.contextNew();
    ~Context() { jsc.objectUnref(context); }

    // The pending exception's message, cleared; empty when none.
    QString takeException() const
    {
        JSCException *exception = jsc.contextGetException(context);
        if (!exception)
            return {};
        // Copied before the exception is cleared, because the text belongs to the exception
        // object.
        QString message = QString::fromUtf8(jsc.exceptionGetMessage(exception));
        jsc.contextClearException(context);
        return message.isEmpty() ? QStringLiteral("exception") : message;
    }
};

JavaScriptEngine::JavaScriptEngine(const QString &scriptResource)
    : m_context(std::make_unique<Context>())
{
    // Must come before the file is opened, as a script compiled into the program cannot be found
    // until its resources are registered.
    JavaScriptWorker::initResources();
    QFile file(scriptResource);
    if (!file.open(QIODevice::ReadOnly))
        throw JavaScriptError("script not found: " + scriptResource.toStdString());
    const QByteArray script = file.readAll();
    const QByteArray uri = scriptResource.toUtf8();
    // The value of the script is not used, but it is still a reference that has to be released.
    ValueRef result{m_context->jsc.contextEvaluateWithSourceURI(m_context->context, script.constData(), script.size(),
                                                         uri.constData(), 1)};
    if (const QString error = m_context->takeException(); !error.isEmpty())
        throw JavaScriptError(error.toStdString());
}

JavaScriptEngine::~JavaScriptEngine() = default;

QString JavaScriptEngine::call(const char *function, const QString &text, std::optional<bool> flag)
{
    const JavaScriptCore &jsc = m_context->jsc;
    ValueRef callee{jsc.contextGetValue(m_context->context, function)};
    // A name the script does not define gives an undefined value, not null, so the test is for a
    // function.
    if (!jsc.valueIsFunction(callee.value))
        throw JavaScriptError(std::string("no function ") + function);
    // Kept in a variable because the call receives only a pointer into it.
    const QByteArray argument = text.toUtf8();
    // G_TYPE_NONE ends the variable argument list. Without a flag the function gets one argument,
    // which a script can tell apart from a flag of false.
    ValueRef result{flag ? jsc.valueFunctionCall(callee.value, G_TYPE_STRING, argument.constData(), G_TYPE_BOOLEAN,
                                                 gboolean(*flag), G_TYPE_NONE)
                         : jsc.valueFunctionCall(callee.value, G_TYPE_STRING, argument.constData(), G_TYPE_NONE)};
    // Checked before the result, so that the script's own message is reported and not just that no
    // text came back.
    if (const QString error = m_context->takeException(); !error.isEmpty())
        throw JavaScriptError(error.toStdString());
    if (!result.value || !jsc.valueIsString(result.value))
        throw JavaScriptError(std::string(function) + " gave no text");
    char *chars = jsc.valueToString(result.value);
    QString value = QString::fromUtf8(chars);
    // The characters belong to this caller and were allocated by GLib, so its own free function
    // releases them once they are copied.
    jsc.freeMemory(chars);
    return value;
}

JavaScriptWorker::JavaScriptWorker(QString scriptResource)
    : m_scriptResource(std::move(scriptResource))
{
    // One thread that stays: the virtual machine belongs to it.
    m_thread.setMaxThreadCount(1);
    // A negative timeout keeps the idle thread from expiring.
    m_thread.setExpiryTimeout(-1);
}

JavaScriptWorker::~JavaScriptWorker()
{
    // Queued behind the jobs already waiting, so they finish first and the engine is deleted on
    // the thread that used it. Waiting for the pool keeps `this` valid for all of them.
    m_thread.start([this] {
        delete m_engine;
        m_engine = nullptr;
    });
    m_thread.waitForDone();
}

QCoro::Task<> JavaScriptWorker::run(std::function<void(JavaScriptEngine &)> job)
{
    // The job holds a copy that shares its state with this one, so resolving it there wakes the
    // wait below.
    AsyncResult<> done;
    m_thread.start([this, done, job = std::move(job)]() mutable {
        try {
            // A script that failed to load with a JavaScriptError is not tried again: the message
            // is kept and each later job fails with it. An exception from a job itself leaves the
            // engine in place for the next one.
            if (!m_engine && !m_loadError) {
                try {
                    m_engine = new JavaScriptEngine(m_scriptResource);
                } catch (const JavaScriptError &error) {
                    m_loadError = QString::fromStdString(error.what());
                }
            }
            if (m_loadError)
                throw JavaScriptError(m_loadError->toStdString());
            job(*m_engine);
            done.resolve();
        } catch (...) {
            // Catches everything, since an exception must not leave the pool's thread; it is
            // rethrown to whoever awaits run().
            done.fail(std::current_exception());
        }
    });
    co_await done;
}

} // namespace nemba
