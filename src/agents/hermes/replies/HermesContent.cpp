/*
 * Finds file references in agent texts with regular expressions and edits them out, returning the
 * cleaned text beside the paths or files. extractMedia() first rewrites local image links, then
 * removes "MEDIA:" references from the result; streamingText() builds on it to decide what a
 * growing reply may show. Edits are applied from the last match to the first, because each one
 * shifts whatever follows it. The functions share only constants and compiled expressions.
 */
#include "HermesContent.h"

#include "FileTypes.h"
#include "NembaFileMarkdown.h"
#include "foundation/text/HexText.h"
#include "foundation/text/Text.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace nemba::HermesContent {

namespace {

const QString mediaMarker = QStringLiteral("MEDIA:");
const QString imageLinkOpener = QStringLiteral("![");
const QString imageMarker = QStringLiteral("@image:");

// A path starts with "~", "/" or a drive letter with its separator.
#define HERMES_PATH_START R"((?:~|/|[A-Za-z]:[\\/]))"

const QRegularExpression &mediaExpression()
{
    // Group 1 is the path, which ends at whitespace or a quote. Spaces before the marker go with
    // it: "See `MEDIA:/tmp/a.png`." leaves "See." and gives "/tmp/a.png". A relative path such as
    // "MEDIA:a.png" does not match.
    static const QRegularExpression expression(
        QStringLiteral(R"([ \t]*[`"']?MEDIA:[ \t]*()" HERMES_PATH_START R"([^\s`"']*)[`"']?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression &imageReferenceExpression()
{
    // Group 2 is a quoted path, which may hold spaces and must close with the quote it opened with
    // (\1); group 3 is a bare one. A bracketed note after it on the same line is taken too, so
    // `@image:"/tmp/my cat.png" [640x480]` goes whole.
    static const QRegularExpression expression(
        QStringLiteral(R"([ \t]*@image:[ \t]*(?:([`"'])([^\n]+?)\1|()" HERMES_PATH_START
                       R"([^\s`"']*))(?:[ \t]*\[[^\]\n]*\])?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression &fileLineExpression()
{
    // The match includes the line feed, so no empty line stays behind. A line with more words
    // after the reference does not match.
    static const QRegularExpression expression(
        QStringLiteral(R"(^[ \t]*@file:[ \t]*(?:`[^`\n]+`|"[^"\n]+"|'[^'\n]+'|\S+)[ \t]*(?:\n|$))"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::MultilineOption);
    return expression;
}

const QRegularExpression &blankRunExpression()
{
    // Needs at least three line feeds: "a\n\n\nb" shrinks to one blank line, "a\n\nb" is left
    // alone.
    static const QRegularExpression expression(QStringLiteral(R"(\n[ \t]*\n(?:[ \t]*\n)+)"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    return expression;
}

const QRegularExpression &drivePathExpression()
{
    static const QRegularExpression expression(QStringLiteral(R"(^[A-Za-z]:[\\/])"));
    return expression;
}

#undef HERMES_PATH_START

QString collapsedAndTrimmed(QString text)
{
    text.replace(blankRunExpression(), QStringLiteral("\n\n"));
    return text.trimmed();
}

QString withoutTrailingPunctuation(QString path)
{
    // Punctuation of the sentence sticks to a bare path: "/tmp/a.png)." becomes "/tmp/a.png".
    static const QString punctuation = QStringLiteral(",.;:)}]");
    while (!path.isEmpty() && punctuation.contains(path.back()))
        path.chop(1);
    return path;
}

bool isLocalSource(const QString &source)
{
    // Web addresses and relative paths are not local, so links to them stay as written.
    return source.startsWith(u'/') || source.startsWith(QLatin1String("~/")) || drivePathExpression().match(source).hasMatch();
}

BackendFile imageLinkFile(const NembaFileMarkdown::Image &link)
{
    // The ID depends only on the source as written, so repeated links to one path share an ID,
    // across texts too.
    const QByteArray digest = QCryptographicHash::hash(link.source.toUtf8(), QCryptographicHash::Sha256);
    const QString mimeType = mimeTypeForFileExtension(pathExtension(link.source));
    BackendFile file;
    file.id = QStringLiteral("file_") + digestPrefixHexString(digest, 16);
    file.kind = BackendFile::Kind::image;
    // The link itself says it is an image, so an unknown or non-image extension falls back to PNG.
    file.mimeType = mimeType.startsWith(QLatin1String("image/")) ? mimeType : QStringLiteral("image/png");
    // Only the path is kept here; the file is not read.
    file.content = BackendFileContent::deferred(BackendFileHandle{link.source});
    file.name = isBlank(link.alt) ? lastPathComponent(link.source) : link.alt;
    return file;
}

// Points the local image links at their files and leaves every other link
// as written. Files come in the order of each one's last link, as the shared
// rewriter answers them.
NembaFileMarkdown::RewrittenReply rewriteLocalImageLinks(const QString &text, const QList<NembaFileMarkdown::Image> &links,
                                                         const QHash<QString, BackendFile> &files)
{
    QString rewritten = text;
    QList<BackendFile> found;
    QSet<QString> ids;
    // The ranges refer to the original text and must be in text order; going backwards keeps the
    // earlier ones valid. For links A, B, A the walk finds A, then B, and the reversal below gives
    // B, A.
    for (auto link = links.crbegin(); link != links.crend(); ++link) {
        const auto file = files.constFind(link->source);
        if (file == files.constEnd())
            continue;
        rewritten.replace(link->sourceRange.location, link->sourceRange.length, NembaFileMarkdown::fileLinkSource(file->id));
        if (!ids.contains(file->id)) {
            ids.insert(file->id);
            found.append(*file);
        }
    }
    std::reverse(found.begin(), found.end());
    return {rewritten, found};
}

} // namespace

QString lastPathComponent(const QString &path)
{
    QStringView view(path);
    // Trailing slashes are ignored, so "/a/b/" gives "b". The size checks keep a bare "/" as "/"
    // rather than an empty name.
    while (view.size() > 1 && view.endsWith(u'/'))
        view.chop(1);
    const qsizetype slash = view.lastIndexOf(u'/');
    return (slash < 0 || view.size() == 1 ? view : view.sliced(slash + 1)).toString();
}

QString pathExtension(const QString &path)
{
    const QString name = lastPathComponent(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at the very start marks a hidden file, not an extension: ".bashrc" has none,
    // "a.tar.gz" has "gz".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

Media extractMedia(const QString &text)
{
    // Past this point the text is trimmed and its blank lines collapsed, even if no reference is
    // found.
    if (!text.contains(imageLinkOpener) && !text.contains(mediaMarker))
        return {text, {}, {}};

    const QList<NembaFileMarkdown::Image> links = NembaFileMarkdown::images(text);
    QHash<QString, BackendFile> localFiles;
    for (const NembaFileMarkdown::Image &link : links) {
        if (isLocalSource(link.source))
            localFiles.insert(link.source, imageLinkFile(link));
    }
    NembaFileMarkdown::RewrittenReply rewritten = localFiles.isEmpty()
        ? NembaFileMarkdown::RewrittenReply{text, {}}
        : rewriteLocalImageLinks(text, links, localFiles);

    QString cleaned = rewritten.text;
    QStringList paths;
    QList<QRegularExpressionMatch> matches;
    // Matched against the rewritten text, since the link rewrite has already moved the offsets.
    // All matches are gathered before the first removal; prepending restores text order.
    for (auto it = mediaExpression().globalMatch(cleaned); it.hasNext();)
        matches.append(it.next());
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        paths.prepend(withoutTrailingPunctuation(match->captured(1)));
        cleaned.remove(match->capturedStart(), match->capturedLength());
    }
    return {collapsedAndTrimmed(std::move(cleaned)), rewritten.files, paths};
}

ImageReferences extractImageReferences(const QString &text)
{
    if (!text.contains(imageMarker))
        return {text, {}};
    QString cleaned = text;
    QStringList paths;
    QList<QRegularExpressionMatch> matches;
    for (auto it = imageReferenceExpression().globalMatch(text); it.hasNext();)
        matches.append(it.next());
    for (auto match = matches.crbegin(); match != matches.crend(); ++match) {
        // An unmatched group starts at -1, which tells the two forms apart. A quoted path is taken
        // exactly as written, final punctuation included.
        paths.prepend(match->capturedStart(2) >= 0 ? match->captured(2) : withoutTrailingPunctuation(match->captured(3)));
        cleaned.remove(match->capturedStart(), match->capturedLength());
    }
    return {collapsedAndTrimmed(std::move(cleaned)), paths};
}

QString removeFileLines(const QString &text)
{
    QString cleaned = text;
    cleaned.replace(fileLineExpression(), QString());
    return collapsedAndTrimmed(std::move(cleaned));
}

QString streamingText(const QString &text)
{
    // Once one complete path is there, the text goes back unchanged, with its references still in
    // it.
    if (!extractMedia(text).paths.isEmpty())
        return text;
    // No reference has a usable path here, so everything from the last marker on is held back:
    // "Here: MEDIA:" shows as "Here:".
    const qsizetype marker = text.lastIndexOf(mediaMarker);
    if (marker >= 0)
        return text.left(marker).trimmed();
    // The marker may still be arriving: "Look ME" shows as "Look" until more text settles it.
    if (const qsizetype partial = partialMarkerLength(text); partial > 0)
        return text.chopped(partial).trimmed();
    return text;
}

qsizetype partialMarkerLength(const QString &text)
{
    // These are the marker's beginnings without its colon. The longest has 5 characters, as does
    // markerOverlap, so a changed marker means changing both.
    static const QStringList partialMarkers{QStringLiteral("MEDIA"), QStringLiteral("MEDI"), QStringLiteral("MED"),
                                            QStringLiteral("ME"), QStringLiteral("M")};
    for (const QString &partial : partialMarkers) {
        if (text.endsWith(partial))
            return partial.size();
    }
    return 0;
}

bool mayHoldMedia(QStringView text)
{
    // Must stay the same test as the shortcut in extractMedia(): where this is false, that
    // function returns the text untouched.
    return text.contains(imageLinkOpener) || text.contains(mediaMarker);
}

} // namespace nemba::HermesContent
