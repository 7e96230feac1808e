#pragma once

#include "ComposerCommand.h"
#include "ComposerMentions.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration>

#include <optional>

class QTextDocument;

namespace nemba {

class ComposerState;
class MentionHighlighter;

// Drives the composer's message field: a plain-text TextArea whose document
// this controller watches. It keeps the mention tokens beside the text as
// (range, bot id), styles mentions through a syntax highlighter (no format enters
// the text), reports the prompt with tokens as links, finds the mention and
// command queries at the caret, routes the list keys, and applies the composer's
// pending mention and command insertion once each. Main thread.
class ComposerTextController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(nemba::ComposerState *composer READ composer WRITE setComposer NOTIFY composerChanged)
    // The TextArea; its document and caret are read and set through its properties.
    Q_PROPERTY(QQuickItem *field READ field WRITE setField NOTIFY fieldChanged)
    Q_PROPERTY(QColor tint READ tint WRITE setTint NOTIFY tintChanged)
    Q_PROPERTY(QFont bodyFont READ bodyFont NOTIFY bodyFontChanged)
    // Above and below the text, so that one line sits centred in a one-line field.
    Q_PROPERTY(double verticalInset READ verticalInset NOTIFY bodyFontChanged)

public:
    explicit ComposerTextController(QObject *parent = nullptr);
    ~ComposerTextController() override;

    [[nodiscard]] ComposerState *composer() const { return m_composer; }
    void setComposer(ComposerState *composer);
    [[nodiscard]] QQuickItem *field() const { return m_field; }
    void setField(QQuickItem *field);
    [[nodiscard]] QColor tint() const { return m_tint; }
    void setTint(const QColor &tint);
    [[nodiscard]] QFont bodyFont() const { return m_bodyFont; }
    [[nodiscard]] double verticalInset() const { return m_verticalInset; }

    // A key before the field's own handling; true when it was handled here.
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    Q_INVOKABLE void focusChanged(bool focused);

    // For styling and tests: the tokens and the mention ranges, in field offsets.
    [[nodiscard]] const QList<MentionToken> &tokens() const { return m_content.tokens; }
    [[nodiscard]] QList<TextRange> mentionRanges() const;
    [[nodiscard]] QString promptText() const { return ComposerMentions::promptText(m_content); }
    // (36 x scale - L) / 2 for a line height L.
    [[nodiscard]] static double verticalInsetFor(double scale, double lineHeight) { return (36 * scale - lineHeight) / 2; }
    // 2I + min(6L, max(L, U)).
    [[nodiscard]] static double wantedHeight(double inset, double lineHeight, double contentHeight);

Q_SIGNALS:
    void composerChanged();
    void fieldChanged();
    void tintChanged();
    void bodyFontChanged();

private Q_SLOTS:
    void onSelectionChangedSlot();
    void updateHeightSlot();
    void restyleSlot();

private:
    void attach();
    void updatePass();
    void onContentsChange(int position, int removed, int added);
    void onContentsChanged();
    void onSelectionChanged();
    void textDidChange();
    void applyText(const QString &text);
    void restyle();
    void reportText();
    void reportQueries();
    void snapshot();
    void restoreSnapshot();
    void undoOrRedo(bool undo);
    void replace(TextRange range, const QString &text);
    void commitMention(const BackendConfiguration &bot);
    void applyCommandInsertion(const ComposerCommand::Insertion &insertion);
    bool deleteTokenBeforeCaret();
    bool paste();
    void updateFont();
    void updateHeight();
    [[nodiscard]] std::optional<AgentMention::Query> mentionQueryAtCaret() const;
    [[nodiscard]] std::optional<ComposerCommand::Report> commandReportAtCaret() const;
    [[nodiscard]] qsizetype commandStart() const;
    [[nodiscard]] qsizetype caret() const;
    [[nodiscard]] bool hasSelection() const;
    [[nodiscard]] bool isComposing() const;
    [[nodiscard]] QList<BackendConfiguration> roster() const;
    [[nodiscard]] bool allowsSelectedMentions() const;
    // Runs `work` on the next turn of the event loop while this controller lives.
    template <typename F>
    void later(F work);

    friend class MentionHighlighter;

    QPointer<ComposerState> m_composer;
    QPointer<QQuickItem> m_field;
    QPointer<QTextDocument> m_document;
    MentionHighlighter *m_highlighter = nullptr;
    QColor m_tint;
    QFont m_bodyFont;
    double m_lineHeight = 0;
    double m_verticalInset = 0;
    QList<QMetaObject::Connection> m_connections;

    // The field's text (line breaks as "\n") and its tokens.
    TokenizedPrompt m_content;
    // The mention ranges as last styled, kept in step with edits.
    QList<TextRange> m_styledRanges;
    std::optional<TextRange> m_lastEdit;
    bool m_hadMentions = false;
    bool m_edited = false;
    bool m_ownEdit = false;
    bool m_loading = false;
    bool m_inUndo = false;
    // Tokens per undo step: the text's undo restores text only.
    QList<QList<MentionToken>> m_snapshots;

    std::optional<BackendID> m_committingMentionID;
    std::optional<QUuid> m_committingCommandInsertionID;
    std::optional<QString> m_lastQuery;
    std::optional<QString> m_lastCommandKey;
    std::optional<QString> m_lastReportedText;
    std::optional<bool> m_lastAllowsSelectedMentions;
    std::optional<QList<BackendCommand>> m_lastCommandRoster;
    std::optional<QString> m_lastBaseFontKey;
    std::optional<qsizetype> m_lastCaretLocation;
    bool m_hasTakenInitialFocus = false;
};

} // namespace nemba
