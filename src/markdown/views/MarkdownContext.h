#pragma once

#include "FadeClock.h"
#include "MarkdownController.h"
#include "MarkdownRenderConfig.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace nemba {

// What every view of one rendered document reads from above: the rendering
// configuration, the document's controller (none outside a document view)
// and the action that opens a link, plus the clock that drives fades (in
// steps: see FadeClock). Passed down as one object; a view without one uses
// the defaults.
class MarkdownContext : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(double blockSpacing READ blockSpacing NOTIFY configChanged)
    Q_PROPERTY(bool shouldAnimateText READ shouldAnimateText NOTIFY configChanged)
    Q_PROPERTY(nemba::MarkdownController *controller READ controller NOTIFY controllerChanged)

public:
    using OpenUrl = std::function<void(const QUrl &)>;

    explicit MarkdownContext(QObject *parent = nullptr);

    // The defaults a view without a context reads.
    [[nodiscard]] static const MarkdownContext &fallback();

    [[nodiscard]] const MarkdownRenderConfig &config() const { return m_config; }
    // An equal configuration changes nothing and sends no signal.
    void setConfig(const MarkdownRenderConfig &config);

    [[nodiscard]] MarkdownController *controller() const { return m_controller; }
    void setController(MarkdownController *controller);

    [[nodiscard]] const OpenUrl &openUrl() const { return m_openUrl; }
    void setOpenUrl(OpenUrl openUrl) { m_openUrl = std::move(openUrl); }

    // The fades' time: `setClock`'s, in steps.
    [[nodiscard]] Clock &clock() const { return m_clock; }
    void setClock(Clock &clock) { m_clock.setBase(clock); }
    // Runs `step` for `owner` when the next step of the fades' time starts (see FadeClock).
    void atNextFadeStep(QObject *owner, std::function<void()> step) const { m_clock.atNextStep(owner, std::move(step)); }

    // Open action and clock of `other`; configuration and controller stay.
    void inheritEnvironment(const MarkdownContext &other);

    [[nodiscard]] double blockSpacing() const { return m_config.blockSpacing; }
    [[nodiscard]] bool shouldAnimateText() const { return m_config.shouldAnimateText; }
    // Whether a view made now fades in as it appears: text animates, and the
    // view is not one shown before and made again (a block back near the window).
    [[nodiscard]] bool fadesNewViews() const { return shouldAnimateText() && !m_remakingViews; }
    // While true, views being made were shown before.
    void setRemakingViews(bool remaking) { m_remakingViews = remaking; }

Q_SIGNALS:
    void configChanged();
    void controllerChanged();

private:
    MarkdownRenderConfig m_config = MarkdownRenderConfig::defaultValue();
    QPointer<MarkdownController> m_controller;
    OpenUrl m_openUrl;
    mutable FadeClock m_clock;
    bool m_remakingViews = false;
};

} // namespace nemba
