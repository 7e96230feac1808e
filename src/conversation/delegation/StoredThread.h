#pragma once

#include "BackendInteraction.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationChange.h"
#include "DelegationThread.h"
#include "FileReference.h"
#include "foundation/data/Json.h"
#include "foundation/data/JsonStream.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// A delegation thread as a delegation file holds it. Kinds and statuses are
// strings, so files of older and newer releases stay readable; older layouts
// are read (never written) and upgraded on reading.
//
// Reading is lenient per key and strict per file: a missing or null key takes
// its default, but a value of the wrong type anywhere (or a thread without
// "id") throws, failing the whole file. Dates follow the JsonDateScope in force.
struct StoredThread
{
    struct StoredSubagent
    {
        QString id;
        QString title;
        QString agent;
        QString detail;
        QString status = QStringLiteral("completed");
        qint64 index = 0;

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredSubagent fromJson(const JsonNode &node);
    };

    struct StoredTool
    {
        QString id;
        QString name;
        QString preview;
        QString details;
        QString output;
        QString status = QStringLiteral("complete");
        QList<StoredSubagent> subagents;

        [[nodiscard]] static StoredTool from(const BackendToolEvent &event);
        // Working and thinking read as complete, running sub-agents as
        // completed; texts are bounded as every tool event's are.
        [[nodiscard]] BackendToolEvent makeEvent() const;

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredTool fromJson(const JsonNode &node);
    };

    struct StoredItem
    {
        QString kind = QStringLiteral("activity");
        QString id;
        QString text;
        std::optional<StoredTool> tool;
        std::optional<BackendInteraction> interaction;

        [[nodiscard]] static StoredItem from(const DelegationTurnItem &item);
        // None for an unknown kind, or a tool or interaction item without its payload.
        [[nodiscard]] std::optional<DelegationTurnItem> makeItem() const;

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredItem fromJson(const JsonNode &node);
    };

    struct StoredTurn
    {
        QString id;
        QString request;
        QString statusKind = QStringLiteral("completed");
        QString statusText;
        QList<StoredItem> items;
        QList<FileReference> media;
        QList<FileReference> attachments;
        std::optional<QString> serverBoundaryID;
        std::optional<QString> serverUserMessageID;
        QDateTime startedAt;
        std::optional<QDateTime> finishedAt;

        [[nodiscard]] static StoredTurn from(const DelegationTurn &turn);
        [[nodiscard]] DelegationTurn makeTurn() const;
        [[nodiscard]] static DelegationTurnStatus status(const QString &kind, const QString &text);
        // The items of a turn stored as a transcript and a tool list.
        [[nodiscard]] static QList<StoredItem> legacyItems(const QString &statusKind, const QString &statusText,
                                                           const QString &transcript, const QList<StoredTool> &tools);

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredTurn fromJson(const JsonNode &node);
    };

    struct StoredConversationTurn
    {
        QString id;
        QString request;
        std::optional<QString> responseID;
        QString text;
        std::optional<QDateTime> startedAt;
        std::optional<QDateTime> finishedAt;
        QList<FileReference> attachments; // the turn's media
        QList<StoredTool> tools;
        bool filesAreComplete = false;

        [[nodiscard]] static StoredConversationTurn from(const ConversationTurn<FileReference> &turn);
        [[nodiscard]] ConversationTurn<FileReference> makeTurn() const;

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredConversationTurn fromJson(const JsonNode &node);
    };

    // A message of the older flat history; only read.
    struct StoredMessage
    {
        QString id;
        QString role = QStringLiteral("assistant");
        QString text;
        std::optional<QDateTime> createdAt;
        QList<FileReference> attachments;
        QList<StoredTool> tools;

        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static StoredMessage fromJson(const JsonNode &node);
    };

    QString id;
    QString backendID;
    QString backendName = QStringLiteral("Bot");
    QString chatID; // written as "conversationID"
    QStringList pendingRequests;
    QStringList pendingTurnIDs;
    QMap<QString, QString> pendingInstructions;
    QMap<QString, QList<FileReference>> pendingAttachments;
    QMap<QString, BackendSessionConfigurationChange> pendingConfigurations;
    BackendSessionConfigurationChange pendingConfiguration;
    QList<StoredTurn> turns;
    std::optional<QString> sessionID;
    std::optional<QString> lastResponseID;
    BackendSessionConfigurationChange acceptedConfiguration;
    BackendSessionConfiguration reportedConfiguration;
    QList<StoredConversationTurn> cachedConversation;

    [[nodiscard]] static StoredThread from(const DelegationThread &thread);
    // Expects at least one turn, which every decoded thread has.
    [[nodiscard]] DelegationThread makeThread() const;
    // The older flat history grouped into turns: each user message opens one.
    [[nodiscard]] static QList<StoredConversationTurn> legacyConversation(const QList<StoredMessage> &messages);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static StoredThread fromJson(const JsonNode &node);

    // A chat's threads as its file holds them (the array of toJson()), handed
    // to `sink` a turn at a time: a long chat's threads are never converted
    // or encoded whole. Throws EncodingError.
    static void encodeFile(const QList<DelegationThread> &threads, const ByteSink &sink);
};

} // namespace nemba
