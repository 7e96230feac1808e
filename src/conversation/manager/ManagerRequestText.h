#pragma once

#include "FileReference.h"

#include <QList>
#include <QString>

namespace nemba {

// How a user message is described to a bot and to title generation: the text
// (its mention links already turned into labels by the caller) and, with
// attachments, a line "[The user attached: name (type), ...]" after a blank
// line, or that line alone when the text is blank.
[[nodiscard]] QString requestText(const QString &text, const QList<FileReference> &attachments);

} // namespace nemba
