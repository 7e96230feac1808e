#pragma once

#include "BlockListModel.h"
#include "MarkdownContext.h"
#include "MarkdownController.h"
#include "MarkdownViewValues.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace nemba {

// The state behind one document view: the document's controller (made once,
// from the first listener), the context its blocks read, the block model
// (at most one document applied per step of the fades' time, on the frames
// on which the fades step), the listener's start, feed and stop, and what
// the selection sheet shows.
//
// A document that needs many new block views at once (a long reply shown
// when it completes, or scrolled into view) gets them over several frames,
// a frame's share bounded in time, so no frame stalls: from its end first
// when the host follows its end, from its start otherwise. Documents are
// applied and views made while the window polishes its items, so the views
// are placed before the frame that shows them is drawn. A view made with a
// long document (a finished reply's new part, a row scrolled in) takes one
// batch in the frame that made it, which carries that work already; its
// shares start with the next frame.
class DocumentViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // A RenderableDocument.
    Q_PROPERTY(QVariant document READ documentVariant WRITE setDocumentVariant NOTIFY documentChanged)
    // A RenderConfigValue; anything else is the default configuration.
    Q_PROPERTY(QVariant config READ configVariant WRITE setConfigVariant NOTIFY configChanged)
    // A ListenerValue; read once, when the controller is made.
    Q_PROPERTY(QVariant listener READ listenerVariant WRITE setListenerVariant NOTIFY listenerChanged)
    // The context the document view stands in; none reads the defaults.
    Q_PROPERTY(nemba::MarkdownContext *outerContext READ outerContext WRITE setOuterContext NOTIFY outerContextChanged)
    // Shown: listening runs while this is true.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(nemba::BlockListModel *blocks READ blocks CONSTANT)
    Q_PROPERTY(nemba::MarkdownContext *blockContext READ blockContext CONSTANT)
    Q_PROPERTY(bool selectionRequested READ isSelectionRequested WRITE setSelectionRequested NOTIFY
                   selectionRequestedChanged)
    Q_PROPERTY(QString plainText READ plainText NOTIFY documentApplied)
    Q_PROPERTY(QVariantMap sheetStyle READ sheetStyle NOTIFY sheetStyleChanged)
    // Views of a long document are made from its last block backwards.
    Q_PROPERTY(bool fillsFromEnd READ fillsFromEnd WRITE setFillsFromEnd NOTIFY fillsFromEndChanged)
    // A document has been given, none waits to be applied, and every block
    // of the applied one is in the block model. Told once the blocks of an
    // apply or a frame's share are in, not while they go in.
    Q_PROPERTY(bool filled READ isFilled NOTIFY filledChanged)

public:
    // New blocks whose views weigh up to this many paragraphs are made at
    // once; more are made over several frames.
    static constexpr size_t kWeightAtOnce = 16;
    // Views are made in batches of up to this weight (at least one block), as
    // long as the frame's budget lasts.
    static constexpr size_t kWeightPerBatch = 4;
    static constexpr std::chrono::nanoseconds kFrameBudget = std::chrono::milliseconds(4);
    // A document's formulas are typeset as it arrives, ahead of its views,
    // in the blocks it brings, at most its last this many.
    static constexpr qsizetype kFormulasAhead = 16;

    explicit DocumentViewModel(QObject *parent = nullptr);
    ~DocumentViewModel() override;

    void setDocument(const RenderableDocument &document);
    void setConfig(const MarkdownRenderConfig &config);
    void setListener(std::shared_ptr<MarkdownListener> listener);

    [[nodiscard]] const RenderableDocument &appliedDocument() const { return *m_applied; }
    [[nodiscard]] MarkdownController *controller();
    [[nodiscard]] MarkdownContext *outerContext() const { return m_outer; }
    void setOuterContext(MarkdownContext *context);
    [[nodiscard]] bool isActive() const { return m_active; }
    void setActive(bool active);
    [[nodiscard]] QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    [[nodiscard]] BlockListModel *blocks() { return &m_blocks; }
    [[nodiscard]] MarkdownContext *blockContext() { return &m_blockContext; }
    [[nodiscard]] bool isSelectionRequested() const;
    void setSelectionRequested(bool requested);
    [[nodiscard]] QString plainText() const { return m_applied->plainText(); }
    // Title font and colours (light and dark), rule colours and background of
    // the selection sheet, from the outer context's configuration.
    [[nodiscard]] QVariantMap sheetStyle() const;
    // Applies a waiting document now.
    void applyPending();
    // Applies a waiting document, or asks for the frame that will: while a
    // reply streams, documents are applied once a step of the fades' time,
    // on the step's first frame, which steps the fades too.
    void applyWhenDue();
    [[nodiscard]] bool fillsFromEnd() const { return m_fillsFromEnd; }
    void setFillsFromEnd(bool fromEnd);
    [[nodiscard]] bool isFilled() const { return m_filled; }
    // How long a frame may spend making views; zero makes one batch a frame.
    void setFrameBudget(std::chrono::nanoseconds budget) { m_frameBudget = budget; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void documentChanged();
    void configChanged();
    void listenerChanged();
    void outerContextChanged();
    void activeChanged();
    void windowChanged();
    void selectionRequestedChanged();
    void documentApplied();
    void sheetStyleChanged();
    void fillsFromEndChanged();
    void filledChanged();

private:
    [[nodiscard]] QVariant documentVariant() const { return QVariant::fromValue(*m_document); }
    void setDocumentVariant(const QVariant &value);
    void takeDocument(const RenderableDocument &document, bool given);
    [[nodiscard]] QVariant configVariant() const { return QVariant::fromValue(RenderConfigValue{m_config}); }
    void setConfigVariant(const QVariant &value);
    [[nodiscard]] QVariant listenerVariant() const { return QVariant::fromValue(ListenerValue{m_listener}); }
    void setListenerVariant(const QVariant &value);
    class FrameStep;
    void scheduleApply();
    [[nodiscard]] bool waitsForStep() const;
    // Asks for a frame, and an apply in it, once the next step starts.
    void applyAtNextStep();
    // Runs onFrame() in the next frame's polish; at once without a shown window.
    void requestFrame();
    void frameStep();
    // Steps asked for from now on wait for the next frame.
    void holdStepsForThisFrame();
    void onFrame();
    // Shows the applied document's blocks: all of them, or this frame's share
    // of a long document's, asking for another frame while some are missing.
    void showBlocks();
    // Shows the applied document's blocks [first, last).
    void showRun(size_t first, size_t last);
    // Tells whether the view is filled, if that changed since last told.
    void tellFilled();

    // The applied document shares the one set (a copy and a comparison less
    // per streamed snapshot).
    std::shared_ptr<const RenderableDocument> m_document = std::make_shared<const RenderableDocument>();
    std::shared_ptr<const RenderableDocument> m_applied = m_document;
    // The document set differs from the applied one for certain: set once since the last apply.
    bool m_differsFromApplied = false;
    bool m_pending = false;
    // The step of the fades' time in which a document was last applied.
    std::optional<Instant> m_appliedStep;
    // The step asked for has started: its frame applies what waits.
    bool m_stepStarted = false;
    MarkdownRenderConfig m_config = MarkdownRenderConfig::defaultValue();
    std::shared_ptr<MarkdownListener> m_listener;
    std::unique_ptr<MarkdownController> m_controller;
    QPointer<MarkdownContext> m_outer;
    MarkdownContext m_blockContext;
    BlockListModel m_blocks;
    // The document whose blocks m_blocks shows.
    std::shared_ptr<const RenderableDocument> m_shown;
    QPointer<QQuickWindow> m_window;
    std::unique_ptr<FrameStep> m_frameStep;
    // Set while a hidden window's frame is waited for.
    QMetaObject::Connection m_waitsForShow;
    // One step a frame: a request made after this frame's step waits for the next.
    bool m_steppedThisFrame = false;
    bool m_stepAgain = false;
    // Within componentComplete: the view is being made in this frame.
    bool m_madeNow = false;
    bool m_fillsFromEnd = false;
    bool m_filling = false;
    // The document set is one: a host without one yet (a text still being
    // parsed) gives none.
    bool m_given = false;
    bool m_filled = false;
    std::chrono::nanoseconds m_frameBudget = kFrameBudget;
    bool m_active = false;
    bool m_completed = false;
};

} // namespace nemba
