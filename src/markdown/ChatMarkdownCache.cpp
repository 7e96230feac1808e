/*
 * Keeps parsed Markdown documents next to a list of their keys in order of use. A text is first
 * expected from elsewhere or parsed by a task, then stored: prepare() starts or joins the task,
 * while supply() and withdraw() settle an expectation. Documents enter through store(), which
 * updates the order, drops the oldest beyond the limit and only then announces a new revision.
 * Nothing here is locked, so the maps rely on being used from one thread.
 */
#include "ChatMarkdownCache.h"

#include "MarkdownParser.h"

#include <QHashFunctions>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <vector>

namespace nemba {

// Mixes in the texts in their order, matching equality, which compares the lists in order too.
size_t qHash(const ChatMarkdownPreparation &preparation, size_t seed)
{
    size_t hash = qHashMulti(seed, preparation.id, preparation.contents.size());
    for (const QString &content : preparation.contents)
        hash = qHashMulti(hash, content);
    return qHash(preparation.config, hash);
}

// The hash reads `this->content` because the parameter of the same name has been moved from by
// then. This relies on `content` being declared before `contentHash`.
ChatMarkdownCache::Key::Key(QString content, MarkdownRenderConfig config)
    : content(std::move(content))
    , config(std::move(config))
    , contentHash(qHash(this->content))
{
}

ChatMarkdownCache::Key::Key(QString content, MarkdownRenderConfig config, size_t contentHash)
    : content(std::move(content))
    , config(std::move(config))
    , contentHash(contentHash)
{
}

bool ChatMarkdownCache::Key::shares(const QString &text) const
{
    // Two live strings of their own at one address are one shared buffer,
    // which nobody can change while both hold it. Raw data could change.
    return content.constData() == text.constData() && content.size() == text.size()
        && content.data_ptr().isMutable() && text.data_ptr().isMutable();
}

size_t qHash(const ChatMarkdownCache::Key &key, size_t seed)
{
    // Uses the stored hash, so a table lookup does not read through the text again.
    return qHash(key.config, qHashMulti(seed, key.contentHash));
}

ChatMarkdownCache::ChatMarkdownCache(QObject *parent)
    : QObject(parent)
{
}

ChatMarkdownCache::~ChatMarkdownCache()
{
    // Nothing waits for good on a document that will not come.
    for (const auto &expected : std::as_const(m_expected))
        expected.resolve(std::nullopt);
}

std::optional<RenderableDocument> ChatMarkdownCache::document(const QString &content,
                                                              const MarkdownRenderConfig &config) const
{
    const auto it = m_documents.constFind(keyFor(content, config));
    if (it == m_documents.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<> ChatMarkdownCache::prepare(QStringList contents, MarkdownRenderConfig config)
{
    QSet<Key> seen;
    std::vector<std::pair<Key, TaskHandle<RenderableDocument>>> waits;
    // For the texts A, B, A with A cached, A moves to the end of the use order, B gets a wait, and
    // the second A is skipped. A text whose task is already running is joined without raising the
    // render count.
    for (const QString &content : std::as_const(contents)) {
        Key key = keyFor(content, config);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        if (m_documents.contains(key)) {
            touch(key);
            continue;
        }
        auto task = m_tasks.constFind(key);
        // The task takes its own copy of the expected result, because supply() and withdraw()
        // erase the map entry. Entering it in the task map before any wait lets a second prepare()
        // join it.
        if (task == m_tasks.constEnd() && m_expected.contains(key)) {
            // Waits for the document expected, or parses once it is withdrawn.
            task = m_tasks.insert(key, startTask([expected = m_expected.value(key), content, config,
                                                  self = QPointer(this)](CancellationToken) -> QCoro::Task<RenderableDocument> {
                                      std::optional<RenderableDocument> supplied = co_await expected;
                                      if (supplied)
                                          co_return std::move(*supplied);
                                      // The empty document only ends the task; prepare() finds the
                                      // cache gone as well and does not store it.
                                      if (!self)
                                          co_return RenderableDocument();
                                      ++self->m_renderCount;
                                      co_return co_await MarkdownParserImpl().parse(content, config);
                                  }));
        } else if (task == m_tasks.constEnd()) {
            ++m_renderCount;
            task = m_tasks.insert(key, startTask([content, config](CancellationToken) {
                                      return MarkdownParserImpl().parse(content, config);
                                  }));
        }
        waits.emplace_back(key, *task);
    }
    // The cache may be destroyed during any of the waits below, so it is checked after each one
    // before a member is touched.
    QPointer<ChatMarkdownCache> self(this);
    for (auto &[key, task] : waits) {
        RenderableDocument document = co_await task.result();
        if (!self)
            co_return;
        m_tasks.remove(key);
        // Callers sharing a task all arrive here, and supply() may have stored the document
        // meanwhile. Storing again would raise the revision for nothing.
        if (m_documents.contains(key))
            continue;
        store(key, std::move(document));
    }
}

// Looks for the same buffer by address and length, not by comparing texts. The key found may have
// another configuration, since the hash covers the text alone; a text shown under two
// configurations can thus be hashed once.
ChatMarkdownCache::Key ChatMarkdownCache::keyFor(const QString &content, const MarkdownRenderConfig &config) const
{
    const auto sharing = [&](const Key &key) { return key.shares(content); };
    const Key *found = nullptr;
    if (const auto recent = std::find_if(m_recentKeys.cbegin(), m_recentKeys.cend(), sharing);
        recent != m_recentKeys.cend()) {
        found = &*recent;
    } else if (const auto task = std::find_if(m_tasks.keyBegin(), m_tasks.keyEnd(), sharing);
               task != m_tasks.keyEnd()) {
        found = &*task;
    } else if (const auto expected = std::find_if(m_expected.keyBegin(), m_expected.keyEnd(), sharing);
               expected != m_expected.keyEnd()) {
        found = &*expected;
    }
    return found ? Key{content, config, found->contentHash} : Key{content, config};
}

void ChatMarkdownCache::expect(const Key &key)
{
    // A document stored or on its way needs no expectation.
    if (!m_documents.contains(key) && !m_tasks.contains(key))
        m_expected.insert(key, {});
}

void ChatMarkdownCache::supply(const Key &key, const RenderableDocument &document)
{
    if (const auto expected = m_expected.constFind(key); expected != m_expected.constEnd()) {
        expected->resolve(document);
        m_expected.erase(expected);
    }
    // A waiting prepare() makes the same check, so whichever of the two stores first, the other
    // leaves the document alone.
    if (!m_documents.contains(key))
        store(key, document);
}

void ChatMarkdownCache::withdraw(const Key &key)
{
    if (const auto expected = m_expected.constFind(key); expected != m_expected.constEnd()) {
        expected->resolve(std::nullopt);
        m_expected.erase(expected);
    }
}

void ChatMarkdownCache::store(const Key &key, RenderableDocument document)
{
    m_documents.insert(key, std::move(document));
    // Comes before trim(), so that the new key is the last in line to be dropped.
    touch(key);
    trim();
    ++m_revision;
    Q_EMIT revisionChanged();
}

void ChatMarkdownCache::touch(const Key &key)
{
    // Removing the key first keeps it in the list once. A duplicate would count twice towards the
    // limit, and trim() could drop a document still listed as recent.
    m_recentKeys.removeAll(key);
    m_recentKeys.append(key);
}

void ChatMarkdownCache::trim()
{
    // With 33 keys the first, least recently used, goes together with its document, leaving 32.
    while (m_recentKeys.size() > kLimit)
        m_documents.remove(m_recentKeys.takeFirst());
}

} // namespace nemba
