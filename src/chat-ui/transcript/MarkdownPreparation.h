#pragma once

#include "ChatMarkdownCache.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The state behind a prepared surface: renders its texts ahead in the chat
// Markdown cache and says when the content may be shown: once every text is
// in the cache, and from then on for the same preparation id.
class MarkdownPreparation : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString preparationId READ preparationId WRITE setPreparationId NOTIFY preparationChanged)
    Q_PROPERTY(QStringList contents READ contents WRITE setContents NOTIFY preparationChanged)
    Q_PROPERTY(QString accent READ accent WRITE setAccent NOTIFY preparationChanged)
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY preparationChanged)
    Q_PROPERTY(QObject *cache READ cacheObject WRITE setCacheObject NOTIFY preparationChanged)
    Q_PROPERTY(bool presented READ presented NOTIFY presentedChanged)

public:
    explicit MarkdownPreparation(QObject *parent = nullptr);

    // Made by QML: nothing is checked before every property is set.
    void classBegin() override { m_completed = false; }
    void componentComplete() override;

    [[nodiscard]] ChatMarkdownPreparation preparation() const;
    [[nodiscard]] bool presented() const { return m_presented; }

    [[nodiscard]] QString preparationId() const { return m_id; }
    void setPreparationId(const QString &id);
    [[nodiscard]] QStringList contents() const { return m_contents; }
    void setContents(const QStringList &contents);
    [[nodiscard]] QString accent() const { return m_accent; }
    void setAccent(const QString &accent);
    [[nodiscard]] double scale() const { return m_scale; }
    void setScale(double scale);
    [[nodiscard]] QObject *cacheObject() const { return m_cache; }
    void setCacheObject(QObject *cache);

Q_SIGNALS:
    void preparationChanged();
    void presentedChanged();

private:
    void changed();
    void check();
    [[nodiscard]] bool allCached() const;

    QString m_id;
    QStringList m_contents;
    QString m_accent;
    double m_scale = 1;
    QPointer<ChatMarkdownCache> m_cache;
    std::optional<QString> m_presentedID;
    bool m_presented = false;
    bool m_scheduled = false;
    bool m_completed = true;
};

} // namespace nemba
