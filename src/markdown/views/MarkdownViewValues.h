/*
 * Wraps engine types in comparable structs and registers them with Qt's meta-type system, so that
 * a QVariant can carry them.
 */
#pragma once

#include "MarkdownListener.h"
#include "MarkdownRenderConfig.h"
#include "MarkdownRenderable.h"
#include "RenderableDocument.h"

#include <QMetaType>

#include <memory>
#include <optional>

namespace nemba {

// Engine values as they travel through QML properties (inside QVariant).

struct RenderConfigValue
{
    MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    friend bool operator==(const RenderConfigValue &, const RenderConfigValue &) = default;
};

struct ListenerValue
{
    // Equality compares the pointers, so two listeners are equal only if they are the same object.
    std::shared_ptr<MarkdownListener> listener;
    friend bool operator==(const ListenerValue &, const ListenerValue &) = default;
};

struct RenderableValue
{
    // Empty when there is no block to show.
    std::optional<MarkdownRenderable> renderable;
    friend bool operator==(const RenderableValue &, const RenderableValue &) = default;
};

} // namespace nemba

// The macro must stand outside the namespace and after the complete types.
Q_DECLARE_METATYPE(nemba::AttributedText)
Q_DECLARE_METATYPE(nemba::RenderableDocument)
Q_DECLARE_METATYPE(nemba::RenderConfigValue)
Q_DECLARE_METATYPE(nemba::ListenerValue)
Q_DECLARE_METATYPE(nemba::RenderableValue)
