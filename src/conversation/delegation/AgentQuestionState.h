#pragma once

#include "BackendQuestion.h"
#include "BackendQuestionInteraction.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// One question of a form as it stands: what the card turns into answer texts.
struct AgentQuestionForm
{
    BackendQuestion question;
    QSet<QString> selectedIDs;
    QString draft;

    // The question takes free text (it allows other answers or offers no
    // choices) and the trimmed draft is not empty.
    [[nodiscard]] bool hasFreeTextAnswer() const;
    // The selected choices' labels in choice order; free text, trimmed,
    // follows them for a multiple-answer question and replaces them otherwise.
    [[nodiscard]] QStringList answers() const;

    friend bool operator==(const AgentQuestionForm &, const AgentQuestionForm &) = default;
};

// What the user entered so far in one question interaction's form. The
// delegation center keeps one per interaction so the form outlives its card;
// every card showing the interaction edits the same object. Main thread only.
class AgentQuestionState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSending READ isSending WRITE setSending NOTIFY isSendingChanged)
    Q_PROPERTY(int questionIndex READ questionIndex WRITE setQuestionIndex NOTIFY questionIndexChanged)

public:
    // Question id to the chosen choice ids.
    using Selections = QHash<QString, QSet<QString>>;
    // Question id to the typed text.
    using Drafts = QHash<QString, QString>;

    explicit AgentQuestionState(QObject *parent = nullptr);

    [[nodiscard]] const Selections &selections() const { return m_selections; }
    void setSelections(const Selections &selections);
    // Empty for a question without an entry.
    [[nodiscard]] QSet<QString> selection(const QString &questionID) const { return m_selections.value(questionID); }
    void setSelection(const QString &questionID, const QSet<QString> &choiceIDs);

    [[nodiscard]] const Drafts &drafts() const { return m_drafts; }
    void setDrafts(const Drafts &drafts);
    // Empty for a question without an entry.
    [[nodiscard]] QString draft(const QString &questionID) const { return m_drafts.value(questionID); }
    void setDraft(const QString &questionID, const QString &text);

    [[nodiscard]] bool isSending() const { return m_isSending; }
    void setSending(bool sending);

    // The last delivery failure, for display.
    [[nodiscard]] const std::optional<QString> &error() const { return m_error; }
    void setError(const std::optional<QString> &error);

    // Which question of the interaction is on screen.
    [[nodiscard]] int questionIndex() const { return m_questionIndex; }
    void setQuestionIndex(int index);

    [[nodiscard]] const QSet<QString> &skippedQuestionIDs() const { return m_skippedQuestionIDs; }
    void setSkippedQuestionIDs(const QSet<QString> &ids);

    [[nodiscard]] AgentQuestionForm form(const BackendQuestion &question) const;

    // Loads answers the bot recorded: per listed question with an entry,
    // values equal to a choice label (exactly) select it, the first other
    // value becomes the draft, and only blank values mark it skipped.
    // Questions without an entry, the index and the sending state stay.
    void restore(const QList<BackendQuestion> &questions, const BackendQuestionAnswers &answers);

Q_SIGNALS:
    void selectionsChanged();
    void draftsChanged();
    void isSendingChanged();
    void errorChanged();
    void questionIndexChanged();
    void skippedQuestionIDsChanged();

private:
    Selections m_selections;
    Drafts m_drafts;
    bool m_isSending = false;
    std::optional<QString> m_error;
    int m_questionIndex = 0;
    QSet<QString> m_skippedQuestionIDs;
};

} // namespace nemba
