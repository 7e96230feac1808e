/*
 * Pins down how reply text is split into visible prose and file references, both for finished text
 * and for text still arriving. Table-driven cases feed literal strings to the HermesContent
 * functions and compare the cleaned text with the paths or files taken out of it. The last test
 * checks the incremental HermesReplyStream against a slow reference that cleans the whole text
 * again after each piece. Both sides get the same random pieces, so a mismatch points at the
 * stream's handling of a split and not at the cleaning rule.
 */
#include "HermesContent.h"
#include "HermesReplyStream.h"
#include "NembaFileMarkdown.h"
#include "QtPrinters.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// One input with the text that should stay visible and the paths that should be taken out, in the
// order they appear.
struct MediaCase
{
    const char *text;
    const char *cleaned;
    QStringList paths;
};

} // namespace

TEST(HermesContentTest, extractsMediaReferences)
{
    // An unquoted path ends at the first space, so the backticked "/tmp/a b.png" yields "/tmp/a"
    // and leaves its tail in the text. Punctuation touching a reference can go with it: the comma
    // between two references and the ")." after "/a" both vanish. A relative path is no reference
    // and stays, yet its run of blank lines still shrinks to one.
    const MediaCase cases[] = {
        {"Done.\n\nMEDIA:/tmp/out.pdf", "Done.", {"/tmp/out.pdf"}},
        {"Here `MEDIA:/tmp/a b.png`.", "Here b.png`.", {"/tmp/a"}},
        {"See `MEDIA:/tmp/out.pdf`.", "See.", {"/tmp/out.pdf"}},
        {"MEDIA:/a.txt, MEDIA:~/b.txt", "", {"/a.txt", "~/b.txt"}},
        {"x\n\"MEDIA: C:\\out\\r.csv\"\ny", "x\n\ny", {"C:\\out\\r.csv"}},
        {"MEDIA:relative/path.txt\n\n\n\nend", "MEDIA:relative/path.txt\n\nend", {}},
        {"one\n\n  \t\n\n\ntwo\n\nthree MEDIA:/x", "one\n\ntwo\n\nthree", {"/x"}},
        {"MEDIA:/a).", "", {"/a"}},
    };
    for (const MediaCase &c : cases) {
        const auto media = HermesContent::extractMedia(QString::fromUtf8(c.text));
        EXPECT_EQ(media.text, QString::fromUtf8(c.cleaned)) << c.text;
        EXPECT_EQ(media.paths, c.paths) << c.text;
        // Marker references are reported as paths; files are filled from image links, which the
        // next test covers.
        EXPECT_TRUE(media.files.isEmpty()) << c.text;
    }

    // Without either marker the text comes back byte for byte.
    const QString plain = QStringLiteral("\n\n  hello\n\n\n\nworld  \n");
    EXPECT_EQ(HermesContent::extractMedia(plain).text, plain);
}

TEST(HermesContentTest, turnsLocalImageLinksIntoFiles)
{
    // Four links give two files: the first two share a path and so share one file, and the web
    // image is left as it was.
    const auto media = HermesContent::extractMedia(QStringLiteral(
        "A ![Chart](/tmp/chart.png) and ![](/tmp/chart.png) and ![](~/p/photo.jpeg) and ![web](https://x.org/a.png)"));
    ASSERT_EQ(media.files.size(), 2);
    const BackendFile &chart = media.files[0];
    EXPECT_TRUE(chart.id.startsWith(QLatin1String("file_")));
    // The prefix "file_" takes 5 characters, which leaves 32 for the rest of the id.
    EXPECT_EQ(chart.id.size(), 37);
    EXPECT_EQ(chart.kind, BackendFile::Kind::image);
    EXPECT_EQ(chart.mimeType, "image/png");
    // The content is a handle holding the path, so extraction does not need the picture to exist
    // on disk.
    EXPECT_EQ(chart.content, BackendFileContent::deferred(BackendFileHandle{QStringLiteral("/tmp/chart.png")}));
    // The later link's empty alt text names it after the file.
    EXPECT_EQ(chart.name, QStringLiteral("chart.png"));
    EXPECT_EQ(media.files[1].name, QStringLiteral("photo.jpeg"));
    EXPECT_EQ(media.files[1].mimeType, "image/jpeg");

    // Both links to the chart must be rewritten to the same source, hence %1 twice; the web link
    // keeps its address.
    const QString source = NembaFileMarkdown::fileLinkSource(chart.id);
    EXPECT_EQ(media.text, QStringLiteral("A ![Chart](%1) and ![](%1) and ![](%2) and ![web](https://x.org/a.png)")
                              .arg(source, NembaFileMarkdown::fileLinkSource(media.files[1].id)));

    const auto named = HermesContent::extractMedia(QStringLiteral("![Sales chart](/tmp/s.png)"));
    ASSERT_EQ(named.files.size(), 1);
    EXPECT_EQ(named.files[0].name, QStringLiteral("Sales chart"));
    // The id depends on the path and not on the alt text, so "Sales chart" and "x" give the same
    // id for /tmp/s.png.
    EXPECT_EQ(named.files[0].id, HermesContent::extractMedia(QStringLiteral("![x](/tmp/s.png)")).files[0].id);
}

TEST(HermesContentTest, extractsImageReferencesAndFileLines)
{
    struct Case
    {
        const char *text;
        const char *cleaned;
        QStringList paths;
    };
    // Quotes let a path hold spaces, and a "[screenshot]" tag after the reference goes with it. In
    // the second case the closing bracket is swallowed while the opening one stays.
    const Case cases[] = {
        {"Look @image: \"/tmp/my pic.png\" [screenshot] here", "Look here", {"/tmp/my pic.png"}},
        {"(@image:/tmp/a.png)", "(", {"/tmp/a.png"}},
        {"@image:'~/x y.jpg'\n\n\n\ntext", "text", {"~/x y.jpg"}},
        {"no reference @image: relative.png", "no reference @image: relative.png", {}},
    };
    for (const Case &c : cases) {
        const auto references = HermesContent::extractImageReferences(QString::fromUtf8(c.text));
        EXPECT_EQ(references.text, QString::fromUtf8(c.cleaned)) << c.text;
        EXPECT_EQ(references.paths, c.paths) << c.text;
    }
    const QString untouched = QStringLiteral("  keep  \n");
    EXPECT_EQ(HermesContent::extractImageReferences(untouched).text, untouched);

    // A file line goes together with its line break, so no blank line is left between "Hello" and
    // "Bye". An unquoted name with a space does not count as a file line and is kept, though the
    // trailing newline is still trimmed.
    EXPECT_EQ(HermesContent::removeFileLines(QStringLiteral("Hello\n@file: notes.txt\n  @file: \"a b.txt\"  \nBye")),
              QStringLiteral("Hello\nBye"));
    EXPECT_EQ(HermesContent::removeFileLines(QStringLiteral("Hello\n@file: two words\n")), QStringLiteral("Hello\n@file: two words"));
}

TEST(HermesContentTest, hidesUnfinishedReferencesWhileStreaming)
{
    // A tail that could still grow into the marker is held back, even a lone "M": "I AM" shows as
    // "I A" until more text settles it. Once an absolute path has begun, as in "MEDIA:/t", this
    // function leaves the text alone.
    const struct
    {
        const char *text;
        const char *shown;
    } cases[] = {
        {"Here you go\nMEDIA:", "Here you go"},
        {"Here you go MED", "Here you go"},
        {"Done MEDIA:/t", "Done MEDIA:/t"},
        {"I AM", "I A"},
        {"path MEDIA:rel", "path"},
        {"plain text", "plain text"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HermesContent::streamingText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown)) << c.text;
}

namespace {

// The deltas of the rule applied to the whole text after every piece.
QStringList wholeTextDeltas(const QStringList &pieces)
{
    QString answer;
    QString emitted;
    QStringList deltas;
    for (const QString &piece : pieces) {
        answer += piece;
        const QString cleaned = HermesReplyStream::cleanedStreamingText(answer);
        // Text already sent cannot be taken back, so when cleaning changes the earlier part this
        // piece adds nothing and the emitted text stands until a later result extends it again.
        if (!cleaned.startsWith(emitted))
            continue;
        // With "Hello" sent and "Hello wor" now clean, the delta is " wor"; an equal text adds no
        // empty delta.
        if (cleaned.size() > emitted.size())
            deltas.append(cleaned.sliced(emitted.size()));
        emitted = cleaned;
    }
    return deltas;
}

// Empty parts are dropped here because the reference does not record them either; otherwise the
// two lists could differ without any difference in shown text.
QStringList streamDeltas(const QStringList &pieces)
{
    HermesReplyStream stream;
    QStringList deltas;
    for (const QString &piece : pieces) {
        const QString part = stream.append(piece);
        if (!part.isEmpty())
            deltas.append(part);
    }
    return deltas;
}

} // namespace

TEST(HermesContentTest, streamingDeltasMatchTheWholeTextRuleForAnySplit)
{
    // The replies mix complete references, words that merely begin like the marker, leading spaces
    // and blank-line runs, since these are where a split can change what may be shown.
    const QStringList replies{
        QStringLiteral("Hello world. I AM here.\nMEDIA:/tmp/report.pdf\nMore text after it."),
        QStringLiteral("  Leading space, then M and ME and MEDI ending"),
        QStringLiteral("An image ![chart](/tmp/c.png) inline, then `MEDIA:/tmp/x.csv`."),
        QStringLiteral("No references at all, just a long plain reply with MEDIAN values."),
        QStringLiteral("MEDIA: relative then text\n\n\n\nand blank lines"),
    };
    // The fixed seed makes the splits the same on each run, so a failing round can be repeated.
    QRandomGenerator random(11);
    for (const QString &reply : replies) {
        for (int round = 0; round < 60; ++round) {
            QStringList pieces;
            for (qsizetype at = 0; at < reply.size();) {
                // bounded(6) gives 0 to 5, so a piece is 1 to 6 characters long, cut short at the
                // end of the reply. The minimum of 1 is what lets the loop finish.
                const qsizetype length = std::min<qsizetype>(reply.size() - at, 1 + random.bounded(6));
                pieces.append(reply.sliced(at, length));
                at += length;
            }
            EXPECT_EQ(streamDeltas(pieces), wholeTextDeltas(pieces)) << reply.toStdString() << " round " << round;
        }
    }
}
