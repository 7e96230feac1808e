#pragma once

#include "FileReference.h"

#include <QList>
#include <QString>

#include <variant>

namespace nemba {

// A message text split into Markdown parts and groups of the chat's images,
// in text order, plus the attachments no part shows. Part ids count 0, 1, 2 ...
// in the order the parts were made, so the unchanged start of a growing reply
// keeps its views.
struct InlineMarkdownContent
{
    struct Part
    {
        int id = 0;
        // Markdown text (untrimmed), or a non-empty group of image files.
        std::variant<QString, QList<FileReference>> content;

        [[nodiscard]] const QString *markdown() const { return std::get_if<QString>(&content); }
        [[nodiscard]] const QList<FileReference> *images() const { return std::get_if<QList<FileReference>>(&content); }

        friend bool operator==(const Part &, const Part &) = default;
    };

    QList<Part> parts;
    QList<FileReference> trailingAttachments;

    [[nodiscard]] static InlineMarkdownContent make(const QString &text, const QList<FileReference> &attachments);

    // Some image group, or some Markdown part that is not blank.
    [[nodiscard]] bool hasVisibleContent() const;
    // The Markdown texts of the parts, in order.
    [[nodiscard]] QStringList markdownTexts() const;

    friend bool operator==(const InlineMarkdownContent &, const InlineMarkdownContent &) = default;
};

} // namespace nemba
