/*
 * Each new text starts a parse in a coroutine, whose result comes back through a callback that
 * checks it is still wanted. Set configuration and listener before the text, since the first
 * render fixes both.
 */
#include "MarkdownViewModel.h"

#include <QPointer>

namespace nemba {

namespace {

// Parameters are taken by value so that the coroutine's frame keeps them, the parser included,
// alive across the wait.
QCoro::Task<> renderInto(QPointer<MarkdownViewModel> model, std::shared_ptr<const MarkdownParserImpl> parser,
                         QString text, MarkdownRenderConfig config, std::function<void(RenderableDocument)> publish)
{
    QCoro::Task<RenderableDocument> parse = parser->parse(std::move(text), std::move(config));
    RenderableDocument document = co_await parse;
    // The model may have been destroyed while the parse ran.
    if (model)
        publish(std::move(document));
}

} // namespace

MarkdownViewModel::MarkdownViewModel(QObject *parent)
    : QObject(parent)
{
}

void MarkdownViewModel::setText(const QString &text)
{
    // m_textSet lets a first assignment through even if it equals the initial text.
    if (m_textSet && text == m_text)
        return;
    m_text = text;
    m_textSet = true;
    Q_EMIT textChanged();
    render();
}

void MarkdownViewModel::render()
{
    // A later setConfig still changes the property, but not how texts are parsed.
    if (!m_parseConfig)
        m_parseConfig = m_config;
    m_listenerFixed = true;
    // If parse 1 ends after parse 2 has started, it finds generation 2 and is dropped.
    const quint64 generation = ++m_generation;
    ++m_parseCount;
    QPointer<MarkdownViewModel> self(this);
    (void)renderInto(self, m_parser, m_text, *m_parseConfig, [self, generation](RenderableDocument document) {
        // A parse of a text that has since been replaced is not shown.
        if (!self || generation != self->m_generation)
            return;
        self->m_renderable = std::move(document);
        Q_EMIT self->documentChanged();
    });
}

void MarkdownViewModel::setConfigVariant(const QVariant &value)
{
    setConfig(value.canConvert<RenderConfigValue>() ? value.value<RenderConfigValue>().config
                                                     : MarkdownRenderConfig::defaultValue());
}

void MarkdownViewModel::setConfig(const MarkdownRenderConfig &config)
{
    if (config == m_config)
        return;
    m_config = config;
    Q_EMIT configChanged();
}

void MarkdownViewModel::setListenerVariant(const QVariant &value)
{
    setListener(value.value<ListenerValue>().listener);
}

void MarkdownViewModel::setListener(std::shared_ptr<MarkdownListener> listener)
{
    if (m_listenerFixed || listener == m_listener)
        return;
    m_listener = std::move(listener);
    Q_EMIT listenerChanged();
}

} // namespace nemba
