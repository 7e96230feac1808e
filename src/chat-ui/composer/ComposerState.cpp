/*
 * Holds the composer's inputs and works out from them what the primary action, the placeholder and
 * the hints show. The property setters ignore a value equal to the current one, store a new one
 * and then signal; changes that start on the user's side also go out through a separate edited
 * signal, so the caller can store them. Picked files are read asynchronously and merged into the
 * attachments when the reading ends. The mention and command lists are rebuilt from a query and
 * its candidates, and choosing a row leaves a pending insertion that the message field's side
 * applies and then acknowledges.
 */
#include "ComposerState.h"

#include "Bot.h"
#include "FileRepository.h"
#include "foundation/text/Text.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>

#include <algorithm>

namespace nemba {

namespace {

// The only names setConnectionName accepts. The first must stay "ready": primaryAction and submit
// compare with index 0, while placeholderText and sendHint compare with literal texts, so a rename
// has to be made in both places.
const QString kConnectionNames[] = {QStringLiteral("ready"), QStringLiteral("connecting"),
                                    QStringLiteral("notConnected"), QStringLiteral("needsSetup")};

// Turns a stored selection into a row that exists now. The stored value may outlast the list it
// was made for: 4 with 3 rows gives 2, and any value with 0 rows gives -1.
int clampedSelection(int selection, qsizetype count)
{
    if (count == 0 || selection < 0)
        return -1;
    return int(std::min<qsizetype>(selection, count - 1));
}

// Moves a selection by one row, stopping at the ends.
int moved(int selection, qsizetype count, MentionKey key)
{
    // Clamped before stepping, so a stale selection moves from the row shown as selected: with 3
    // rows a stored 7 counts as 2, and up gives 1. Needs at least one row, since the upper bound
    // would otherwise be -1; handleCompletionKey calls it only for a list with rows.
    const int c = int(std::min<qsizetype>(std::max(selection, 0), count - 1));
    return key == MentionKey::up ? std::max(c - 1, 0) : int(std::min<qsizetype>(c + 1, count - 1));
}

} // namespace

ComposerState::ComposerState(QObject *parent)
    : QObject(parent)
{
}

void ComposerState::setPrompt(const QString &prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    // promptChanged is for the text itself; inputsChanged is for canSend, the primary action and
    // the label, which depend on whether the prompt is blank.
    Q_EMIT promptChanged();
    Q_EMIT inputsChanged();
}

void ComposerState::reportPrompt(const QString &prompt)
{
    setPrompt(prompt);
    // Goes out even when setPrompt found the text unchanged, and after the state holds it. A
    // caller that writes the same text back in response ends at setPrompt's equality check.
    Q_EMIT promptEdited(prompt);
}

void ComposerState::reportFocus(bool focused)
{
    Q_EMIT focusReported(focused);
}

void ComposerState::setAttachments(const QList<FileReference> &attachments)
{
    if (attachments == m_attachments)
        return;
    m_attachments = attachments;
    // The rows mirror the references one for one and in order. They are replaced before
    // inputsChanged, so a listener finds the list and the rows in step.
    QList<CompletionListModel::Row> rows;
    for (const FileReference &reference : attachments) {
        CompletionListModel::Row row;
        row.id = reference.id;
        row.title = reference.name.value_or(QString());
        row.kind = reference.kind == FileReference::Kind::image ? QStringLiteral("image") : QStringLiteral("file");
        // A reference without a local path keeps an empty summary.
        if (const auto path = FileRepository::fileURL(reference))
            row.summary = QUrl::fromLocalFile(*path).toString();
        row.accessibleText = row.title;
        rows.append(row);
    }
    m_attachmentItems.setRows(rows);
    Q_EMIT inputsChanged();
}

// Accepts the typed list or a plain list of variants, as QML may pass either. In a plain list,
// entries that don't convert to a FileReference are dropped; a value that yields no list gives an
// empty one and so clears the attachments.
void ComposerState::setAttachmentsValue(const QVariant &value)
{
    if (value.canConvert<QList<FileReference>>()) {
        setAttachments(value.value<QList<FileReference>>());
        return;
    }
    QList<FileReference> references;
    for (const QVariant &item : value.toList()) {
        if (item.canConvert<FileReference>())
            references.append(item.value<FileReference>());
    }
    setAttachments(references);
}

// For changes that start here rather than with the caller: adopted files and removals. The state
// is updated first, so a handler of attachmentsEdited reads the new list from attachments().
void ComposerState::writeAttachments(const QList<FileReference> &attachments)
{
    setAttachments(attachments);
    Q_EMIT attachmentsEdited(QVariant::fromValue(attachments));
}

void ComposerState::setCanStage(bool canStage)
{
    if (canStage == m_canStage)
        return;
    m_canStage = canStage;
    Q_EMIT inputsChanged();
}

void ComposerState::removeAttachment(const QString &id)
{
    // Works on a copy, so setAttachments can still compare the old list with the new. An unknown
    // id removes nothing and emits nothing.
    QList<FileReference> attachments = m_attachments;
    if (attachments.removeIf([&](const FileReference &r) { return r.id == id; }) > 0)
        writeAttachments(attachments);
}

void ComposerState::adoptFiles(const QList<QUrl> &urls)
{
    QList<ComposerAttachments::Pick> picks;
    for (const QUrl &url : urls)
        picks.append(ComposerAttachments::Pick::fromURL(url));
    adoptPicks(picks);
}

// Starts one asynchronous read for the batch. Several batches may run at once, and m_isAdopting
// counts files across them: 3 picks followed by 2 show 5 until one batch ends. m_canStage is taken
// as it stands when the read starts.
void ComposerState::adoptPicks(const QList<ComposerAttachments::Pick> &picks)
{
    if (picks.isEmpty())
        return;
    // The batch's size travels with the callback, so adopted subtracts exactly what was added
    // here, whatever number of results comes back.
    const int count = int(picks.size());
    m_isAdopting += count;
    Q_EMIT adoptingChanged();
    // The read can finish after this object is gone; the guarded pointer keeps the callback from
    // touching it.
    QPointer<ComposerState> self(this);
    QCoro::connect(ComposerAttachments::read(picks, m_canStage), this,
                   [self, count](const QList<ComposerAttachments::Result> &results) {
                       if (self)
                           self->adopted(count, results);
                   });
}

void ComposerState::adopted(int count, const QList<ComposerAttachments::Result> &results)
{
    m_isAdopting = std::max(0, m_isAdopting - count);
    Q_EMIT adoptingChanged();
    QStringList reasons;
    // Starts from the list as it is now, not as it was when the read began, so attachments added
    // or removed in the meantime stay that way.
    QList<FileReference> attachments = m_attachments;
    for (const ComposerAttachments::Result &result : results) {
        // A result without a reference carries a reason instead. The same reason from several
        // files is shown once.
        if (!result.reference) {
            if (!reasons.contains(result.reason))
                reasons.append(result.reason);
            continue;
        }
        // Checked against the growing list, so two results with the same id within one batch also
        // add a single attachment.
        const bool attached = std::any_of(attachments.cbegin(), attachments.cend(),
                                          [&](const FileReference &r) { return r.id == result.reference->id; });
        if (!attached)
            attachments.append(*result.reference);
    }
    // One write for the whole batch, so the caller gets a single attachmentsEdited, or none when
    // nothing was new. Files that could be read are attached even when others in the batch failed.
    if (attachments != m_attachments)
        writeAttachments(attachments);
    // Replaces an earlier failure; a batch without failures leaves the earlier one shown.
    if (!reasons.isEmpty())
        setFailure(reasons.join(QStringLiteral("\n\n")));
}

std::optional<std::pair<QByteArray, QString>> ComposerState::pasteboardImage()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return std::nullopt;
    // Only these two, PNG first; the bytes as they are, never converted.
    for (const char *type : {"image/png", "image/tiff"}) {
        if (data->hasFormat(QLatin1String(type)))
            return std::pair(data->data(QLatin1String(type)), QString::fromLatin1(type));
    }
    return std::nullopt;
}

void ComposerState::setResponding(bool responding)
{
    if (responding == m_isResponding)
        return;
    m_isResponding = responding;
    Q_EMIT inputsChanged();
}

void ComposerState::setHasActiveTurn(bool active)
{
    if (active == m_hasActiveTurn)
        return;
    m_hasActiveTurn = active;
    Q_EMIT inputsChanged();
}

QString ComposerState::connectionName() const
{
    return m_connection;
}

// An unknown name is ignored and the current connection stays, so m_connection holds one of
// kConnectionNames at all times.
void ComposerState::setConnectionName(const QString &name)
{
    if (name == m_connection || std::find(std::begin(kConnectionNames), std::end(kConnectionNames), name)
                                    == std::end(kConnectionNames))
        return;
    m_connection = name;
    Q_EMIT inputsChanged();
}

void ComposerState::setAllowsSelectedMentions(bool allows)
{
    if (allows == m_allowsSelectedMentions)
        return;
    m_allowsSelectedMentions = allows;
    Q_EMIT allowsSelectedMentionsChanged();
}

void ComposerState::setMentionCandidates(const QList<MentionCandidate> &candidates)
{
    if (candidates == m_mentionCandidates)
        return;
    m_mentionCandidates = candidates;
    // Refilters an open list without touching the query or the stored selection, so a mere status
    // change doesn't throw the user back to the first row.
    refreshMentionRows();
    Q_EMIT mentionCandidatesChanged();
}

// A variant that doesn't convert becomes an empty list, which clears the candidates and closes the
// mention list.
void ComposerState::setMentionCandidatesValue(const QVariant &value)
{
    setMentionCandidates(value.value<QList<MentionCandidate>>());
}

void ComposerState::setCommandCandidates(const QList<BackendCommand> &commands)
{
    if (commands == m_commandCandidates)
        return;
    m_commandCandidates = commands;
    // Only the rows are rebuilt; the stored report keeps the choices it was made with. The text
    // controller hears commandCandidatesChanged and works out the report at the caret again.
    refreshCommandRows();
    Q_EMIT commandCandidatesChanged();
}

void ComposerState::setCommandCandidatesValue(const QVariant &value)
{
    setCommandCandidates(value.value<QList<BackendCommand>>());
}

void ComposerState::setPlaceholder(const QString &placeholder)
{
    if (placeholder == m_placeholder)
        return;
    m_placeholder = placeholder;
    Q_EMIT inputsChanged();
}

void ComposerState::setUnavailableReason(const QString &reason)
{
    if (reason == m_unavailableReason)
        return;
    m_unavailableReason = reason;
    Q_EMIT inputsChanged();
}

void ComposerState::setInterfaceScale(double scale)
{
    // Scales of zero or less are ignored, because singleLineHeight multiplies by the scale and the
    // field's height would collapse with it.
    if (qFuzzyCompare(scale, m_interfaceScale) || scale <= 0)
        return;
    m_interfaceScale = scale;
    Q_EMIT interfaceScaleChanged();
    // A new zoom starts the field over at one line; the field grows it again.
    setFieldHeight(singleLineHeight());
}

void ComposerState::setFieldHeight(double height)
{
    if (qFuzzyCompare(height, m_fieldHeight))
        return;
    m_fieldHeight = height;
    Q_EMIT fieldHeightChanged();
}

bool ComposerState::canSend() const
{
    // Attachments alone are enough, so a message may go out with a blank prompt.
    return !isBlank(m_prompt) || !m_attachments.isEmpty();
}

// Content decides first. With something to send the button sends or is disabled, even while a turn
// is active; stop is offered only by an empty composer. So ready and not responding gives send,
// ready but responding gives disabled, and no content with an active turn gives stop whatever the
// connection is.
ComposerPrimaryAction ComposerState::primaryAction() const
{
    if (canSend())
        return m_connection == kConnectionNames[0] && !m_isResponding ? ComposerPrimaryAction::send
                                                                      : ComposerPrimaryAction::disabled;
    return m_hasActiveTurn ? ComposerPrimaryAction::stop : ComposerPrimaryAction::disabled;
}

QString ComposerState::primaryActionName() const
{
    switch (primaryAction()) {
    case ComposerPrimaryAction::send:
        return QStringLiteral("send");
    case ComposerPrimaryAction::stop:
        return QStringLiteral("stop");
    case ComposerPrimaryAction::disabled:
        break;
    }
    return QStringLiteral("disabled");
}

QString ComposerState::placeholderText() const
{
    if (!m_placeholder.isEmpty())
        return m_placeholder;
    if (m_connection == QLatin1String("ready"))
        return tr("Message");
    if (m_connection == QLatin1String("needsSetup"))
        return tr("Connect a bot to begin");
    // Reached for both connecting and notConnected.
    return tr("Bot not connected");
}

QString ComposerState::sendLabel() const
{
    // A disabled button keeps the send wording; only stop changes the label.
    return primaryAction() == ComposerPrimaryAction::stop ? tr("Stop") : tr("Send message");
}

QString ComposerState::sendHint() const
{
    if (m_connection == QLatin1String("connecting"))
        return tr("Connecting…");
    if (m_connection == QLatin1String("notConnected"))
        return tr("Not connected");
    if (m_connection == QLatin1String("needsSetup"))
        return tr("No bot set up");
    return QString();
}

int ComposerState::selectedMentionRow() const
{
    return clampedSelection(m_mentionSelection, m_mentionItems.rowCount());
}

int ComposerState::selectedCommandRow() const
{
    return clampedSelection(m_commandSelection, m_commandItems.rowCount());
}

std::optional<BackendID> ComposerState::selectedMentionID() const
{
    const int row = selectedMentionRow();
    // The row can index m_visibleMentions because refreshMentionRows fills it together with
    // m_mentionItems, row for row.
    return row < 0 ? std::nullopt : std::optional(m_visibleMentions.at(row).configuration.id);
}

std::optional<QString> ComposerState::selectedCommandID() const
{
    const int row = selectedCommandRow();
    return row < 0 ? std::nullopt : std::optional(m_commandItems.rows().at(row).id);
}

// Keeps the candidates' order but drops their host and status, for the mention functions that take
// configurations only.
QList<BackendConfiguration> ComposerState::roster() const
{
    QList<BackendConfiguration> configurations;
    configurations.reserve(m_mentionCandidates.size());
    for (const MentionCandidate &candidate : m_mentionCandidates)
        configurations.append(candidate.configuration);
    return configurations;
}

// A missing query closes the list. The selection starts again at the first row even for the same
// text, which is why the text controller calls this only when the query has changed.
void ComposerState::setMentionQuery(const std::optional<QString> &query)
{
    m_mentionQuery = query;
    m_mentionSelection = 0;
    refreshMentionRows();
}

void ComposerState::setCommandReport(const std::optional<ComposerCommand::Report> &report)
{
    m_commandReport = report;
    m_commandSelection = 0;
    refreshCommandRows();
}

// The field's acknowledgement once it has dealt with the pending mention, inserted or not. Until
// then the value stays set, and the controller uses its id to keep from inserting it twice.
void ComposerState::mentionCommitted()
{
    if (!m_pendingMention)
        return;
    m_pendingMention.reset();
    Q_EMIT pendingChanged();
}

void ComposerState::commandCommitted()
{
    if (!m_pendingCommandInsertion)
        return;
    m_pendingCommandInsertion.reset();
    Q_EMIT pendingChanged();
}

// Mentions come first: while that list has rows, the command list gets no keys. True means the key
// was used, and with a list open that holds even for up on the first row.
bool ComposerState::handleCompletionKey(MentionKey key)
{
    const qsizetype mentions = m_mentionItems.rowCount();
    const qsizetype commands = m_commandItems.rowCount();
    if (mentions > 0) {
        switch (key) {
        case MentionKey::up:
        case MentionKey::down:
            m_mentionSelection = moved(m_mentionSelection, mentions, key);
            Q_EMIT listsChanged();
            break;
        case MentionKey::commit:
            commitMentionRow(selectedMentionRow());
            break;
        // Clears only the query kept here. The controller still remembers the text it last
        // reported, so the list stays closed until the query's text changes.
        case MentionKey::dismiss:
            setMentionQuery(std::nullopt);
            break;
        }
        return true;
    }
    if (commands > 0) {
        switch (key) {
        case MentionKey::up:
        case MentionKey::down:
            m_commandSelection = moved(m_commandSelection, commands, key);
            Q_EMIT listsChanged();
            break;
        case MentionKey::commit:
            commitCommandRow(selectedCommandRow());
            break;
        case MentionKey::dismiss:
            setCommandReport(std::nullopt);
            break;
        }
        return true;
    }
    return false;
}

// The Enter key's path. Unlike triggerPrimaryAction it never stops a turn, and it explains a
// refusal. With a ready bot that is still responding neither branch applies, so the message just
// stays in the field.
void ComposerState::submit()
{
    if (primaryAction() == ComposerPrimaryAction::send) {
        Q_EMIT sendRequested();
        return;
    }
    // A message that could go but for the bot: say why it stays, in the bot's
    // own words where the chat has them.
    if (canSend() && m_connection != kConnectionNames[0]) {
        const QString reason = m_unavailableReason.isEmpty() ? sendHint() : m_unavailableReason;
        setFailure(reason.isEmpty() ? tr("Not connected") : reason, tr("Can't send this message"));
    }
}

// The button's path: it can stop a turn, and a disabled action gives no explanation.
void ComposerState::triggerPrimaryAction()
{
    switch (primaryAction()) {
    case ComposerPrimaryAction::send:
        Q_EMIT sendRequested();
        break;
    case ComposerPrimaryAction::stop:
        Q_EMIT stopRequested();
        break;
    case ComposerPrimaryAction::disabled:
        break;
    }
}

void ComposerState::commitMentionRow(int row)
{
    // A row may come from a list that has since shrunk, or be -1 from an empty one; both are
    // ignored.
    if (row < 0 || row >= m_visibleMentions.size())
        return;
    // Copied out before refreshMentionRows clears m_visibleMentions. pendingChanged comes last,
    // when the list is already closed, and sets the controller to insert the mention.
    m_pendingMention = m_visibleMentions.at(row).configuration;
    m_mentionQuery.reset();
    refreshMentionRows();
    Q_EMIT pendingChanged();
}

void ComposerState::hoverMentionRow(int row)
{
    if (row < 0 || row >= m_visibleMentions.size() || row == m_mentionSelection)
        return;
    m_mentionSelection = row;
    Q_EMIT listsChanged();
}

void ComposerState::commitCommandRow(int row)
{
    if (!m_commandReport || row < 0 || row >= m_commandItems.rowCount())
        return;
    const QString id = m_commandItems.rows().at(row).id;
    // A name row gets its slash back, "help" giving "/help ", while an argument choice goes in
    // bare, "fast" giving "fast ".
    const QString text = m_commandReport->isName() ? u'/' + id + u' ' : id + u' ';
    // The new id lets the controller tell two insertions of the same command apart; the key lets
    // it check that the caret is still at the query this row was offered for. The key has to be
    // read before the report is reset below.
    m_pendingCommandInsertion = ComposerCommand::Insertion{QUuid::createUuid(), text, m_commandReport->key()};
    m_commandReport.reset();
    refreshCommandRows();
    Q_EMIT pendingChanged();
}

// Shares the selection that the arrow keys move. Hovering the selected row again emits nothing.
void ComposerState::hoverCommandRow(int row)
{
    if (row < 0 || row >= m_commandItems.rowCount() || row == m_commandSelection)
        return;
    m_commandSelection = row;
    Q_EMIT listsChanged();
}

void ComposerState::pasteImage()
{
    // The image takes the same path as picked files, so it counts in isAdopting and may fail with
    // a reason.
    if (const auto image = pasteboardImage())
        adoptPicks({ComposerAttachments::Pick::fromBytes(image->first, QStringLiteral("Pasted image"), image->second)});
    else
        setFailure(tr("There's no image on the clipboard."));
}

void ComposerState::dismissFailure()
{
    setFailure(QString());
}

void ComposerState::setFailure(const QString &failure, const QString &title)
{
    // An empty failure clears the title with it. A failure without a title is taken as an
    // attachment's, so any other kind has to pass its own, as submit does.
    const QString shownTitle = failure.isEmpty() ? QString() : title.isEmpty() ? tr("Can't attach that") : title;
    if (failure == m_failure && shownTitle == m_failureTitle)
        return;
    m_failure = failure;
    m_failureTitle = shownTitle;
    Q_EMIT failureChanged();
}

void ComposerState::refreshMentionRows()
{
    m_visibleMentions.clear();
    if (m_mentionQuery && !m_mentionCandidates.isEmpty()) {
        // The filter returns configurations only, and the rows follow its order. Each is matched
        // back by id to recover the candidate's host and status.
        for (const BackendConfiguration &configuration : AgentMention::filterCandidates(*m_mentionQuery, roster())) {
            const auto candidate = std::find_if(m_mentionCandidates.cbegin(), m_mentionCandidates.cend(),
                                                [&](const MentionCandidate &c) { return c.configuration.id == configuration.id; });
            if (candidate != m_mentionCandidates.cend())
                m_visibleMentions.append(*candidate);
        }
    }
    QList<CompletionListModel::Row> rows;
    rows.reserve(m_visibleMentions.size());
    for (const MentionCandidate &candidate : m_visibleMentions) {
        const QString status = Bot::statusText(candidate.configuration, candidate.status);
        CompletionListModel::Row row;
        row.id = candidate.configuration.id.rawValue;
        row.title = candidate.configuration.name;
        // The visible line shows the host once connected and the status until then; the accessible
        // text carries both.
        row.summary = candidate.status.isConnected() ? candidate.host : status;
        switch (candidate.status.kind()) {
        case BackendConnectionStatus::Kind::connected:
            row.dot = CompletionListModel::Dot::connected;
            break;
        case BackendConnectionStatus::Kind::notConfigured:
            row.dot = CompletionListModel::Dot::absent;
            break;
        // Kinds other than connected and notConfigured share the waiting dot.
        default:
            row.dot = CompletionListModel::Dot::waiting;
        }
        row.accessibleText = candidate.configuration.name + QStringLiteral(". ") + candidate.host + QStringLiteral(". ") + status;
        rows.append(row);
    }
    m_mentionItems.setRows(rows);
    Q_EMIT listsChanged();
}

void ComposerState::refreshCommandRows()
{
    QList<CompletionListModel::Row> rows;
    // The id is what commitCommandRow inserts, so a name's id has no slash while its title does.
    auto add = [&rows](const QString &id, const QString &title, const std::optional<QString> &hint,
                       const std::optional<QString> &summary) {
        CompletionListModel::Row row;
        row.id = id;
        row.title = title;
        row.hint = hint.value_or(QString());
        row.summary = summary.value_or(QString());
        row.accessibleText = summary ? title + QStringLiteral(". ") + *summary : title;
        rows.append(row);
    };
    if (m_commandReport) {
        // Names are matched against all command candidates, arguments only against the choices
        // that came with the report.
        if (const auto *name = std::get_if<ComposerCommand::Query>(&m_commandReport->query)) {
            for (const BackendCommand &command : ComposerCommand::matchingCommands(name->text, m_commandCandidates))
                add(command.name, u'/' + command.name, command.hint, command.summary);
        } else {
            const auto &argument = std::get<ComposerCommand::ArgumentQuery>(m_commandReport->query);
            for (const BackendCommandChoice &choice : ComposerCommand::matchingChoices(argument.text, argument.choices))
                add(choice.name, choice.name, choice.hint, choice.summary);
        }
    }
    m_commandItems.setRows(rows);
    // Sent without a report too, when the rows are empty: this is how the open list closes.
    Q_EMIT listsChanged();
}

} // namespace nemba
