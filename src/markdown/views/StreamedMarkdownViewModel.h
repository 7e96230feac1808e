#pragma once

#include "MarkdownViewValues.h"
#include "StreamedMarkdownController.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace nemba {

// A growing reply on screen: owns the streamed controller over the reply's
// source and hands each published document to the document view. Streams
// while `active` (the view is shown).
class StreamedMarkdownViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the host over a source")

    Q_PROPERTY(QVariant document READ document NOTIFY documentChanged)
    Q_PROPERTY(QVariant config READ config CONSTANT)
    Q_PROPERTY(QVariant listener READ listener CONSTANT)
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    StreamedMarkdownViewModel(std::shared_ptr<StreamedMarkdownSource> source, MarkdownRenderConfig config,
                              std::shared_ptr<MarkdownListener> listener, QObject *parent = nullptr);

    [[nodiscard]] StreamedMarkdownController &controller() { return m_controller; }
    [[nodiscard]] QVariant document() const { return QVariant::fromValue(m_controller.markdownToRender()); }
    [[nodiscard]] QVariant config() const { return QVariant::fromValue(RenderConfigValue{m_config}); }
    [[nodiscard]] QVariant listener() const { return QVariant::fromValue(ListenerValue{m_controller.listener()}); }
    [[nodiscard]] bool isActive() const { return m_active; }
    void setActive(bool active);

Q_SIGNALS:
    void documentChanged();
    void activeChanged();

private:
    const MarkdownRenderConfig m_config;
    StreamedMarkdownController m_controller;
    bool m_active = false;
};

} // namespace nemba
