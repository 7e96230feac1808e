/*
 * Each property change goes through changed(), which checks the cache at once and queues one
 * rendering for the next event loop turn. The cache's revision signal and the end of the rendering
 * both lead back to check(), the one place where the presented state changes.
 */
#include "MarkdownPreparation.h"

#include "ChatMarkdownConfig.h"

#include <QCoro/QCoroTask>
#include <QTimer>

namespace nemba {

MarkdownPreparation::MarkdownPreparation(QObject *parent)
    : QObject(parent)
{
}

// An accent name that cannot be read falls back to the default accent.
ChatMarkdownPreparation MarkdownPreparation::preparation() const
{
    const AppAccent accent = accentFromRaw(m_accent).value_or(appearance::defaultAccent);
    return {m_id, m_contents, ChatMarkdown::renderConfig(accent, false, m_scale)};
}

void MarkdownPreparation::setPreparationId(const QString &id)
{
    if (id == m_id)
        return;
    m_id = id;
    changed();
}

void MarkdownPreparation::setContents(const QStringList &contents)
{
    if (contents == m_contents)
        return;
    m_contents = contents;
    changed();
}

void MarkdownPreparation::setAccent(const QString &accent)
{
    if (accent == m_accent)
        return;
    m_accent = accent;
    changed();
}

void MarkdownPreparation::setScale(double scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    changed();
}

void MarkdownPreparation::setCacheObject(QObject *cache)
{
    if (cache == m_cache)
        return;
    if (m_cache)
        disconnect(m_cache, nullptr, this, nullptr);
    // An object of another type becomes null here, which counts as having no cache.
    m_cache = qobject_cast<ChatMarkdownCache *>(cache);
    if (m_cache)
        connect(m_cache, &ChatMarkdownCache::revisionChanged, this, &MarkdownPreparation::check);
    changed();
}

void MarkdownPreparation::componentComplete()
{
    m_completed = true;
    changed();
}

void MarkdownPreparation::changed()
{
    Q_EMIT preparationChanged();
    if (!m_completed)
        return;
    // Texts already in the cache are presented right away, without waiting for the timer below.
    check();
    // Several properties set together start one preparation.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        // The cache is held by a QPointer and may have been destroyed or replaced since the timer
        // was started.
        if (!m_cache)
            return;
        // The renderings run to their end even when this preparation changes meanwhile.
        const ChatMarkdownPreparation preparation = this->preparation();
        QCoro::Task<> task = m_cache->prepare(preparation.contents, preparation.config);
        QCoro::connect(std::move(task), this, [this] { check(); });
    });
}

// Without a cache only an empty list of texts counts as ready.
bool MarkdownPreparation::allCached() const
{
    if (!m_cache)
        return m_contents.isEmpty();
    const ChatMarkdownPreparation preparation = this->preparation();
    for (const QString &content : preparation.contents) {
        if (!m_cache->document(content, preparation.config))
            return false;
    }
    return true;
}

void MarkdownPreparation::check()
{
    // Once "a" is presented it stays so while its contents grow, even if the new text is not
    // cached yet. A change to "b" needs all texts cached again, and only the last presented id is
    // remembered. An unset optional keeps an empty id from matching before anything was presented.
    const bool presented = m_presentedID == m_id || allCached();
    if (presented)
        m_presentedID = m_id;
    if (presented == m_presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged();
}

} // namespace nemba
