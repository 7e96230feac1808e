/*
 * Declares the state shared by the QML composer, the caller that owns the bound values and the
 * controller of the message field. Derived values such as the primary action are computed when
 * read, so a change to one of their inputs has to send the notify signal they share. The field
 * reports its text, its queries and its focus; two optional pending values carry chosen insertions
 * back to it and stay set until it calls the matching committed method.
 */
#pragma once

#include "AgentMention.h"
#include "BackendCommand.h"
#include "ComposerCommand.h"
#include "CompletionListModel.h"
#include "ComposerAttachments.h"
#include "FileReference.h"

#include <QObject>
#include <QString>
#include <QtQmlIntegration>

#include <optional>

namespace nemba {

// The list keys the message field hands to the composer while a list is open.
enum class MentionKey { up, down, commit, dismiss };

// What the round button does now.
enum class ComposerPrimaryAction { disabled, send, stop };

// The composer's state beside the message field: when sending is allowed, the
// mention and command lists with their selections, the insertions handed to the
// field, and the texts that follow the connection. The caller's values come in
// as properties; its actions go out as signals. Main thread.
class ComposerState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY promptChanged)
    // A list of FileReference, owned by the caller.
    Q_PROPERTY(QVariant attachments READ attachmentsValue WRITE setAttachmentsValue NOTIFY inputsChanged)
    Q_PROPERTY(bool canStage READ canStage WRITE setCanStage NOTIFY inputsChanged)
    Q_PROPERTY(int isAdopting READ isAdopting NOTIFY adoptingChanged)
    Q_PROPERTY(CompletionListModel *attachmentItems READ attachmentItems CONSTANT)
    Q_PROPERTY(bool isResponding READ isResponding WRITE setResponding NOTIFY inputsChanged)
    Q_PROPERTY(bool hasActiveTurn READ hasActiveTurn WRITE setHasActiveTurn NOTIFY inputsChanged)
    // "ready", "connecting", "notConnected" or "needsSetup".
    Q_PROPERTY(QString connection READ connectionName WRITE setConnectionName NOTIFY inputsChanged)
    Q_PROPERTY(bool allowsSelectedMentions READ allowsSelectedMentions WRITE setAllowsSelectedMentions NOTIFY
                   allowsSelectedMentionsChanged)
    Q_PROPERTY(QVariant mentionCandidates READ mentionCandidatesValue WRITE setMentionCandidatesValue NOTIFY
                   mentionCandidatesChanged)
    Q_PROPERTY(QVariant commandCandidates READ commandCandidatesValue WRITE setCommandCandidatesValue NOTIFY
                   commandCandidatesChanged)
    // A caller's placeholder; null keeps the connection's.
    Q_PROPERTY(QString placeholder READ placeholder WRITE setPlaceholder NOTIFY inputsChanged)
    // Why the bot cannot take a message now, as the chat shows it; the
    // connection's own hint when empty.
    Q_PROPERTY(QString unavailableReason READ unavailableReason WRITE setUnavailableReason NOTIFY inputsChanged)
    Q_PROPERTY(double interfaceScale READ interfaceScale WRITE setInterfaceScale NOTIFY interfaceScaleChanged)
    Q_PROPERTY(double fieldHeight READ fieldHeight WRITE setFieldHeight NOTIFY fieldHeightChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY inputsChanged)
    Q_PROPERTY(QString primaryAction READ primaryActionName NOTIFY inputsChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY inputsChanged)
    Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY inputsChanged)
    Q_PROPERTY(QString sendHint READ sendHint NOTIFY inputsChanged)
    Q_PROPERTY(CompletionListModel *mentionItems READ mentionItems CONSTANT)
    Q_PROPERTY(CompletionListModel *commandItems READ commandItems CONSTANT)
    // -1 when the list is empty.
    Q_PROPERTY(int selectedMentionRow READ selectedMentionRow NOTIFY listsChanged)
    Q_PROPERTY(int selectedCommandRow READ selectedCommandRow NOTIFY listsChanged)
    Q_PROPERTY(bool completionListIsOpen READ completionListIsOpen NOTIFY listsChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    // What the failure is about: a file that could not be attached, or a
    // message that cannot go.
    Q_PROPERTY(QString failureTitle READ failureTitle NOTIFY failureChanged)

public:
    explicit ComposerState(QObject *parent = nullptr);

    [[nodiscard]] QString prompt() const { return m_prompt; }
    // For text coming from the caller: sends no promptEdited. The field's own edits go through
    // reportPrompt.
    void setPrompt(const QString &prompt);
    [[nodiscard]] const QList<FileReference> &attachments() const { return m_attachments; }
    void setAttachments(const QList<FileReference> &attachments);
    [[nodiscard]] bool canStage() const { return m_canStage; }
    void setCanStage(bool canStage);
    // Files still being read; a count.
    [[nodiscard]] int isAdopting() const { return m_isAdopting; }
    [[nodiscard]] CompletionListModel *attachmentItems() { return &m_attachmentItems; }
    // Returns before the files are read; the results arrive later through adopted. An empty list
    // does nothing.
    void adoptPicks(const QList<ComposerAttachments::Pick> &picks);
    // Holds sending back while true. Separate from hasActiveTurn, which decides whether an empty
    // composer offers stop.
    [[nodiscard]] bool isResponding() const { return m_isResponding; }
    void setResponding(bool responding);
    [[nodiscard]] bool hasActiveTurn() const { return m_hasActiveTurn; }
    void setHasActiveTurn(bool active);
    [[nodiscard]] QString connectionName() const;
    void setConnectionName(const QString &name);
    [[nodiscard]] bool allowsSelectedMentions() const { return m_allowsSelectedMentions; }
    void setAllowsSelectedMentions(bool allows);
    [[nodiscard]] const QList<MentionCandidate> &mentionCandidates() const { return m_mentionCandidates; }
    void setMentionCandidates(const QList<MentionCandidate> &candidates);
    [[nodiscard]] const QList<BackendCommand> &commandCandidates() const { return m_commandCandidates; }
    void setCommandCandidates(const QList<BackendCommand> &commands);
    [[nodiscard]] QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString &placeholder);
    [[nodiscard]] QString unavailableReason() const { return m_unavailableReason; }
    void setUnavailableReason(const QString &reason);
    [[nodiscard]] double interfaceScale() const { return m_interfaceScale; }
    void setInterfaceScale(double scale);
    [[nodiscard]] double fieldHeight() const { return m_fieldHeight; }
    // Written by the text controller once it has measured the content, and by setInterfaceScale as
    // a reset.
    void setFieldHeight(double height);

    // Whether there is content, not whether it can go now; primaryAction adds the connection and
    // the responding state.
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] ComposerPrimaryAction primaryAction() const;
    [[nodiscard]] QString primaryActionName() const;
    [[nodiscard]] QString placeholderText() const;
    [[nodiscard]] QString sendLabel() const;
    [[nodiscard]] QString sendHint() const;
    // 36 points at the interface scale.
    [[nodiscard]] double singleLineHeight() const { return 36 * m_interfaceScale; }

    [[nodiscard]] CompletionListModel *mentionItems() { return &m_mentionItems; }
    [[nodiscard]] CompletionListModel *commandItems() { return &m_commandItems; }
    [[nodiscard]] int selectedMentionRow() const;
    [[nodiscard]] int selectedCommandRow() const;
    // No value when the mention list has no rows.
    [[nodiscard]] std::optional<BackendID> selectedMentionID() const;
    [[nodiscard]] std::optional<QString> selectedCommandID() const;
    // Either list counts; handleCompletionKey decides which of them gets the key.
    [[nodiscard]] bool completionListIsOpen() const { return m_mentionItems.rowCount() > 0 || m_commandItems.rowCount() > 0; }
    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QString failureTitle() const { return m_failureTitle; }

    // The message field's side.
    [[nodiscard]] QList<BackendConfiguration> roster() const;
    // Set by commitMentionRow, cleared by mentionCommitted. The reference points into this object
    // and changes with it, so work that runs later needs its own copy.
    [[nodiscard]] const std::optional<BackendConfiguration> &pendingMention() const { return m_pendingMention; }
    // Holds the text to insert and the key of the query it was chosen for. Set by
    // commitCommandRow, cleared by commandCommitted.
    [[nodiscard]] const std::optional<ComposerCommand::Insertion> &pendingCommandInsertion() const
    {
        return m_pendingCommandInsertion;
    }
    // The clipboard's image as (bytes, MIME type): its PNG bytes, else its TIFF
    // bytes, as they are; no other kind of image, file or text.
    [[nodiscard]] static std::optional<std::pair<QByteArray, QString>> pasteboardImage();
    [[nodiscard]] const std::optional<QString> &mentionQuery() const { return m_mentionQuery; }
    [[nodiscard]] const std::optional<ComposerCommand::Report> &commandReport() const { return m_commandReport; }
    void setMentionQuery(const std::optional<QString> &query);
    // The whole report is kept, not just its text: commitCommandRow needs its key and whether it
    // is a name, and argument queries bring their own choices.
    void setCommandReport(const std::optional<ComposerCommand::Report> &report);
    // Has to follow a pending mention even when the field inserted nothing. Otherwise the value
    // stays pending, and choosing the same bot again isn't seen as new.
    void mentionCommitted();
    void commandCommitted();
    // The field's own edit of the prompt.
    void reportPrompt(const QString &prompt);
    // Passed on as a signal only; the focus isn't stored here.
    void reportFocus(bool focused);
    // False only when both lists are empty, which leaves the key to the field.
    [[nodiscard]] bool handleCompletionKey(MentionKey key);

    Q_INVOKABLE void submit();
    Q_INVOKABLE void triggerPrimaryAction();
    // Sets the pending mention and closes the list; the text changes only when the field takes the
    // mention up.
    Q_INVOKABLE void commitMentionRow(int row);
    Q_INVOKABLE void hoverMentionRow(int row);
    Q_INVOKABLE void commitCommandRow(int row);
    Q_INVOKABLE void hoverCommandRow(int row);
    Q_INVOKABLE void pasteImage();
    Q_INVOKABLE void adoptFiles(const QList<QUrl> &urls);
    // Removes all attachments with this id and tells the caller through attachmentsEdited.
    Q_INVOKABLE void removeAttachment(const QString &id);
    Q_INVOKABLE void dismissFailure();

Q_SIGNALS:
    // Sent for a new prompt from either side, while promptEdited is for the field's edits only.
    void promptChanged();
    void promptEdited(const QString &text);
    // Shared by the inputs of canSend, the primary action, the placeholder and the hints. A new
    // derived property can use it only if everything it reads emits it too.
    void inputsChanged();
    void allowsSelectedMentionsChanged();
    void mentionCandidatesChanged();
    void commandCandidatesChanged();
    void interfaceScaleChanged();
    void fieldHeightChanged();
    // Rows or selection may have changed; a rebuild that gives the same rows sends it as well.
    void listsChanged();
    // Sent when a pending value is set and again when it is cleared. The controller needs the
    // second one to forget the id it has handled.
    void pendingChanged();
    void failureChanged();
    void focusReported(bool focused);
    // Only a request: this class doesn't clear the prompt or the attachments when it goes out.
    void sendRequested();
    void stopRequested();
    void adoptingChanged();
    // The caller's attachments, to be stored (a list of FileReference).
    void attachmentsEdited(const QVariant &attachments);

private:
    [[nodiscard]] QVariant mentionCandidatesValue() const { return QVariant::fromValue(m_mentionCandidates); }
    void setMentionCandidatesValue(const QVariant &value);
    [[nodiscard]] QVariant commandCandidatesValue() const { return QVariant::fromValue(m_commandCandidates); }
    void setCommandCandidatesValue(const QVariant &value);
    // Has to run after a change to the query or the candidates, as nothing else fills the mention
    // list.
    void refreshMentionRows();
    void refreshCommandRows();
    void setFailure(const QString &failure, const QString &title = {});
    [[nodiscard]] QVariant attachmentsValue() const { return QVariant::fromValue(m_attachments); }
    void setAttachmentsValue(const QVariant &value);
    void writeAttachments(const QList<FileReference> &attachments);
    // Runs once per batch when its read ends; count is what the batch added to m_isAdopting.
    void adopted(int count, const QList<ComposerAttachments::Result> &results);

    QString m_prompt;
    QList<FileReference> m_attachments;
    // Handed to the reading of picks; false until the caller sets it.
    bool m_canStage = false;
    // Counts files, not batches, and is kept from going below zero.
    int m_isAdopting = 0;
    // Held by value like the two list models below, so the pointers given out as constant
    // properties stay the same for this object's life.
    CompletionListModel m_attachmentItems;
    bool m_isResponding = false;
    bool m_hasActiveTurn = false;
    // Starts as ready, so a composer whose connection is never set can send.
    QString m_connection = QStringLiteral("ready");
    bool m_allowsSelectedMentions = true;
    QList<MentionCandidate> m_mentionCandidates;
    QList<BackendCommand> m_commandCandidates;
    QString m_placeholder;
    QString m_unavailableReason;
    // Stays above zero, because setInterfaceScale ignores anything else.
    double m_interfaceScale = 1.0;
    // Equals singleLineHeight at scale 1.0; the two have to change together.
    double m_fieldHeight = 36;
    // Empty means there is nothing to show, and then the title is empty too.
    QString m_failure;
    QString m_failureTitle;

    // No value means no query at the caret. An empty text is different: it is still a query and
    // goes to the filter.
    std::optional<QString> m_mentionQuery;
    std::optional<BackendConfiguration> m_pendingMention;
    // As last chosen, and possibly past the end after the rows were rebuilt; read it through
    // selectedMentionRow.
    int m_mentionSelection = 0;
    // The full candidates behind m_mentionItems, in the same order and number. Only
    // refreshMentionRows changes either, which keeps row numbers valid for both.
    QList<MentionCandidate> m_visibleMentions;
    // Without a report the command list is empty and commitCommandRow does nothing.
    std::optional<ComposerCommand::Report> m_commandReport;
    std::optional<ComposerCommand::Insertion> m_pendingCommandInsertion;
    int m_commandSelection = 0;
    CompletionListModel m_mentionItems;
    CompletionListModel m_commandItems;
};

} // namespace nemba
