#pragma once

#include "BackendSessionConfigurationChange.h"
#include "FileReference.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// A request for a bot: its text, the files sent with it and the model and
// reasoning-effort change chosen for it (both parts absent: no change).
struct TurnRequest
{
    QString text;
    QList<FileReference> attachments;
    BackendSessionConfigurationChange configuration;

    friend bool operator==(const TurnRequest &, const TurnRequest &) = default;
};

// The requests of a thread that wait for their turn, in the order queued.
struct PendingQueue
{
    struct Entry
    {
        // The turn that runs the request takes this id.
        QString id;
        TurnRequest request;
        // Extra instructions that travel with this request only.
        std::optional<QString> instructions;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    QList<Entry> entries;

    // Builds a queue from its stored columns: one entry per request text, with
    // the id at the same position or a fresh id where `ids` is shorter; the maps
    // are looked up by that id. Surplus ids and unknown map keys are dropped.
    [[nodiscard]] static PendingQueue fromColumns(const QStringList &requests, const QStringList &ids,
                                                  const QMap<QString, QString> &instructions,
                                                  const QMap<QString, QList<FileReference>> &attachments,
                                                  const QMap<QString, BackendSessionConfigurationChange> &configurations);

    // The columns again. The maps hold only entries with something to store;
    // of two entries with one id the later decides.
    [[nodiscard]] QStringList requestTexts() const;
    [[nodiscard]] QStringList entryIDs() const;
    [[nodiscard]] QMap<QString, QString> instructionsByID() const;
    [[nodiscard]] QMap<QString, QList<FileReference>> attachmentsByID() const;
    [[nodiscard]] QMap<QString, BackendSessionConfigurationChange> configurationsByID() const;

    void append(TurnRequest request, QString id, std::optional<QString> instructions);

    [[nodiscard]] bool isEmpty() const { return entries.isEmpty(); }

    friend bool operator==(const PendingQueue &, const PendingQueue &) = default;
};

// The 36-character upper-case text of a fresh random UUID: the form of every
// id made up locally.
[[nodiscard]] QString freshDelegationID();

} // namespace nemba
