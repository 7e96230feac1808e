/*
 * Finds the image links of a Markdown text, leaves out those in code, and rewrites them to point
 * at files by id. Both rewriters get their links from images(), which looks for code blocks first,
 * then for code spans outside them, and drops links that are escaped or overlap either. They
 * collect edits against the untouched text and apply them in one pass, so the edits have to be in
 * text order and apart from one another.
 */
#include "NembaFileMarkdown.h"

#include "LinkCharacterSet.h"
#include "foundation/text/Base64.h"
#include "foundation/text/HexText.h"
#include "foundation/text/Text.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

namespace nemba::NembaFileMarkdown {

namespace {

const QString kFileLinkPrefix = QStringLiteral("nemba:file/");

// One line of a text: from its start to the end of its break, and the end of
// its contents before the break.
struct Line
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype contentsEnd = 0;
};

// Lines end at LF, CR, CR LF (one break), NEL, LINE SEPARATOR and PARAGRAPH
// SEPARATOR, as the Markdown readers of replies split them.
Line lineAt(const QString &text, qsizetype start)
{
    const qsizetype size = text.size();
    for (qsizetype i = start; i < size; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n' || c == 0x0085 || c == 0x2028 || c == 0x2029)
            return {start, i + 1, i};
        // For "a\r\nb" from 0 this gives end 3 and contentsEnd 1, so the LF does not start an
        // empty line of its own.
        if (c == u'\r')
            return {start, (i + 1 < size && text.at(i + 1) == u'\n') ? i + 2 : i + 1, i};
    }
    return {start, size, size};
}

// Callers test the count for oddness: one backslash before a backtick escapes it, while two are an
// escaped backslash and leave it active.
qsizetype backslashesBefore(const QString &text, qsizetype position)
{
    qsizetype count = 0;
    while (position - count > 0 && text.at(position - count - 1) == u'\\')
        ++count;
    return count;
}

struct CodeRanges
{
    // Each list is in text order and its ranges do not overlap one another.
    QList<Range> blocks;
    QList<Range> spans;
};

// Walks the text line by line with at most one fence open. While one is open only its closing
// marker counts, so an indented line inside it adds no range and the ranges stay apart. Outside
// fences, each indented line becomes a range of its own.
QList<Range> codeBlocks(const QString &text)
{
    struct OpenFence
    {
        qsizetype start;
        QChar character;
        qsizetype runLength;
    };

    QList<Range> blocks;
    std::optional<OpenFence> open;
    for (qsizetype position = 0; position < text.size();) {
        const Line line = lineAt(text, position);
        const auto marker = fenceMarker(text, line.start, line.contentsEnd);
        if (!open) {
            if (marker && marker->runLength >= 3) {
                open = OpenFence{line.start, marker->character, marker->runLength};
            } else {
                const QStringView contents = QStringView(text).sliced(line.start, line.contentsEnd - line.start);
                if (contents.startsWith(u'\t') || contents.startsWith(u"    "))
                    blocks.append({line.start, line.end - line.start});
            }
        } else if (marker && marker->character == open->character && marker->runLength >= open->runLength
                   && marker->onlyWhitespaceAfter) {
            // A fence opened with four backticks needs four or more to close, and a marker
            // followed by other text, such as a language name, cannot close one.
            blocks.append({open->start, line.end - open->start});
            open.reset();
        }
        position = line.end;
    }
    // A fence that is never closed takes the rest of the text.
    if (open)
        blocks.append({open->start, text.size() - open->start});
    return blocks;
}

// The starts of the maximal backtick runs of the text, by run length.
QHash<qsizetype, QList<qsizetype>> backtickRuns(const QString &text)
{
    QHash<qsizetype, QList<qsizetype>> runs;
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i) != u'`') {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && text.at(end) == u'`')
            ++end;
        // The scan runs forward, so the starts in each list ascend, as the binary search in
        // codeSpans needs.
        runs[end - i].append(i);
        i = end;
    }
    return runs;
}

QList<Range> codeSpans(const QString &text, const QList<Range> &blocks)
{
    QList<Range> spans;
    if (!text.contains(u'`'))
        return spans;
    // Finding each closing run through this index keeps unmatched runs from
    // rescanning the rest of the text.
    const QHash<qsizetype, QList<qsizetype>> runs = backtickRuns(text);
    // The position only moves forward and the blocks are in text order, so one index that never
    // goes back is enough.
    qsizetype blockIndex = 0;
    for (qsizetype position = 0; position < text.size();) {
        while (blockIndex < blocks.size() && blocks.at(blockIndex).end() <= position)
            ++blockIndex;
        if (blockIndex < blocks.size() && blocks.at(blockIndex).location <= position) {
            position = blocks.at(blockIndex).end();
            continue;
        }
        if (text.at(position) != u'`' || backslashesBefore(text, position) % 2 != 0) {
            ++position;
            continue;
        }
        qsizetype runEnd = position;
        while (runEnd < text.size() && text.at(runEnd) == u'`')
            ++runEnd;
        const qsizetype length = runEnd - position;
        const QList<qsizetype> sameLength = runs.value(length);
        // Searching from runEnd leaves out the opening run itself. In "`a` b" the runs of length 1
        // start at 0 and 2; from position 0 the search begins at 1 and finds 2, so the span has
        // location 0 and length 3.
        const auto closing = std::lower_bound(sameLength.cbegin(), sameLength.cend(), runEnd);
        if (closing == sameLength.cend()) {
            // Steps over the whole unmatched run, so that its tail is not tried as a shorter
            // opening run.
            position = runEnd;
            continue;
        }
        spans.append({position, *closing + length - position});
        position = *closing + length;
    }
    return spans;
}

CodeRanges findCodeRanges(const QString &text)
{
    CodeRanges code;
    code.blocks = codeBlocks(text);
    code.spans = codeSpans(text, code.blocks);
    return code;
}

// `ranges` in text order, none overlapping another.
bool overlapsAny(const QList<Range> &ranges, const Range &range)
{
    // Finds the first range that ends after the start of the given one. If that range does not
    // overlap, no later one can, since they begin further on.
    const auto candidate = std::partition_point(ranges.cbegin(), ranges.cend(),
                                                [&](const Range &r) { return r.end() <= range.location; });
    return candidate != ranges.cend() && candidate->overlaps(range);
}

struct Edit
{
    Range range;
    QString replacement;
};

// `edits` in text order, none overlapping another. One pass, however many links
// a reply has.
QString applyEdits(const QString &text, const QList<Edit> &edits)
{
    if (edits.isEmpty())
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype position = 0;
    for (const Edit &edit : edits) {
        // Edit ranges refer to the original text, so a replacement of another length does not
        // shift the later ones. Replacing location 1, length 2 of "abcd" with "X" copies "a", adds
        // "X" and goes on at 3, giving "aXd".
        result.append(QStringView(text).sliced(position, edit.range.location - position));
        result.append(edit.replacement);
        position = edit.range.end();
    }
    result.append(QStringView(text).sliced(position));
    return result;
}

// Whether "![" occurs in the text. A search for one character runs in wide
// steps, where QString::contains("![") reads a long reply character by
// character.
bool containsImageOpener(QStringView text)
{
    for (qsizetype at = text.indexOf(u'!'); at >= 0; at = text.indexOf(u'!', at + 1)) {
        if (at + 1 < text.size() && text.at(at + 1) == u'[')
            return true;
    }
    return false;
}

} // namespace

const QRegularExpression &imageLinkExpression()
{
    // Unicode properties make \s match Unicode white space, not only ASCII.
    static const QRegularExpression expression = [] {
        // For `![a](<x y> "t")` capture 1 is "a", capture 2 is "x y" and capture 3 is unset. Only
        // the bracketed form lets a source contain spaces or ")".
        QRegularExpression built(
            QStringLiteral(R"re(!\[([^\]]*)\]\(\s*(?:<([^>\n]+)>|([^\s)]+))(?:\s+(?:\"[^\"\n]*\"|'[^'\n]*'|\([^\)\n]*\)))?\s*\))re"),
            QRegularExpression::UseUnicodePropertiesOption);
        built.optimize();
        return built;
    }();
    return expression;
}

std::optional<QString> fileLinkID(const QString &source)
{
    if (!source.startsWith(kFileLinkPrefix))
        return std::nullopt;
    const QString rest = source.sliced(kFileLinkPrefix.size());
    // The slash check comes before decoding, so "nemba:file/a/b" is refused while
    // "nemba:file/a%2Fb" gives the id "a/b", which is how fileLinkSource writes that id.
    if (rest.isEmpty() || rest.contains(u'/'))
        return std::nullopt;
    return nonBlank(strictPercentDecoded(rest));
}

QString fileLinkSource(const QString &id)
{
    return kFileLinkPrefix + percentEncodedWithLinkCharacterSet(id);
}

std::optional<FenceMarker> fenceMarker(const QString &text, qsizetype lineStart, qsizetype contentsEnd)
{
    qsizetype position = lineStart;
    for (int spaces = 0; position < contentsEnd && text.at(position) == u' '; ++position) {
        // A fourth space rules out a fence, and codeBlocks then takes such a line as indented code
        // when no fence is open.
        if (++spaces > 3)
            return std::nullopt;
    }
    if (position >= contentsEnd)
        return std::nullopt;
    const QChar character = text.at(position);
    if (character != u'~' && character != u'`')
        return std::nullopt;
    qsizetype runEnd = position;
    while (runEnd < contentsEnd && text.at(runEnd) == character)
        ++runEnd;
    bool onlyWhitespace = true;
    for (qsizetype i = runEnd; i < contentsEnd && onlyWhitespace; ++i)
        onlyWhitespace = text.at(i) == u' ' || text.at(i) == u'\t';
    // Runs of any length are reported; codeBlocks applies the minimum of three. The line "  ```js"
    // gives length 3 with other text after it, so it can open a fence but not close one.
    return FenceMarker{character, runEnd - position, onlyWhitespace};
}

QList<Range> codeRanges(const QString &text)
{
    CodeRanges code = findCodeRanges(text);
    // The joined list is not in text order as a whole, so it does not suit overlapsAny, which
    // images() calls on each list separately.
    code.blocks.append(code.spans);
    return code.blocks;
}

QList<Image> images(const QString &text)
{
    QList<Image> found;
    // Every link starts so; most replies have none and skip the code scan.
    if (!containsImageOpener(text))
        return found;
    const CodeRanges code = findCodeRanges(text);
    QRegularExpressionMatchIterator matches = imageLinkExpression().globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const Range range{match.capturedStart(0), match.capturedLength(0)};
        if (backslashesBefore(text, range.location) % 2 != 0)
            continue;
        if (overlapsAny(code.blocks, range) || overlapsAny(code.spans, range))
            continue;
        // A capture group that took no part in the match starts at -1, which means the source was
        // written without angle brackets.
        const int sourceGroup = match.capturedStart(2) >= 0 ? 2 : 3;
        const Range sourceRange{match.capturedStart(sourceGroup), match.capturedLength(sourceGroup)};
        found.append({range, sourceRange, match.captured(1), match.captured(sourceGroup)});
    }
    return found;
}

RewrittenReply rewriteImageLinks(const QString &text, const QList<BackendFile> &files,
                                 const QHash<QString, BackendFile> &knownFiles)
{
    const QList<Image> links = images(text);
    if (links.isEmpty())
        return {text, files};

    QSet<QString> ids;
    for (const BackendFile &file : files)
        ids.insert(file.id);
    QHash<QString, BackendFile> lookup = knownFiles;
    for (const BackendFile &file : files) {
        // A remote file of the reply replaces a known file under the same key. The key is the
        // fully encoded URL, and a link source has to equal it exactly.
        if (const auto url = file.remoteURL())
            lookup.insert(url->toString(QUrl::FullyEncoded), file);
    }

    // Last link first, so that each file counts as added at its last link.
    QList<Edit> edits;
    QList<BackendFile> added;
    for (auto link = links.crbegin(); link != links.crend(); ++link) {
        // A valid file link stays even if its id is in neither collection, and it adds no file.
        if (fileLinkID(link->source))
            continue;
        std::optional<BackendFile> file;
        if (const auto known = lookup.constFind(link->source); known != lookup.constEnd())
            file = *known;
        else
            file = inlineImageFile(*link);
        if (!file) {
            // An empty replacement over the whole range removes the alt text and title too,
            // whereas a resolved link has only its source replaced.
            edits.append({link->range, QString()});
            continue;
        }
        // The set starts with the ids of the reply's own files, so a file is added once at most,
        // and not when the reply already lists it.
        if (!ids.contains(file->id)) {
            ids.insert(file->id);
            added.append(*file);
        }
        edits.append({link->sourceRange, fileLinkSource(file->id)});
    }
    // The edits were collected backwards, and applyEdits needs them in text order.
    std::reverse(edits.begin(), edits.end());

    QList<BackendFile> allFiles = files;
    allFiles.reserve(files.size() + added.size());
    // Reversing again puts the added files in the order of their last links. Links to A, B and A
    // collect A, then B, and the result ends with B, A.
    for (auto file = added.crbegin(); file != added.crend(); ++file)
        allFiles.append(*file);
    return {applyEdits(text, edits), allFiles};
}

QString replaceFileLinks(const QString &text, const QHash<QString, QString> &newIDs)
{
    if (newIDs.isEmpty())
        return text;
    QList<Edit> edits;
    for (const Image &link : images(text)) {
        const auto id = fileLinkID(link.source);
        if (!id)
            continue;
        const auto renamed = newIDs.constFind(*id);
        if (renamed == newIDs.constEnd() || *renamed == *id)
            continue;
        // Each id is looked up as it stands in the original text, so a map that swaps A and B
        // works, with no link renamed twice.
        edits.append({link.sourceRange, fileLinkSource(*renamed)});
    }
    return applyEdits(text, edits);
}

std::optional<BackendFile> inlineImageFile(const Image &image)
{
    const QString &source = image.source;
    if (!source.startsWith(QLatin1String("data:")))
        return std::nullopt;
    const qsizetype comma = source.indexOf(u',');
    if (comma < 0)
        return std::nullopt;
    const QString header = source.left(comma);
    if (!header.contains(QLatin1String(";base64")))
        return std::nullopt;
    // Percent-decoding comes first because a URL may write Base64 characters escaped, such as
    // "%2B" for "+".
    const auto payload = strictPercentDecoded(source.sliced(comma + 1));
    if (!payload)
        return std::nullopt;
    const auto bytes = strictBase64Decoded(*payload);
    if (!bytes)
        return std::nullopt;
    // Five is the length of "data:". The header "data:image/png;base64" leaves "image/png" and
    // "base64", and the first part is taken as the media type.
    const QStringList parameters = header.sliced(5).split(u';', Qt::SkipEmptyParts);
    const QString mediaType = parameters.isEmpty() ? QStringLiteral("application/octet-stream") : parameters.first();
    if (!mediaType.startsWith(QLatin1String("image/")))
        return std::nullopt;
    // The id depends on the bytes alone, so the same picture embedded twice gets one id and
    // rewriteImageLinks adds it once.
    const QByteArray digest = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    return BackendFile{QStringLiteral("file_") + digestPrefixHexString(digest, 16), BackendFile::Kind::image, mediaType,
                       BackendFileContent::inline_(*bytes), nonBlank(image.alt)};
}

} // namespace nemba::NembaFileMarkdown
