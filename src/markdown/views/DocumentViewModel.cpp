#include "DocumentViewModel.h"

#include "FrameFillClock.h"
#include "InlineMath.h"
#include "LocalizedTexts.h"
#include "SheetText.h"
#include "Typesetter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

namespace nemba {

// An empty item in the window whose polish runs the model's frame step: the
// views it makes are laid out in the same polish, before the frame is drawn.
class DocumentViewModel::FrameStep : public QQuickItem
{
public:
    explicit FrameStep(DocumentViewModel &model)
        : m_model(model)
    {
    }

protected:
    void updatePolish() override { m_model.frameStep(); }

private:
    DocumentViewModel &m_model;
};

namespace {

// Asks the typesetter for the formulas of the blocks `after` brings that
// `before` did not hold (its last kFormulasAhead at most), as their views
// will: a streamed document waits for the fades' step before its views are
// made, and its formulas typeset meanwhile are there when a paragraph is
// first laid out, which then takes their room at once rather than being laid
// out and painted again as each arrives (its words moving aside).
void typesetAhead(const RenderableDocument &before, const RenderableDocument &after)
{
    const qsizetype count = after.renderables.size();
    const qsizetype from = std::max(sharedBlocks(before.renderables, after.renderables),
                                    count - DocumentViewModel::kFormulasAhead);
    Typesetter &typesetter = Typesetter::shared();
    for (qsizetype at = from; at < count; ++at) {
        const MarkdownRenderable &block = after.renderables.at(at);
        if (const auto *latex = block.as<MarkdownRenderable::Latex>()) {
            typesetter.request(latex->content, true);
            continue;
        }
        const auto *paragraph = block.as<MarkdownRenderable::Paragraph>();
        const auto *heading = block.as<MarkdownRenderable::Heading>();
        const AttributedText *text = paragraph ? &paragraph->content : heading ? &heading->content : nullptr;
        if (!text)
            continue;
        for (const AttributedText::Run &run : text->runs()) {
            const std::optional<TextAttachment> &attachment = run.attributes().attachment;
            if (attachment && attachment->fileType == LatexAttachmentData::kFileType)
                typesetter.request(inlineMath::Attachment::decodeKept(attachment->contents).latex, false);
        }
    }
}

} // namespace

DocumentViewModel::DocumentViewModel(QObject *parent)
    : QObject(parent)
{
}

DocumentViewModel::~DocumentViewModel()
{
    if (m_controller)
        m_controller->stopListening();
}

MarkdownController *DocumentViewModel::controller()
{
    if (!m_controller) {
        m_controller = std::make_unique<MarkdownController>(m_listener);
        connect(m_controller.get(), &MarkdownController::textSelectionRequestedChanged, this,
                &DocumentViewModel::selectionRequestedChanged);
        m_blockContext.setController(m_controller.get());
    }
    return m_controller.get();
}

void DocumentViewModel::componentComplete()
{
    m_completed = true;
    (void)controller();
    // Made within a frame that already carries the work that made this view
    // (a reply's new part, a row scrolled in): a heavy document gets one batch
    // now and the rest from the next frame on.
    m_madeNow = true;
    applyPending();
    m_madeNow = false;
    if (m_active)
        m_controller->startListening(*m_applied);
}

void DocumentViewModel::setDocumentVariant(const QVariant &value)
{
    // None (a text still being parsed) shows nothing, and fills nothing.
    if (value.canConvert<RenderableDocument>())
        takeDocument(value.value<RenderableDocument>(), true);
    else
        takeDocument(RenderableDocument(), false);
}

void DocumentViewModel::setDocument(const RenderableDocument &document)
{
    takeDocument(document, true);
}

void DocumentViewModel::takeDocument(const RenderableDocument &document, bool given)
{
    m_given = given;
    if (document == *m_document) {
        tellFilled();
        return;
    }
    typesetAhead(*m_document, document);
    m_differsFromApplied = m_document == m_applied;
    m_document = std::make_shared<const RenderableDocument>(document);
    m_pending = true;
    tellFilled();
    Q_EMIT documentChanged();
    scheduleApply();
}

void DocumentViewModel::scheduleApply()
{
    if (!m_completed)
        return;
    // No frame for a document until the step starts: the one that applies
    // it is the one that steps the fades too.
    if (m_pending && !m_filling && waitsForStep())
        applyAtNextStep();
    else
        requestFrame();
}

void DocumentViewModel::requestFrame()
{
    if (!m_window) {
        onFrame();
        return;
    }
    // A hidden window (in the tray) draws no frames, and would keep every
    // view made for it until frames come again: what is pending waits for it
    // to show, a reply streaming meanwhile included.
    if (!m_window->isVisible()) {
        if (!m_waitsForShow) {
            m_waitsForShow = connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
                if (!visible)
                    return;
                disconnect(std::exchange(m_waitsForShow, {}));
                if (m_pending || m_filling)
                    scheduleApply();
            });
        }
        return;
    }
    if (!m_frameStep)
        m_frameStep = std::make_unique<FrameStep>(*this);
    if (m_frameStep->window() != m_window)
        m_frameStep->setParentItem(m_window->contentItem());
    if (m_steppedThisFrame)
        m_stepAgain = true;
    else
        m_frameStep->polish();
}

void DocumentViewModel::frameStep()
{
    holdStepsForThisFrame();
    onFrame();
}

void DocumentViewModel::holdStepsForThisFrame()
{
    if (m_steppedThisFrame)
        return;
    m_steppedThisFrame = true;
    // Queued: runs once this frame is done.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_steppedThisFrame = false;
            // Out of its window by now, it goes on in the next one it joins.
            if (std::exchange(m_stepAgain, false) && m_window)
                requestFrame();
        },
        Qt::QueuedConnection);
}

void DocumentViewModel::applyPending()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_appliedStep = m_blockContext.clock().now();
    m_stepStarted = false;
    const bool changed = m_document != m_applied && (m_differsFromApplied || !(*m_document == *m_applied));
    m_applied = m_document;
    m_differsFromApplied = false;
    showBlocks();
    if (!changed)
        return;
    if (m_controller && m_controller->continuation())
        (void)m_controller->continuation()->send(*m_applied);
    Q_EMIT documentApplied();
}

bool DocumentViewModel::waitsForStep() const
{
    // A document that follows one applied within the steps a stream's
    // parses may be apart (a reply streaming) waits for the next step to
    // start; the first with blocks, or one after a pause, shows at once.
    // Steps last kStep or a nanosecond more, so the steps between two step
    // starts are counted below the next whole step's length.
    const Instant step = m_blockContext.clock().now();
    return m_window && !m_stepStarted && m_appliedStep && m_applied->renderables.size() > 0
        && step - *m_appliedStep < (kStreamStepsPerParse + 1) * FadeClock::kStep;
}

void DocumentViewModel::applyAtNextStep()
{
    m_blockContext.atNextFadeStep(this, [this] {
        m_stepStarted = true;
        requestFrame();
    });
}

void DocumentViewModel::applyWhenDue()
{
    if (!m_pending)
        return;
    if (waitsForStep())
        applyAtNextStep();
    else
        applyPending();
}

void DocumentViewModel::onFrame()
{
    if (m_pending && !waitsForStep()) {
        applyPending();
        return;
    }
    if (m_pending)
        applyAtNextStep();
    if (m_filling)
        showBlocks();
}

void DocumentViewModel::showBlocks()
{
    const RenderableBlocks &all = m_applied->renderables;
    const size_t count = all.size();
    size_t last = std::min(m_blocks.firstShown() + m_blocks.blocks().size(), count);
    size_t first = std::min(m_blocks.firstShown(), last);
    if (m_blocks.blocks().empty())
        first = last = m_fillsFromEnd ? count : 0;
    const QQuickWindow *window = m_window;
    // Whether the blocks without views, before and after the shown run, weigh
    // at most kWeightAtOnce; counted only as far as that takes.
    const auto newBlocksLight = [&] {
        size_t weight = 0;
        for (size_t i = 0; i < first && weight <= kWeightAtOnce; ++i)
            weight += BlockListModel::viewWeight(all[i]);
        for (size_t i = last; i < count && weight <= kWeightAtOnce; ++i)
            weight += BlockListModel::viewWeight(all[i]);
        return weight <= kWeightAtOnce;
    };
    if (!m_filling && newBlocksLight()) {
        // Light enough (a streamed reply's next block, a short reply): all at once.
        showRun(0, count);
        m_filling = false;
    } else {
        // Not in a window yet: the first views, the rest once frames come.
        // Made just now: one batch, the rest from the next frame on. A costly
        // block (a table, long code) thus gets a frame of its own.
        const bool madeNow = m_madeNow && window;
        if (madeNow)
            holdStepsForThisFrame();
        const std::chrono::nanoseconds budget = window && !madeNow ? m_frameBudget : std::chrono::nanoseconds::zero();
        const size_t batchWeight = window ? kWeightPerBatch : kWeightAtOnce;
        // A frame step draws on the frame's budget, which other documents may
        // have spent already: then it makes no views until the next frame (the
        // shown ones still take the applied document's blocks). The first step
        // of a frame makes at least one batch, so the filling goes on.
        const bool sharesFrame = budget > std::chrono::nanoseconds::zero();
        if (sharesFrame && frameFillClock().start() >= budget) {
            if (m_shown != m_applied && first < last)
                showRun(first, last);
        } else {
            do {
                // The preferred side first, then the other; a block heavier
                // than a batch makes one of its own.
                size_t weight = 0;
                while (first > 0 || last < count) {
                    const bool before = m_fillsFromEnd ? first > 0 : last == count;
                    const size_t next = BlockListModel::viewWeight(all[before ? first - 1 : last]);
                    if (weight > 0 && weight + next > batchWeight)
                        break;
                    weight += next;
                    if (before)
                        --first;
                    else
                        ++last;
                }
                showRun(first, last);
            } while ((first > 0 || last < count) && sharesFrame && frameFillClock().spent() < budget);
        }
        m_filling = first > 0 || last < count;
        if (m_filling && window)
            requestFrame();
    }
    tellFilled();
}

void DocumentViewModel::showRun(size_t first, size_t last)
{
    // The views shown are the applied document's already: only the new ones are made.
    if (m_shown == m_applied && !m_blocks.blocks().empty()) {
        m_blocks.extend(m_applied->renderables, first, last);
        return;
    }
    m_blocks.setBlocks(m_applied->renderables, first, last);
    m_shown = m_applied;
}

void DocumentViewModel::tellFilled()
{
    const bool filled = m_given && !m_pending && !m_filling;
    if (filled == m_filled)
        return;
    m_filled = filled;
    Q_EMIT filledChanged();
}

void DocumentViewModel::setFillsFromEnd(bool fromEnd)
{
    if (fromEnd == m_fillsFromEnd)
        return;
    m_fillsFromEnd = fromEnd;
    Q_EMIT fillsFromEndChanged();
}

void DocumentViewModel::setConfigVariant(const QVariant &value)
{
    setConfig(value.canConvert<RenderConfigValue>() ? value.value<RenderConfigValue>().config
                                                     : MarkdownRenderConfig::defaultValue());
}

void DocumentViewModel::setConfig(const MarkdownRenderConfig &config)
{
    if (config == m_config)
        return;
    m_config = config;
    m_blockContext.setConfig(config);
    Q_EMIT configChanged();
}

void DocumentViewModel::setListenerVariant(const QVariant &value)
{
    setListener(value.value<ListenerValue>().listener);
}

void DocumentViewModel::setListener(std::shared_ptr<MarkdownListener> listener)
{
    // The controller keeps the listener it was made with.
    if (m_controller || listener == m_listener)
        return;
    m_listener = std::move(listener);
    Q_EMIT listenerChanged();
}

void DocumentViewModel::setOuterContext(MarkdownContext *context)
{
    if (context == m_outer)
        return;
    if (m_outer)
        disconnect(m_outer, nullptr, this, nullptr);
    m_outer = context;
    m_blockContext.inheritEnvironment(context ? *context : MarkdownContext::fallback());
    if (context)
        connect(context, &MarkdownContext::configChanged, this, &DocumentViewModel::sheetStyleChanged);
    Q_EMIT outerContextChanged();
    Q_EMIT sheetStyleChanged();
}

void DocumentViewModel::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (m_completed) {
        if (active)
            controller()->startListening(*m_applied);
        else
            controller()->stopListening();
    }
    Q_EMIT activeChanged();
}

void DocumentViewModel::setWindow(QQuickWindow *window)
{
    if (window == m_window)
        return;
    m_window = window;
    disconnect(std::exchange(m_waitsForShow, {}));
    // Its steps go with the window; one pending in the old one is dropped.
    if (m_frameStep)
        m_frameStep->setParentItem(nullptr);
    Q_EMIT windowChanged();
    // Leaving a window (mostly on the way to being destroyed, as a chat's
    // transcript is when another opens) it makes no views: it goes on in the
    // next window it joins.
    if (window && (m_pending || m_filling))
        scheduleApply();
}

bool DocumentViewModel::isSelectionRequested() const
{
    return m_controller && m_controller->isTextSelectionRequested();
}

void DocumentViewModel::setSelectionRequested(bool requested)
{
    if (requested == isSelectionRequested())
        return;
    controller()->setTextSelectionRequested(requested);
}

QVariantMap DocumentViewModel::sheetStyle() const
{
    // The sheet stands outside the blocks, so it reads the outer context.
    const MarkdownRenderConfig &outer = (m_outer ? *m_outer : MarkdownContext::fallback()).config();
    const TextFonts &h3 = outer.headingStyle.h3Font;
    const Color background = m_config.textSelectionConfig.backgroundColor.value_or(
        Color::theme(ThemeColor::backgroundPageChatFlat));
    const TextFonts body = TextFonts::body();
    const Color bodyColor = Color::theme(ThemeColor::foregroundPrimary800);
    return {
        {QStringLiteral("titleFont"), (h3.bold ? *h3.bold : h3.normal).toQFont()},
        {QStringLiteral("titleColorLight"), outer.headingStyle.textColor.resolved(AppAppearance::light)},
        {QStringLiteral("titleColorDark"), outer.headingStyle.textColor.resolved(AppAppearance::dark)},
        {QStringLiteral("ruleColorLight"), outer.thematicBreakColor.resolved(AppAppearance::light)},
        {QStringLiteral("ruleColorDark"), outer.thematicBreakColor.resolved(AppAppearance::dark)},
        {QStringLiteral("backgroundLight"), background.resolved(AppAppearance::light)},
        {QStringLiteral("backgroundDark"), background.resolved(AppAppearance::dark)},
        {QStringLiteral("bodyFont"), body.normal.toQFont()},
        {QStringLiteral("bodyLineSpacing"), SheetText::bodyLineSpacing()},
        {QStringLiteral("bodyColorLight"), bodyColor.resolved(AppAppearance::light)},
        {QStringLiteral("bodyColorDark"), bodyColor.resolved(AppAppearance::dark)},
        {QStringLiteral("title"), markdownText::selectMoreText()},
        {QStringLiteral("closeLabel"), markdownText::textSelectionClose()},
    };
}

} // namespace nemba
