#pragma once

#include "Chat.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// What reading one chat file gave: the chat, or why there is none.
struct ChatFileRead
{
    std::optional<Chat> chat;
    bool unreadable = false;
    // Set when the file did not open.
    std::optional<QString> openError;
    QString damagePath;
    QString damage;
    // Not read for its size alone.
    bool tooLarge = false;
};

// The chat folder as read from disk, before anything follows from it: no log
// line, no file moved or removed. Safe on any thread, so start-up can begin it
// before the application object exists; the store settles it on its own thread.
struct ChatStoreFolderRead
{
    QString directory;
    bool madeFolder = false;
    // False when the folder could not be listed; nothing else is set then.
    bool listed = false;
    // The files set aside as damaged in earlier runs.
    QStringList movedAsidePaths;
    // The chat files in folder order, each with what reading it gave.
    QStringList paths;
    QList<ChatFileRead> files;

    // Makes the folder when missing, lists it and reads every chat file, on
    // several threads when there are many. A chat's messages stay undecoded,
    // and in their file, where Chat::decodeStoredFile allows.
    [[nodiscard]] static ChatStoreFolderRead read(const QString &directory);
};

} // namespace nemba
