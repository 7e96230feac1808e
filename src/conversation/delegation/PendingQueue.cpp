/*
 * Holds the queue of waiting requests and converts it between a list of entries and the parallel
 * columns it is stored as. The id ties the columns together, so an entry's extras are found only
 * through the id it was given by position.
 */
#include "PendingQueue.h"

#include <QUuid>

namespace nemba {

QString freshDelegationID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

PendingQueue PendingQueue::fromColumns(const QStringList &requests, const QStringList &ids,
                                       const QMap<QString, QString> &instructions,
                                       const QMap<QString, QList<FileReference>> &attachments,
                                       const QMap<QString, BackendSessionConfigurationChange> &configurations)
{
    PendingQueue queue;
    queue.entries.reserve(requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        Entry entry;
        // With requests [a, b] and ids [X], b gets a fresh id. No stored map key matches it, so b
        // has no instructions, files or configuration change.
        entry.id = i < ids.size() ? ids.at(i) : freshDelegationID();
        entry.request.text = requests.at(i);
        // An id the map lacks yields an empty list here and an empty change below.
        entry.request.attachments = attachments.value(entry.id);
        entry.request.configuration = configurations.value(entry.id);
        if (const auto it = instructions.constFind(entry.id); it != instructions.constEnd())
            entry.instructions = *it;
        queue.entries.append(std::move(entry));
    }
    return queue;
}

QStringList PendingQueue::requestTexts() const
{
    QStringList texts;
    texts.reserve(entries.size());
    for (const Entry &entry : entries)
        texts.append(entry.request.text);
    return texts;
}

QStringList PendingQueue::entryIDs() const
{
    QStringList ids;
    ids.reserve(entries.size());
    for (const Entry &entry : entries)
        ids.append(entry.id);
    return ids;
}

QMap<QString, QString> PendingQueue::instructionsByID() const
{
    QMap<QString, QString> map;
    for (const Entry &entry : entries) {
        // The removal matters for a repeated id: a later entry without instructions clears what an
        // earlier one put in.
        if (entry.instructions)
            map.insert(entry.id, *entry.instructions);
        else
            map.remove(entry.id);
    }
    return map;
}

QMap<QString, QList<FileReference>> PendingQueue::attachmentsByID() const
{
    QMap<QString, QList<FileReference>> map;
    for (const Entry &entry : entries) {
        if (!entry.request.attachments.isEmpty())
            map.insert(entry.id, entry.request.attachments);
    }
    return map;
}

QMap<QString, BackendSessionConfigurationChange> PendingQueue::configurationsByID() const
{
    QMap<QString, BackendSessionConfigurationChange> map;
    for (const Entry &entry : entries) {
        // Entries without a change get no key; fromColumns reads a missing key back as the same
        // empty change.
        if (entry.request.configuration != BackendSessionConfigurationChange{})
            map.insert(entry.id, entry.request.configuration);
    }
    return map;
}

void PendingQueue::append(TurnRequest request, QString id, std::optional<QString> instructions)
{
    entries.append(Entry{std::move(id), std::move(request), std::move(instructions)});
}

} // namespace nemba
