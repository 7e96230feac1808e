/*
 * Connects a QML text field with a ComposerState. An edit arrives through the document's signals,
 * updates a mirrored text with its mention tokens, and is then restyled, reported as the prompt
 * and searched at the caret for a mention or command query. The other way round, updatePass
 * compares the state with what was last seen and applies the difference, queuing its reports and
 * insertions instead of running them inside a signal. Flags for loading, own edits and undo keep
 * the handlers from taking the controller's changes for typing. Tokens are saved per undo step,
 * since the document's undo restores only text.
 */
#include "ComposerTextController.h"

#include "ChatTextFonts.h"
#include "ComposerState.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMimeData>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace nemba {

// Draws the mention ranges semibold in the tint; the text itself stays plain.
class MentionHighlighter : public QSyntaxHighlighter
{
public:
    // Belongs to the document it draws in; attach deletes it before another document is taken.
    MentionHighlighter(ComposerTextController &controller, QTextDocument *document)
        : QSyntaxHighlighter(document)
        , m_controller(controller)
    {
    }

protected:
    void highlightBlock(const QString &text) override
    {
        // Read afresh for each block, so m_styledRanges has to be up to date before a rehighlight.
        // The ranges are document positions and have to be sorted and not overlap, or the binary
        // search below misses some.
        const QList<TextRange> &ranges = m_controller.m_styledRanges;
        const qsizetype from = currentBlock().position();
        const qsizetype to = from + text.size();
        // Finds the first range that ends after the block's start, so one that began in an earlier
        // block is still drawn. For a block at 10, ranges 0 to 5 and 8 to 12 give the second, cut
        // to 10 to 12 and set as offset 0, length 2.
        auto it = std::lower_bound(ranges.cbegin(), ranges.cend(), from,
                                   [](const TextRange &r, qsizetype at) { return r.upper <= at; });
        QTextCharFormat mention;
        mention.setFontWeight(QFont::DemiBold);
        mention.setForeground(m_controller.m_tint);
        for (; it != ranges.cend() && it->lower < to; ++it) {
            const qsizetype lower = std::max(it->lower, from);
            const qsizetype upper = std::min(it->upper, to);
            setFormat(int(lower - from), int(upper - lower), mention);
        }
    }

private:
    ComposerTextController &m_controller;
};

namespace {

// Besides the newline that documentText writes for a paragraph end, covers separators it leaves in
// place, such as U+2028.
bool isLineBreakCharacter(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// Reads part of the document as plain text. selectedText marks paragraph ends with U+2029;
// replacing it by a newline, one character for one, keeps string indexes equal to document
// positions.
QString documentText(QTextDocument &document, qsizetype from, qsizetype length)
{
    if (length <= 0)
        return QString();
    QTextCursor cursor(&document);
    cursor.setPosition(int(from));
    cursor.setPosition(int(from + length), QTextCursor::KeepAnchor);
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

bool matches(int key, int modifiers, QKeySequence::StandardKey standard)
{
    // The keypad flag is dropped so that it can't spoil the comparison. Only bindings of a single
    // chord can match, since one key press is all there is to compare.
    const QKeyCombination pressed{Qt::KeyboardModifiers(modifiers) & ~Qt::KeypadModifier, Qt::Key(key)};
    const QList<QKeySequence> bindings = QKeySequence::keyBindings(standard);
    return std::any_of(bindings.cbegin(), bindings.cend(),
                       [&](const QKeySequence &s) { return s.count() == 1 && s[0] == pressed; });
}

} // namespace

ComposerTextController::ComposerTextController(QObject *parent)
    : QObject(parent)
{
}

ComposerTextController::~ComposerTextController() = default;

// Runs the work on a later turn of the event loop, after the signal now being handled has been
// delivered. With this object as context the call is dropped if the controller is destroyed first.
// The composer may have changed by then, so the work has to check m_composer again.
template <typename F>
void ComposerTextController::later(F work)
{
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ComposerTextController::setComposer(ComposerState *composer)
{
    if (composer == m_composer)
        return;
    m_composer = composer;
    attach();
    Q_EMIT composerChanged();
}

void ComposerTextController::setField(QQuickItem *field)
{
    if (field == m_field)
        return;
    m_field = field;
    attach();
    Q_EMIT fieldChanged();
}

void ComposerTextController::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    // Without mentions nothing is drawn in the tint, so there is nothing to redraw.
    if (m_highlighter && m_hadMentions)
        m_highlighter->rehighlight();
    Q_EMIT tintChanged();
}

// Called when the composer or the field changes, in either order; nothing is connected until both
// are there. Old connections and the old highlighter go first, or a former field would keep
// driving this controller.
void ComposerTextController::attach()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    delete m_highlighter;
    m_highlighter = nullptr;
    m_document = nullptr;
    if (!m_composer || !m_field)
        return;
    auto *quickDocument = m_field->property("textDocument").value<QQuickTextDocument *>();
    if (!quickDocument || !quickDocument->textDocument())
        return;
    m_document = quickDocument->textDocument();
    // The mirror starts empty; the updatePass at the end loads the prompt into it.
    m_content = {};
    m_styledRanges.clear();
    m_highlighter = new MentionHighlighter(*this, m_document);

    auto on = [this](auto *sender, auto signal, auto slot) { m_connections.append(connect(sender, signal, this, slot)); };
    on(m_document.get(), &QTextDocument::contentsChange, &ComposerTextController::onContentsChange);
    on(m_document.get(), &QTextDocument::contentsChanged, &ComposerTextController::onContentsChanged);
    // The field is known here only as a QQuickItem, so its signals are connected by name.
    for (const char *signal : {SIGNAL(cursorPositionChanged()), SIGNAL(selectionStartChanged()), SIGNAL(selectionEndChanged())})
        m_connections.append(connect(m_field, signal, this, SLOT(onSelectionChangedSlot())));
    m_connections.append(connect(m_field, SIGNAL(contentSizeChanged()), this, SLOT(updateHeightSlot())));
    m_connections.append(connect(m_field, SIGNAL(inputMethodComposingChanged()), this, SLOT(restyleSlot())));
    on(m_composer.get(), &ComposerState::promptChanged, &ComposerTextController::updatePass);
    on(m_composer.get(), &ComposerState::allowsSelectedMentionsChanged, &ComposerTextController::updatePass);
    on(m_composer.get(), &ComposerState::mentionCandidatesChanged, &ComposerTextController::updatePass);
    on(m_composer.get(), &ComposerState::commandCandidatesChanged, &ComposerTextController::updatePass);
    on(m_composer.get(), &ComposerState::pendingChanged, &ComposerTextController::updatePass);
    on(m_composer.get(), &ComposerState::interfaceScaleChanged, &ComposerTextController::updatePass);
    // Forgetting these makes the next updatePass treat the setting, the commands and the font as
    // changed. An unset mention setting differs from both true and false, which forces the prompt
    // into the new document.
    m_lastAllowsSelectedMentions.reset();
    m_lastCommandRoster.reset();
    m_lastBaseFontKey.reset();
    updatePass();
}

bool ComposerTextController::allowsSelectedMentions() const
{
    return m_composer && m_composer->allowsSelectedMentions();
}

QList<BackendConfiguration> ComposerTextController::roster() const
{
    return m_composer ? m_composer->roster() : QList<BackendConfiguration>();
}

qsizetype ComposerTextController::caret() const
{
    return m_field ? m_field->property("cursorPosition").toInt() : 0;
}

bool ComposerTextController::hasSelection() const
{
    return m_field && m_field->property("selectionStart").toInt() != m_field->property("selectionEnd").toInt();
}

bool ComposerTextController::isComposing() const
{
    return m_field && m_field->property("inputMethodComposing").toBool();
}

// Worked out from the tokens, the bots and the setting on each call; m_styledRanges, in contrast,
// is what was last drawn.
QList<TextRange> ComposerTextController::mentionRanges() const
{
    return ComposerMentions::mentionRanges(m_content, roster(), allowsSelectedMentions());
}

// Grows with the content from one line to six and then stops. With inset 8 and line height 20,
// content of 10 gives 36, 60 gives 76 and 200 gives 136.
double ComposerTextController::wantedHeight(double inset, double lineHeight, double contentHeight)
{
    return 2 * inset + std::min(6 * lineHeight, std::max(lineHeight, contentHeight));
}

// Runs from attach and for the composer signals connected there. Passes can nest, because
// reporting the prompt emits promptChanged; last-seen values are therefore stored before they are
// acted on.
void ComposerTextController::updatePass()
{
    if (!m_composer || !m_document)
        return;
    const std::optional<bool> noted = m_lastAllowsSelectedMentions;
    const bool allows = m_composer->allowsSelectedMentions();
    m_lastAllowsSelectedMentions = allows;

    const bool commandRosterChanged = !m_lastCommandRoster || *m_lastCommandRoster != m_composer->commandCandidates();
    if (commandRosterChanged)
        m_lastCommandRoster = m_composer->commandCandidates();

    // Text: a value the field reported itself is never applied back.
    const QString prompt = m_composer->prompt();
    bool applied = false;
    std::optional<QString> normalized;
    // A prompt from outside is loaded only if the field didn't just report it and the document
    // doesn't already say it; loading resets the undo history, which must not happen during
    // typing. A changed mention setting loads regardless, because the same prompt then reads
    // differently.
    if (noted != allows
        || ((!m_lastReportedText || *m_lastReportedText != prompt) && promptText() != prompt)) {
        applyText(prompt);
        applied = true;
        // Without selected mentions the links became plain names: so must the binding,
        // or a later send would still carry the bots they named.
        if (!allows)
            normalized = promptText();
    }
    if (applied) {
        // By the time this runs the user may have typed or the caller set another prompt. Both
        // texts are compared with those seen when queuing, and the plain names are reported only
        // if neither has changed.
        later([this, prompt, normalized] {
            if (normalized && m_composer && m_composer->prompt() == prompt && promptText() == *normalized) {
                m_lastReportedText = *normalized;
                m_composer->reportPrompt(*normalized);
            }
            reportQueries();
        });
    }
    if (commandRosterChanged)
        later([this] { reportQueries(); });

    if (const auto &pending = m_composer->pendingMention()) {
        // Other signals can bring a pass here while the insertion is still queued; the remembered
        // id keeps it from being queued again. It is forgotten once the state clears the pending
        // value, so the same bot can be chosen again.
        if (m_committingMentionID != pending->id) {
            m_committingMentionID = pending->id;
            // Takes a copy, since the state's pending value may be gone when this runs. The
            // acknowledgement follows even if commitMention found no query, or the value would
            // stay pending.
            later([this, bot = *pending] {
                commitMention(bot);
                if (m_composer)
                    m_composer->mentionCommitted();
            });
        }
    } else {
        m_committingMentionID.reset();
    }

    if (const auto &pending = m_composer->pendingCommandInsertion()) {
        if (m_committingCommandInsertionID != pending->id) {
            m_committingCommandInsertionID = pending->id;
            later([this, insertion = *pending] {
                applyCommandInsertion(insertion);
                if (m_composer)
                    m_composer->commandCommitted();
            });
        }
    } else {
        m_committingCommandInsertionID.reset();
    }

    // Taken once in the controller's life. A pass before the field is in a window leaves it to a
    // later one.
    if (!m_hasTakenInitialFocus && m_field->window()) {
        m_hasTakenInitialFocus = true;
        m_field->forceActiveFocus();
    }
    // Font before height: updateHeight works with the line height and inset that updateFont
    // measures.
    updateFont();
    updateHeight();
}

void ComposerTextController::updateFont()
{
    const double scale = m_composer->interfaceScale();
    const FontDescription body = chatTextFonts(scale).normal;
    const QString key = chatTextFontsKey(body);
    // Passes also run after ordinary edits; the key spares them measuring and signalling the same
    // font again.
    if (m_lastBaseFontKey == key)
        return;
    m_lastBaseFontKey = key;
    m_bodyFont = body.toQFont();
    // One line as the field's own layout gives it.
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(m_bodyFont);
    probe.setPlainText(QStringLiteral(" "));
    m_lineHeight = probe.documentLayout()->documentSize().height();
    m_verticalInset = verticalInsetFor(scale, m_lineHeight);
    Q_EMIT bodyFontChanged();
    if (m_hadMentions && m_highlighter)
        m_highlighter->rehighlight();
}

void ComposerTextController::updateHeight()
{
    if (!m_composer || !m_field || m_lineHeight <= 0)
        return;
    const double wanted = wantedHeight(m_verticalInset, m_lineHeight, m_field->property("contentHeight").toDouble());
    // A difference of half a unit or less is left alone, so small layout rounding can't keep the
    // field resizing.
    if (std::abs(wanted - m_composer->fieldHeight()) > 0.5) {
        later([this, wanted] {
            if (m_composer)
                m_composer->setFieldHeight(wanted);
        });
    }
}

// Replaces the whole content with text from outside. m_content is set beforehand, and m_loading
// keeps the document and selection handlers quiet, so nothing of this is reported back as an edit.
void ComposerTextController::applyText(const QString &text)
{
    m_content = ComposerMentions::attributedPrompt(text, allowsSelectedMentions());
    m_loading = true;
    QTextCursor cursor(m_document);
    cursor.select(QTextCursor::Document);
    cursor.insertText(m_content.text);
    m_loading = false;
    // Undo must not reach back into the previous prompt. With the stacks empty the step count is
    // 0, and index 0 of m_snapshots holds this text's tokens.
    m_document->clearUndoRedoStacks();
    m_snapshots = {m_content.tokens};
    m_edited = false;
    m_lastEdit.reset();
    const QList<TextRange> ranges = mentionRanges();
    // Needed as well when only the old text had mentions, because their formatting has to go.
    const bool restyleAll = m_hadMentions || !ranges.isEmpty();
    m_styledRanges = ranges;
    m_hadMentions = !ranges.isEmpty();
    if (restyleAll && m_highlighter)
        m_highlighter->rehighlight();
}

// Keeps m_content in step with the document before contentsChanged starts the follow-up. It also
// runs during the controller's own edits and undo; only loading is left out.
void ComposerTextController::onContentsChange(int position, int removed, int added)
{
    Q_UNUSED(removed)
    if (m_loading || !m_document)
        return;
    const qsizetype oldLength = m_content.text.size();
    const qsizetype newLength = m_document->characterCount() - 1;
    // The reported window may be wider than the edit (an input method's commit,
    // a restyle) or count the closing paragraph: trust the lengths, then narrow.
    const qsizetype from = std::clamp<qsizetype>(position, 0, std::min(oldLength, newLength));
    const qsizetype inserted = std::clamp<qsizetype>(added, 0, newLength - from);
    // What was replaced follows from the lengths alone. From "hello" to "help", with 4 characters
    // reported at 0, it is 5 - (4 - 4) = 5.
    const qsizetype replaced = oldLength - (newLength - inserted);
    // The report can't be squared with the mirror. The whole text is read again and the tokens are
    // dropped, since their places are no longer known.
    if (replaced < 0 || from + replaced > oldLength) {
        m_content = {documentText(*m_document, 0, newLength), {}};
        m_edited = true;
        m_lastEdit = TextRange{0, newLength};
        m_styledRanges.clear();
        return;
    }
    const QString now = documentText(*m_document, from, inserted);
    const QStringView before = QStringView(m_content.text).mid(from, replaced);
    // Trims what both sides share. For "hello" and "help" the prefix is 3 and the suffix 0, so
    // positions 3 to 5 become one character and delta is -1. Without this, a wide window would
    // count mentions it merely repeats as edited.
    qsizetype prefix = 0;
    while (prefix < replaced && prefix < inserted && before[prefix] == now[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The limits leave out the prefix, so a shared character isn't counted twice, as when "aa"
    // becomes "a".
    while (suffix < replaced - prefix && suffix < inserted - prefix
           && before[replaced - 1 - suffix] == now[inserted - 1 - suffix])
        ++suffix;
    if (prefix + suffix == replaced && prefix + suffix == inserted)
        return; // same text: a preedit or a restyle, not an edit
    const TextRange edited{from + prefix, from + replaced - suffix};
    const qsizetype length = inserted - prefix - suffix;
    m_content.text.replace(from, replaced, now);
    ComposerMentions::applyEdit(m_content.tokens, edited, length);
    const qsizetype delta = length - (edited.upper - edited.lower);
    // Ranges the edit touched are forgotten and those behind it are moved. restyle then finds
    // untouched mentions equal to the new ranges and leaves their blocks alone.
    m_styledRanges.removeIf([&](const TextRange &r) { return r.lower < edited.upper && edited.lower < r.upper; });
    for (TextRange &r : m_styledRanges) {
        if (r.lower >= edited.upper) {
            r.lower += delta;
            r.upper += delta;
        }
    }
    m_lastEdit = TextRange{edited.lower, edited.lower + length};
    m_edited = true;
}

void ComposerTextController::onContentsChanged()
{
    // Own edits and undo do their own follow-up. Running it here would take a snapshot before the
    // right tokens are in place.
    if (!m_edited || m_ownEdit || m_inUndo || m_loading)
        return;
    textDidChange();
}

void ComposerTextController::textDidChange()
{
    // Cleared first, so a contentsChanged sent along the way doesn't start the follow-up again.
    m_edited = false;
    restyle();
    reportText();
    reportQueries();
    snapshot();
}

void ComposerTextController::restyle()
{
    // While an input method composes, drawing waits; restyleSlot calls again at the end.
    // m_lastEdit is taken only after this check, so the latest edit is still known then.
    if (!m_document || !m_highlighter || isComposing())
        return;
    const QList<TextRange> ranges = mentionRanges();
    const std::optional<TextRange> edit = std::exchange(m_lastEdit, std::nullopt);
    // No mentions before or after: plain typing redraws no block.
    if (ranges.isEmpty() && !m_hadMentions) {
        m_styledRanges.clear();
        return;
    }
    m_hadMentions = !ranges.isEmpty();
    // Restyle only the blocks whose mentions changed, and the edited one.
    QList<TextRange> touched;
    for (const TextRange &r : ranges) {
        if (!m_styledRanges.contains(r))
            touched.append(r);
    }
    for (const TextRange &r : std::as_const(m_styledRanges)) {
        if (!ranges.contains(r))
            touched.append(r);
    }
    if (edit)
        touched.append(*edit);
    m_styledRanges = ranges;
    QList<int> blocks;
    for (const TextRange &r : std::as_const(touched)) {
        QTextBlock block = m_document->findBlock(int(r.lower));
        // upper is exclusive, so the last block is the one holding upper - 1. The max keeps an
        // empty range, such as a deletion leaves, at its own block.
        const QTextBlock last = m_document->findBlock(int(std::max(r.lower, r.upper - 1)));
        for (; block.isValid(); block = block.next()) {
            if (!blocks.contains(block.blockNumber())) {
                blocks.append(block.blockNumber());
                m_highlighter->rehighlightBlock(block);
            }
            if (block == last)
                break;
        }
    }
}

void ComposerTextController::reportText()
{
    const QString text = promptText();
    // Stored before reporting: reportPrompt emits promptChanged, and the updatePass it sets off
    // has to recognise this text as the field's own.
    m_lastReportedText = text;
    if (m_composer)
        m_composer->reportPrompt(text);
}

void ComposerTextController::snapshot()
{
    if (!m_document)
        return;
    // Files the tokens under the current undo depth: at 3 steps the list is brought to 4 entries
    // and index 3 is set. Cutting it drops entries for redo steps that a new edit has made
    // unreachable; typing that joins the current step overwrites the same entry.
    const int step = m_document->availableUndoSteps();
    m_snapshots.resize(step + 1);
    m_snapshots[step] = m_content.tokens;
}

// The document restores only text, so the tokens of the step it arrives at come from m_snapshots.
// m_inUndo holds off textDidChange, whose snapshot would cut away the entries that redo still
// needs.
void ComposerTextController::undoOrRedo(bool undo)
{
    m_inUndo = true;
    QMetaObject::invokeMethod(m_field, undo ? "undo" : "redo");
    m_inUndo = false;
    // With nothing to undo or redo the text stays as it was, and so do the tokens.
    if (!m_edited)
        return;
    m_edited = false;
    const int step = m_document->availableUndoSteps();
    if (step < m_snapshots.size()) {
        const qsizetype length = m_content.text.size();
        QList<MentionToken> tokens = m_snapshots.at(step);
        // Tokens that reach past the text are dropped rather than kept with a range outside it.
        tokens.removeIf([&](const MentionToken &t) { return t.range.upper > length; });
        m_content.tokens = tokens;
    }
    restyle();
    reportText();
    reportQueries();
}

// Edits through a document cursor, so the change can be undone, and puts the caret behind the new
// text. onContentsChange still updates m_content, but the text and selection follow-ups are held
// off; callers have to restyle, report and take the snapshot themselves.
void ComposerTextController::replace(TextRange range, const QString &text)
{
    m_ownEdit = true;
    QTextCursor cursor(m_document);
    cursor.setPosition(int(range.lower));
    cursor.setPosition(int(range.upper), QTextCursor::KeepAnchor);
    cursor.insertText(text);
    m_field->setProperty("cursorPosition", int(range.lower + text.size()));
    m_lastCaretLocation = range.lower + text.size();
    m_ownEdit = false;
    m_edited = false;
}

void ComposerTextController::commitMention(const BackendConfiguration &bot)
{
    if (!m_document || !m_composer)
        return;
    // Looked up again because the caret may have moved since the row was chosen. Without a query
    // nothing is inserted.
    const auto query = mentionQueryAtCaret();
    if (!query)
        return;
    const QString name = u'@' + bot.name;
    replace(query->range, name + u' ');
    // Covers the at sign and the name but not the space: "@Bot " inserted at 4 gives a token from
    // 4 to 8.
    const MentionToken token{{query->range.lower, query->range.lower + name.size()}, bot.id};
    // Keeps the tokens sorted by start. This has to come after replace, which has already run the
    // edit through the other tokens, so all positions refer to the new text.
    auto at = std::lower_bound(m_content.tokens.begin(), m_content.tokens.end(), token,
                               [](const MentionToken &a, const MentionToken &b) { return a.range.lower < b.range.lower; });
    m_content.tokens.insert(at, token);
    restyle();
    reportText();
    snapshot();
    // The state dropped its query on commit. The remembered one goes too, so typing the same query
    // again is reported as new.
    if (m_lastQuery) {
        m_lastQuery.reset();
        m_composer->setMentionQuery(std::nullopt);
    }
}

void ComposerTextController::applyCommandInsertion(const ComposerCommand::Insertion &insertion)
{
    if (!m_document || !m_composer)
        return;
    const auto report = commandReportAtCaret();
    // A different key means the caret is no longer at the query the row was chosen for, so nothing
    // is replaced. Forgetting the last key lets the next reportQueries send the present report
    // again.
    if (!report || report->key() != insertion.key) {
        m_lastCommandKey.reset();
        return;
    }
    replace(report->range(), insertion.text);
    restyle();
    reportText();
    // A finished command name can lead on to its argument choices, so the caret is searched again
    // at once.
    reportQueries();
    snapshot();
}

bool ComposerTextController::deleteTokenBeforeCaret()
{
    if (hasSelection())
        return false;
    const qsizetype at = caret();
    if (at < 1)
        return false;
    // Looks at the character Backspace would delete: with a mention from 4 to 8 and the caret at
    // 8, position 7 lies in it and the whole mention goes. Elsewhere the result is false and the
    // field deletes as usual.
    const auto range = ComposerMentions::rangeContaining(at - 1, mentionRanges());
    if (!range)
        return false;
    replace(*range, QString());
    textDidChange();
    return true;
}

void ComposerTextController::onSelectionChanged()
{
    if (!m_field || !m_composer || m_ownEdit || m_loading)
        return;
    const qsizetype at = caret();
    if (!hasSelection()) {
        // A bare caret may stand at a mention's edge but not inside. Moving forward, or from an
        // unknown place, it goes behind the mention, moving back it goes before it: for 4 to 8,
        // stepping from 4 to 5 gives 8, and from 8 to 7 gives 4.
        if (const auto range = ComposerMentions::rangeStrictlyContaining(at, mentionRanges())) {
            const qsizetype moved = !m_lastCaretLocation || at >= *m_lastCaretLocation ? range->upper : range->lower;
            // Stored before the property is set, because setting it calls this handler again. That
            // second run finds the caret at an edge and reports the queries.
            m_lastCaretLocation = moved;
            m_field->setProperty("cursorPosition", int(moved));
            return;
        }
    }
    m_lastCaretLocation = std::min(m_field->property("selectionStart").toInt(), int(at));
    reportQueries();
}

std::optional<AgentMention::Query> ComposerTextController::mentionQueryAtCaret() const
{
    if (!m_composer || m_composer->mentionCandidates().isEmpty() || hasSelection())
        return std::nullopt;
    const qsizetype at = caret();
    // The field's caret and the mirror can be out of step during a change; a position past the
    // text gives no query instead of a read outside it.
    if (at > m_content.text.size())
        return std::nullopt;
    // A query never crosses a line break: only the caret's line is looked at.
    qsizetype lineStart = at;
    while (lineStart > 0 && !isLineBreakCharacter(m_content.text.at(lineStart - 1)))
        --lineStart;
    // The query is found in the line's own positions and then moved to the document's. With "hi",
    // a line break and "@bo", the caret at 6 has its line start at 3, so a range of 0 to 3 becomes
    // 3 to 6.
    auto query = AgentMention::query(m_content.text.mid(lineStart, at - lineStart), at - lineStart, roster());
    if (query) {
        query->range.lower += lineStart;
        query->range.upper += lineStart;
    }
    return query;
}

// A command may follow a mention that opens the message. In "@Bot /help" the mention ends at 4,
// the space is skipped and the command starts at 5; without such a mention it starts at 0.
qsizetype ComposerTextController::commandStart() const
{
    const QList<TextRange> ranges = mentionRanges();
    if (ranges.isEmpty() || ranges.first().lower != 0)
        return 0;
    qsizetype at = ranges.first().upper;
    while (at < m_content.text.size() && m_content.text.at(at).isSpace())
        ++at;
    return at;
}

std::optional<ComposerCommand::Report> ComposerTextController::commandReportAtCaret() const
{
    // A mention query wins over a command, so the two lists aren't asked for at the same caret.
    if (!m_composer || m_composer->commandCandidates().isEmpty() || hasSelection() || mentionQueryAtCaret())
        return std::nullopt;
    return ComposerCommand::report(m_content.text, caret(), m_composer->commandCandidates(), commandStart());
}

void ComposerTextController::reportQueries()
{
    if (!m_composer || !m_document)
        return;
    const auto query = mentionQueryAtCaret();
    const std::optional<QString> text = query ? std::optional(query->text) : std::nullopt;
    const auto report = commandReportAtCaret();
    const std::optional<QString> key = report ? std::optional(report->key()) : std::nullopt;
    // Only changes are passed on, because a new query or report puts the list's selection back to
    // the first row.
    if (text != m_lastQuery) {
        m_lastQuery = text;
        m_composer->setMentionQuery(text);
    }
    if (key != m_lastCommandKey) {
        m_lastCommandKey = key;
        m_composer->setCommandReport(report);
    }
}

void ComposerTextController::focusChanged(bool focused)
{
    if (!m_composer)
        return;
    // Losing the focus closes both lists. The remembered values go with them, so reportQueries can
    // open the lists again later at the same query.
    m_composer->reportFocus(focused);
    if (focused)
        return;
    if (m_lastQuery) {
        m_lastQuery.reset();
        m_composer->setMentionQuery(std::nullopt);
    }
    if (m_lastCommandKey) {
        m_lastCommandKey.reset();
        m_composer->setCommandReport(std::nullopt);
    }
}

bool ComposerTextController::paste()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    // A clipboard with both text and an image counts as text here, so its image is not attached.
    if (!data || data->hasText())
        return false; // the field pastes text, as plain text
    const QStringList formats = data->formats();
    const bool image = data->hasImage() || std::any_of(formats.cbegin(), formats.cend(), [](const QString &f) {
        return f.startsWith(QLatin1String("image/"));
    });
    if (!image)
        return false;
    if (m_composer)
        m_composer->pasteImage();
    return true;
}

// True means the key is used up and the field should not act on it. During input method
// composition the keys are left to the input method.
bool ComposerTextController::handleKey(int key, int modifiers)
{
    if (!m_composer || !m_document || isComposing())
        return false;
    const bool open = m_composer->completionListIsOpen();
    switch (key) {
    case Qt::Key_Up:
        return open && m_composer->handleCompletionKey(MentionKey::up);
    case Qt::Key_Down:
        return open && m_composer->handleCompletionKey(MentionKey::down);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With Shift the key is left to the field. Otherwise it is used up even when submit sends
        // nothing, so a refused message gets no stray line break.
        if (modifiers & Qt::ShiftModifier)
            return false;
        if (!(open && m_composer->handleCompletionKey(MentionKey::commit)))
            m_composer->submit();
        return true;
    case Qt::Key_Tab:
        // Without an open list Tab is not used here and keeps its usual effect.
        return open && m_composer->handleCompletionKey(MentionKey::commit);
    case Qt::Key_Escape:
        return open && m_composer->handleCompletionKey(MentionKey::dismiss);
    case Qt::Key_Backspace:
        return deleteTokenBeforeCaret();
    default:
        break;
    }
    if (matches(key, modifiers, QKeySequence::Undo)) {
        undoOrRedo(true);
        return true;
    }
    if (matches(key, modifiers, QKeySequence::Redo)) {
        undoOrRedo(false);
        return true;
    }
    if (matches(key, modifiers, QKeySequence::Paste))
        return paste();
    return false;
}

// These slots take no arguments, as the connections made by name in attach require.
void ComposerTextController::onSelectionChangedSlot()
{
    onSelectionChanged();
}

void ComposerTextController::updateHeightSlot()
{
    updateHeight();
}

void ComposerTextController::restyleSlot()
{
    // The signal comes at the start of a composition as well as at its end; only the end draws
    // what was held back.
    if (!isComposing())
        restyle();
}

} // namespace nemba
