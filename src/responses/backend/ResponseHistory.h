#pragma once

#include "records/ResponseItem.h"

#include "BackendMessage.h"

#include <QList>
#include <QString>

namespace nemba {

// The text of a message item: each "input_text" or "output_text" part under
// "content", joined; empty when "content" is no list.
[[nodiscard]] QString contentText(const ResponseItem &item);

// A session's items as flat messages, in one pass: a tool item is an assistant
// message of its own; a message joins only tools seen before it; a file joins
// the last assistant message. Items that do not fit are skipped; never fails.
[[nodiscard]] QList<BackendMessage> historyMessages(const QList<ResponseItem> &items);

} // namespace nemba
