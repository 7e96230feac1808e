#pragma once

#include <QByteArray>
#include <QString>

namespace nemba::turn_items_detail {

// `text` as UTF-8 with a no-break space in front of every line, so that
// Markdown reads only its inline syntax: no line can open a block.
[[nodiscard]] QByteArray inlineOnlySource(const QString &text);

} // namespace nemba::turn_items_detail
