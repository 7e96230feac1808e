#pragma once

#include "MarkdownRenderConfig.h"
#include "RenderableDocument.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>

namespace nemba {

// A named set of texts to render ahead of time with one configuration.
struct ChatMarkdownPreparation
{
    QString id;
    QStringList contents;
    MarkdownRenderConfig config;

    friend bool operator==(const ChatMarkdownPreparation &, const ChatMarkdownPreparation &) = default;
};

[[nodiscard]] size_t qHash(const ChatMarkdownPreparation &preparation, size_t seed = 0);

// Documents of finished chat text rendered ahead of time on the worker pool,
// keyed by text and configuration, the 32 most recently used kept. Used on
// the main thread only; views watch `revision` to learn of new documents.
// The application makes one and hands it to the views.
class ChatMarkdownCache : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // A text and its configuration. The text's hash is taken once: a long
    // reply's is megabytes, looked up several times a preparation.
    struct Key
    {
        Key(QString content, MarkdownRenderConfig config);
        // `contentHash` is the hash of `content`, taken before.
        Key(QString content, MarkdownRenderConfig config, size_t contentHash);

        // Whether `text` is this key's very string (shared, not only equal).
        [[nodiscard]] bool shares(const QString &text) const;

        QString content;
        MarkdownRenderConfig config;
        size_t contentHash = 0;

        friend bool operator==(const Key &a, const Key &b)
        {
            return a.contentHash == b.contentHash && a.config == b.config
                && (a.shares(b.content) || a.content == b.content);
        }
    };

    static constexpr int kLimit = 32;

    explicit ChatMarkdownCache(QObject *parent = nullptr);
    ~ChatMarkdownCache() override;

    [[nodiscard]] int revision() const { return m_revision; }
    // The key of `content`, its hash taken from a key held here that shares
    // the very same string, if any: each layer of a reply's end looks the
    // same long text up, and hashing it costs milliseconds.
    [[nodiscard]] Key keyFor(const QString &content, const MarkdownRenderConfig &config) const;
    // A lookup only: starts nothing and does not count as a use.
    [[nodiscard]] std::optional<RenderableDocument> document(const QString &content,
                                                             const MarkdownRenderConfig &config) const;
    // Renders every text not cached yet, side by side, and returns once all
    // are stored. Renderings in flight are shared between callers.
    QCoro::Task<> prepare(QStringList contents, MarkdownRenderConfig config);

    // The document of `content` under `config` comes from elsewhere (a
    // streamed reply's parse of its finished text): prepare() waits for it
    // rather than parsing the text again, until it is supplied, or
    // withdrawn (prepare() then parses the text itself).
    void expect(const Key &key);
    // Stores the document of a text, expected or not: shared with whoever
    // made it, it costs no memory of its own.
    void supply(const Key &key, const RenderableDocument &document);
    void withdraw(const Key &key);
    [[nodiscard]] bool expects(const Key &key) const { return m_expected.contains(key); }

    [[nodiscard]] const QList<Key> &recentKeys() const { return m_recentKeys; }
    [[nodiscard]] int renderCount() const { return m_renderCount; }

Q_SIGNALS:
    void revisionChanged();

private:
    void touch(const Key &key);
    void trim();
    void store(const Key &key, RenderableDocument document);

    int m_revision = 0;
    QHash<Key, RenderableDocument> m_documents;
    QHash<Key, TaskHandle<RenderableDocument>> m_tasks;
    // Documents expected from elsewhere: none when withdrawn.
    QHash<Key, AsyncResult<std::optional<RenderableDocument>>> m_expected;
    QList<Key> m_recentKeys;
    int m_renderCount = 0;
};

[[nodiscard]] size_t qHash(const ChatMarkdownCache::Key &key, size_t seed = 0);

} // namespace nemba
