#pragma once

#include "BackendFile.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace nemba {

// The file references a Hermes agent writes into its texts: local Markdown
// image links, "MEDIA:<path>" lines, and, in texts read back from a session,
// "@image:" references and "@file:" lines. These find them and take them out
// of the text users see. Pure; safe on any thread.
namespace HermesContent {

struct Media
{
    // Local image links rewritten to file links, "MEDIA:" references removed.
    QString text;
    // The files of the local image links.
    QList<BackendFile> files;
    // The "MEDIA:" paths in text order, repeats kept.
    QStringList paths;

    friend bool operator==(const Media &, const Media &) = default;
};

struct ImageReferences
{
    QString text;
    // In text order, repeats kept.
    QStringList paths;

    friend bool operator==(const ImageReferences &, const ImageReferences &) = default;
};

// A text with neither "![" nor "MEDIA:" comes back byte for byte.
[[nodiscard]] Media extractMedia(const QString &text);
// A text without "@image:" comes back byte for byte.
[[nodiscard]] ImageReferences extractImageReferences(const QString &text);
// Removes lines that hold only an "@file:" reference.
[[nodiscard]] QString removeFileLines(const QString &text);
// What to show of a reply still streaming in: a "MEDIA:" reference whose path
// has not fully arrived, or a half-typed "MEDIA:", is hidden.
[[nodiscard]] QString streamingText(const QString &text);

// The length of a "MEDIA" start at the end of `text` (longest first), which
// streamingText() cuts off; 0 when there is none.
[[nodiscard]] qsizetype partialMarkerLength(const QString &text);

// Whether `text` may hold a reference extractMedia() acts on, or the start of
// one that streamingText() hides at its end.
[[nodiscard]] bool mayHoldMedia(QStringView text);
// Characters a streaming check must look back past the new text to find a
// reference marker split across two pieces.
inline constexpr qsizetype markerOverlap = 5;

// The last path component, as a file name.
[[nodiscard]] QString lastPathComponent(const QString &path);
// What follows the last "." of the file name; empty without one.
[[nodiscard]] QString pathExtension(const QString &path);

} // namespace HermesContent

} // namespace nemba
