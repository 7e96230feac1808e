#pragma once

#include "MarkdownParser.h"
#include "MarkdownViewValues.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace nemba {

// A complete (not streaming) Markdown text on screen: parses it off the UI
// thread and publishes the document. Only a parse of the current text is
// published; one started for an older text is dropped. The configuration and
// listener are those of the first assignment.
class MarkdownViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // A RenderConfigValue; what the document view is given.
    Q_PROPERTY(QVariant config READ configVariant WRITE setConfigVariant NOTIFY configChanged)
    Q_PROPERTY(QVariant listener READ listenerVariant WRITE setListenerVariant NOTIFY listenerChanged)
    Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariant document READ documentVariant NOTIFY documentChanged)

public:
    explicit MarkdownViewModel(QObject *parent = nullptr);

    [[nodiscard]] const QString &text() const { return m_text; }
    void setText(const QString &text);
    void setConfig(const MarkdownRenderConfig &config);
    void setListener(std::shared_ptr<MarkdownListener> listener);
    [[nodiscard]] bool hasDocument() const { return m_renderable.has_value(); }
    [[nodiscard]] const std::optional<RenderableDocument> &renderable() const { return m_renderable; }
    // Parses started so far.
    [[nodiscard]] int parseCount() const { return m_parseCount; }

Q_SIGNALS:
    void textChanged();
    void configChanged();
    void listenerChanged();
    void documentChanged();

private:
    [[nodiscard]] QVariant configVariant() const { return QVariant::fromValue(RenderConfigValue{m_config}); }
    void setConfigVariant(const QVariant &value);
    [[nodiscard]] QVariant listenerVariant() const { return QVariant::fromValue(ListenerValue{m_listener}); }
    void setListenerVariant(const QVariant &value);
    // None until the first parse is there.
    [[nodiscard]] QVariant documentVariant() const
    {
        return m_renderable ? QVariant::fromValue(*m_renderable) : QVariant();
    }
    void render();

    QString m_text;
    bool m_textSet = false;
    MarkdownRenderConfig m_config = MarkdownRenderConfig::defaultValue();
    // Parsing keeps the configuration and listener it was first given.
    std::optional<MarkdownRenderConfig> m_parseConfig;
    std::shared_ptr<MarkdownListener> m_listener;
    bool m_listenerFixed = false;
    std::shared_ptr<const MarkdownParserImpl> m_parser = std::make_shared<MarkdownParserImpl>();
    std::optional<RenderableDocument> m_renderable;
    quint64 m_generation = 0;
    int m_parseCount = 0;
};

} // namespace nemba
