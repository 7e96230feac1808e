#include "JavaScriptWorker.h"

#include "foundation/AsyncResult.h"

#include <QFile>

#include <jsc/jsc.h>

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

struct ValueRef
{
    JSCValue *value;
    ~ValueRef()
    {
        if (value)
            g_object_unref(value);
    }
};

} // namespace

struct JavaScriptEngine::Context
{
    JSCContext *context = jsc_context_new();
    ~Context() { g_object_unref(context); }

    // The pending exception's message, cleared; empty when none.
    QString takeException() const
    {
        JSCException *exception = jsc_context_get_exception(context);
        if (!exception)
            return {};
        QString message = QString::fromUtf8(jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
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
    const QByteArray script = file.readAll();
    const QByteArray uri = scriptResource.toUtf8();
    ValueRef result{jsc_context_evaluate_with_source_uri(m_context->context, script.constData(), script.size(),
                                                         uri.constData(), 1)};
    if (const QString error = m_context->takeException(); !error.isEmpty())
        throw JavaScriptError(error.toStdString());
}

JavaScriptEngine::~JavaScriptEngine() = default;

QString JavaScriptEngine::call(const char *function, const QString &text, std::optional<bool> flag)
{
    ValueRef callee{jsc_context_get_value(m_context->context, function)};
    if (!jsc_value_is_function(callee.value))
        throw JavaScriptError(std::string("no function ") + function);
    const QByteArray argument = text.toUtf8();
    ValueRef result{flag ? jsc_value_function_call(callee.value, G_TYPE_STRING, argument.constData(), G_TYPE_BOOLEAN,
                                                   gboolean(*flag), G_TYPE_NONE)
                         : jsc_value_function_call(callee.value, G_TYPE_STRING, argument.constData(), G_TYPE_NONE)};
    if (const QString error = m_context->takeException(); !error.isEmpty())
        throw JavaScriptError(error.toStdString());
    if (!result.value || !jsc_value_is_string(result.value))
        throw JavaScriptError(std::string(function) + " gave no text");
    char *chars = jsc_value_to_string(result.value);
    QString value = QString::fromUtf8(chars);
    g_free(chars);
    return value;
}

JavaScriptWorker::JavaScriptWorker(QString scriptResource)
    : m_scriptResource(std::move(scriptResource))
{
    // One thread that stays: the virtual machine belongs to it.
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1);
}

JavaScriptWorker::~JavaScriptWorker()
{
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
            done.fail(std::current_exception());
        }
    });
    co_await done;
}

} // namespace nemba
