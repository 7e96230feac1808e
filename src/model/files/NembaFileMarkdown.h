#pragma once

#include "BackendFile.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <optional>

namespace nemba {

// Text operations on the files of Markdown replies. Inside the application a
// file in a text is an image link whose source is "nemba:file/" followed by the
// percent-encoded file id. All functions are pure and safe on any thread.
namespace NembaFileMarkdown {

// A span of a text in UTF-16 units, as QString indexes it.
struct Range
{
    qsizetype location = 0;
    qsizetype length = 0;

    [[nodiscard]] qsizetype end() const { return location + length; }
    // True when the two share at least one unit.
    [[nodiscard]] bool overlaps(const Range &other) const
    {
        return std::max(location, other.location) < std::min(end(), other.end());
    }

    friend bool operator==(const Range &, const Range &) = default;
};

// One image link of a text.
struct Image
{
    // The whole link, "![" through the closing ")".
    Range range;
    // The link's source, without the angle brackets it may be written in.
    Range sourceRange;
    // The text between "![" and "]", possibly empty.
    QString alt;
    // The text at sourceRange.
    QString source;

    friend bool operator==(const Image &, const Image &) = default;
};

// The start of a fenced code block line: its character ("~" or "`"), the
// length of its run, and whether only spaces and tabs follow the run.
struct FenceMarker
{
    QChar character;
    qsizetype runLength = 0;
    bool onlyWhitespaceAfter = false;

    friend bool operator==(const FenceMarker &, const FenceMarker &) = default;
};

struct RewrittenReply
{
    QString text;
    QList<BackendFile> files;
};

// Matches one Markdown image link: capture 1 the alt text, capture 2 a source in
// angle brackets, capture 3 a plain source; an optional title is ignored.
[[nodiscard]] const QRegularExpression &imageLinkExpression();

// The file id of a valid file link source: "nemba:file/" and a rest that is not
// empty, holds no "/" and percent-decodes to a value that is not blank. The id
// is that value, untrimmed.
[[nodiscard]] std::optional<QString> fileLinkID(const QString &source);

// The link source of a file id: "nemba:file/" and the id percent-encoded with
// the link character set.
[[nodiscard]] QString fileLinkSource(const QString &id);

// The image links outside code whose "!" is not escaped, in text order.
[[nodiscard]] QList<Image> images(const QString &text);

// Turns the image links of a reply into file links. A link whose source names a
// known file (by its exact text, the reply's remote files added under their URLs)
// or is a base64 data URL of an image gets that file's id; a link that resolves to
// nothing is removed. Valid file links stay. Returns the reply's files followed by
// the files the links added, the file of the last link first.
[[nodiscard]] RewrittenReply rewriteImageLinks(const QString &text, const QList<BackendFile> &files,
                                               const QHash<QString, BackendFile> &knownFiles);

// Renames the ids of the valid file links through `newIDs` (keyed by decoded id).
[[nodiscard]] QString replaceFileLinks(const QString &text, const QHash<QString, QString> &newIDs);

// The image file of a base64 "data:" image source; none for any other source.
[[nodiscard]] std::optional<BackendFile> inlineImageFile(const Image &image);

// Fenced and indented code blocks, then inline code spans.
[[nodiscard]] QList<Range> codeRanges(const QString &text);

// The fence marker of the line from `lineStart` to `contentsEnd` (its line break
// excluded): at most three spaces, then a run of "~" or "`".
[[nodiscard]] std::optional<FenceMarker> fenceMarker(const QString &text, qsizetype lineStart, qsizetype contentsEnd);

} // namespace NembaFileMarkdown

} // namespace nemba
