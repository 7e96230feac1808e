#pragma once

#include <QColor>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

// "#RRGGBB", or "#AARRGGBB" when `includingAlpha` or the colour is not opaque.
[[nodiscard]] QString hexString(const QColor &color, bool includingAlpha);

// Reads "#RRGGBB", "AARRGGBB", "0xRGB" and the like; none when unreadable.
[[nodiscard]] std::optional<QColor> colorFromHex(const QString &text);

// A link destination as a URL, also when it is percent-encoded more than once
// or holds spaces, newlines or tabs; none when no repair makes it valid.
[[nodiscard]] std::optional<QUrl> lenientURL(const QString &text);

// Whether a link from bot text may be opened: only http, https, mailto and
// the application's own scheme. Views ask this before opening any URL.
[[nodiscard]] bool isOpenableLinkURL(const QUrl &url);

} // namespace nemba
