#pragma once

#include "BackendFile.h"
#include "BackendRole.h"
#include "BackendToolEvent.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// One message of a back end's history, in the flat form that every back end
// lowers its agent's history to before grouping it into turns. Identified by
// `id`; neither compared nor coded.
struct BackendMessage
{
    QString id;
    BackendRole role = BackendRole::user;
    QString text;
    std::optional<QDateTime> createdAt;
    QList<BackendFile> media;
    QList<BackendToolEvent> tools;
    // An assistant message that carries the turn's reply: its id, non-blank
    // text and time become the turn's. Others add only their tools and files.
    bool recordsReply = false;
};

} // namespace nemba
