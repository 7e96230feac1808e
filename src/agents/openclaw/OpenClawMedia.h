#pragma once

#include "BackendFile.h"
#include "BackendMessage.h"
#include "NembaFileMarkdown.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

// How the messages of an OpenClaw session and the media of its replies become
// history messages and files.

namespace nemba {

// Where the files of one read may come from: `scope` keeps equal paths of
// different sessions apart; a local file gets a handle only inside `folders`
// (resolved, links followed).
struct OpenClawFileScope
{
    QString scope;
    QStringList folders;
};

// The folders in resolved form, missing ones left out. Touches the disk.
[[nodiscard]] QStringList resolvedOpenClawFolders(const QStringList &folders);
// Whether the resolved `path` lies inside one of the resolved folders, by whole components.
[[nodiscard]] bool isInsideOpenClawFolders(const QStringList &folders, const QString &path);

[[nodiscard]] std::optional<BackendMessage> openClawHistoryMessage(const QJsonValue &element, qsizetype position);
[[nodiscard]] std::optional<QString> openClawMessageText(const QJsonValue &value);
// Drops the "ATTACHMENT: " lines an agent run appended to a user's text.
[[nodiscard]] QString stripAttachmentLines(const QString &text);
[[nodiscard]] QList<BackendFile> openClawContentFiles(const QJsonValue &message, const QString &messageID);
[[nodiscard]] QStringList openClawMediaReferences(const QJsonValue &message);
[[nodiscard]] QList<BackendFile> uniqueFilesByID(const QList<BackendFile> &files);
// "/…", "~/…" or a drive letter with a slash or backslash.
[[nodiscard]] bool isLocalPathReference(const QString &text);

[[nodiscard]] QCoro::Task<NembaFileMarkdown::RewrittenReply> openClawTextImageFiles(QString text, OpenClawFileScope scope);
[[nodiscard]] QCoro::Task<QList<BackendFile>> openClawReferenceFiles(QStringList references, OpenClawFileScope scope);
[[nodiscard]] QCoro::Task<NembaFileMarkdown::RewrittenReply> openClawMessageMedia(QString text, std::optional<QJsonValue> message,
                                                                                  QString fallbackID, OpenClawFileScope scope);

} // namespace nemba
