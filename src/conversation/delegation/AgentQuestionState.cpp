/*
 * Holds what the user has entered so far for an agent's questions, keyed by question id, and turns
 * it into answers and back. The setters compare first and emit only on a real change. form bundles
 * one question with its selection and draft, AgentQuestionForm::answers makes the list of answer
 * strings from that, and restore goes the other way, from given answers to selections, drafts and
 * skipped ids.
 */
#include "AgentQuestionState.h"

#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

// A question without choices takes free text whatever allowsOther says. A draft on a question that
// takes none is ignored.
bool AgentQuestionForm::hasFreeTextAnswer() const
{
    const bool takesFreeText = question.allowsOther || question.choices.isEmpty();
    return takesFreeText && !isBlank(draft);
}

// Labels come in the order of the choices, not of selection. With A selected and the draft " C ",
// a question allowing several answers gives A and C, while a single-answer one gives just C, as
// the free text replaces the choice.
QStringList AgentQuestionForm::answers() const
{
    QStringList labels;
    for (const BackendQuestionChoice &choice : question.choices) {
        if (selectedIDs.contains(choice.id))
            labels.append(choice.label);
    }
    if (!hasFreeTextAnswer())
        return labels;
    const QString freeText = draft.trimmed();
    if (!question.allowsMultiple)
        return {freeText};
    labels.append(freeText);
    return labels;
}

AgentQuestionState::AgentQuestionState(QObject *parent)
    : QObject(parent)
{
}

void AgentQuestionState::setSelections(const Selections &selections)
{
    if (m_selections == selections)
        return;
    m_selections = selections;
    Q_EMIT selectionsChanged();
}

// Changes a copy and passes it to setSelections, which keeps the comparison and the signal in one
// place.
void AgentQuestionState::setSelection(const QString &questionID, const QSet<QString> &choiceIDs)
{
    Selections changed = m_selections;
    changed.insert(questionID, choiceIDs);
    setSelections(changed);
}

void AgentQuestionState::setDrafts(const Drafts &drafts)
{
    if (m_drafts == drafts)
        return;
    m_drafts = drafts;
    Q_EMIT draftsChanged();
}

void AgentQuestionState::setDraft(const QString &questionID, const QString &text)
{
    Drafts changed = m_drafts;
    changed.insert(questionID, text);
    setDrafts(changed);
}

void AgentQuestionState::setSending(bool sending)
{
    if (m_isSending == sending)
        return;
    m_isSending = sending;
    Q_EMIT isSendingChanged();
}

void AgentQuestionState::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void AgentQuestionState::setQuestionIndex(int index)
{
    if (m_questionIndex == index)
        return;
    m_questionIndex = index;
    Q_EMIT questionIndexChanged();
}

void AgentQuestionState::setSkippedQuestionIDs(const QSet<QString> &ids)
{
    if (m_skippedQuestionIDs == ids)
        return;
    m_skippedQuestionIDs = ids;
    Q_EMIT skippedQuestionIDsChanged();
}

AgentQuestionForm AgentQuestionState::form(const BackendQuestion &question) const
{
    return AgentQuestionForm{question, selection(question.id), draft(question.id)};
}

// Questions without an entry in the answers keep their present state, and an empty map changes
// nothing.
void AgentQuestionState::restore(const QList<BackendQuestion> &questions, const BackendQuestionAnswers &answers)
{
    if (answers.isEmpty())
        return;
    // Built whole and set once per field, so observers hear of each field once.
    Selections selections = m_selections;
    Drafts drafts = m_drafts;
    QSet<QString> skipped = m_skippedQuestionIDs;
    for (const BackendQuestion &question : questions) {
        const auto entry = answers.constFind(question.id);
        if (entry == answers.constEnd())
            continue;
        const QStringList &values = *entry;
        // Also true for an empty list, so a question answered with no values counts as skipped,
        // just like one with blank values.
        const bool allBlank = std::all_of(values.cbegin(), values.cend(), [](const QString &value) { return isBlank(value); });
        if (allBlank) {
            selections.insert(question.id, {});
            drafts.insert(question.id, QString());
            skipped.insert(question.id);
            continue;
        }
        QSet<QString> chosen;
        QSet<QString> matchedLabels;
        // Answers carry labels, not ids, so choices are found by label; two choices sharing a
        // label would both be selected.
        for (const BackendQuestionChoice &choice : question.choices) {
            if (values.contains(choice.label)) {
                chosen.insert(choice.id);
                matchedLabels.insert(choice.label);
            }
        }
        QString draft;
        // The first value that is no choice's label becomes the draft. With choices A and B, the
        // values A and "my own" select A and give the draft "my own".
        for (const QString &value : values) {
            if (!matchedLabels.contains(value)) {
                draft = value;
                break;
            }
        }
        selections.insert(question.id, chosen);
        drafts.insert(question.id, draft);
        // A question skipped before but answered now must leave the skipped set, which started as
        // a copy of the current one.
        skipped.remove(question.id);
    }
    // The signals go out one after another, so a slot on selectionsChanged still sees the old
    // drafts and skipped ids.
    setSelections(selections);
    setDrafts(drafts);
    setSkippedQuestionIDs(skipped);
}

} // namespace nemba
