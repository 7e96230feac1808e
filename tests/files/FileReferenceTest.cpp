/*
 * Checks how a FileReference is stored as JSON, read back, compared, hashed and handed to a
 * backend, and how it picks between a preview and the original. Much of this runs through tables,
 * where a failing row prints its own JSON or type. The helper reference() gives its values the
 * same id, f1, which the expected JSON and the expected BackendFile values repeat. Failed reads
 * are judged by the kind of error and by the path to the value that caused it.
 */
#include "ConversationTurn.h"
#include "DecodingFailure.h"
#include "FileReference.h"

#include <gtest/gtest.h>

using namespace nemba;
using nemba::test::FailureCase;

// Checked while compiling: if FileReference stops meeting the ConversationFile concept, this test
// file no longer builds.
static_assert(ConversationFile<FileReference>);

namespace {

// The stored-form test spells these three values out again in its JSON, so a change here has to be
// made there too.
const DeferredFileLocator kLocator{{u"bot-1"_qs}, u"session-1"_qs, {u"handle-1"_qs}};

// The pixel size is left empty. A test that needs one sets it on the result.
FileReference reference(FileReference::Kind kind, const QString &mimeType, FileSource source,
                        std::optional<QString> name = std::nullopt)
{
    return {u"f1"_qs, kind, mimeType, std::move(name), std::move(source), std::nullopt};
}

// Both sides of a comparison become objects, so key order and white space in the literals do not
// matter.
QJsonObject jsonObject(const char *json)
{
    return parseJson(QByteArray(json)).toObject();
}

} // namespace

TEST(FileReference, WritesTheStoredForm)
{
    // Every field is filled here. The size is written as an array of width and height, and the
    // source as an object whose single key names its case.
    const FileReference image{u"f1"_qs, FileReference::Kind::image, u"image/png"_qs, u"chart.png"_qs,
                              FileSource::backend(kLocator), QSizeF(640, 480.5)};
    EXPECT_EQ(image.toJson(), jsonObject(R"({"id": "f1", "kind": "image", "mimeType": "image/png",
        "name": "chart.png", "source": {"backend": {"_0": {"backendID": {"rawValue": "bot-1"},
        "sessionID": "session-1", "handle": "handle-1"}}}, "pixelSize": [640, 480.5]})"));

    // A missing name and a missing size leave their keys out altogether; they are not written as
    // null.
    const FileReference document{u"f2"_qs, FileReference::Kind::file, u"application/pdf"_qs, std::nullopt,
                                 FileSource::local(u"f2.pdf"_qs), std::nullopt};
    EXPECT_EQ(document.toJson(), jsonObject(R"({"id": "f2", "kind": "file", "mimeType": "application/pdf",
        "source": {"local": {"fileName": "f2.pdf"}}})"));

    // The space in the address stays percent-encoded when written, so reading the text again gives
    // the same URL.
    const FileReference remote = reference(FileReference::Kind::file, u"text/plain"_qs,
                                           FileSource::remote(QUrl(u"https://example.com/a%20b.txt"_qs)));
    EXPECT_EQ(remote.toJson().value(u"source"_qs).toObject(),
              jsonObject(R"({"remote": {"_0": "https://example.com/a%20b.txt"}})"));
    EXPECT_EQ(FileSource::unavailable().toJson(), jsonObject(R"({"unavailable": {}})"));

    // The four values have one source of each case, so each case goes through bytes and back. The
    // last also has an empty type.
    for (const FileReference &value : {image, document, remote, reference(FileReference::Kind::file, {}, FileSource::unavailable())})
        EXPECT_EQ(decodeJson<FileReference>(encodeJson(value)), value);
}

TEST(FileReference, ReadsOlderAndLenientForms)
{
    const QUrl url(u"https://example.com/a.png"_qs);
    // In the older form the place of the file stands at the top level, and a file name there wins
    // over a remote address. A null source counts as a missing one, and no place at all reads as
    // unavailable. In the last row the source wins over the old file name, and the unknown key
    // beside "local" is passed over.
    const struct
    {
        const char *json;
        FileSource source;
    } cases[] = {
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "fileName": "a.png", "remoteURL": "https://example.com/a.png"})",
         FileSource::local(u"a.png"_qs)},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "remoteURL": "https://example.com/a.png"})",
         FileSource::remote(url)},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": null, "remoteURL": "https://example.com/a.png"})",
         FileSource::remote(url)},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "name": null, "pixelSize": null})",
         FileSource::unavailable()},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"local": {"fileName": "b"}, "other": 1},
             "fileName": "ignored"})",
         FileSource::local(u"b"_qs)},
    };
    for (const auto &c : cases) {
        const FileReference read = decodeJson<FileReference>(QByteArray(c.json));
        // The whole value is compared, so a null name or a null size has to read as absent.
        EXPECT_EQ(read, reference(FileReference::Kind::file, u"m"_qs, c.source)) << c.json;
        // Writing uses only the present form: the older keys are gone after one read and one
        // write.
        const QJsonObject written = read.toJson();
        EXPECT_FALSE(written.contains(u"fileName"_qs) || written.contains(u"remoteURL"_qs)) << c.json;
    }
}

TEST(FileReference, ReadFailures)
{
    using K = DecodingError::Kind;
    // A value of the right type but with an unknown meaning is dataCorrupted, as "video" for the
    // kind, while a number there is a typeMismatch. The "video" row also has an empty source, an
    // error of its own two rows further down, so the kind is what gets reported first. A source
    // needs exactly one known case: none and two both fail at "source" itself, while a fault
    // inside a case gives the longer path. Array positions count from zero, so a size of one
    // number lacks Index 1.
    const FailureCase cases[] = {
        {R"({"kind": "file", "mimeType": "m"})", K::keyNotFound, "id"},
        {R"({"id": "f1", "kind": "video", "mimeType": "m", "source": {}})", K::dataCorrupted, "kind"},
        {R"({"id": "f1", "kind": 1, "mimeType": "m"})", K::typeMismatch, "kind"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {}})", K::typeMismatch, "source"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"local": {"fileName": "a"},
            "remote": {"_0": "https://example.com"}}})", K::typeMismatch, "source"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"local": {}}})", K::keyNotFound,
         "source.local.fileName"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"remote": {"_0": "http://[::1"}}})",
         K::dataCorrupted, "source.remote._0"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"backend": {"_0": {"backendID": "bot-1",
            "sessionID": "s", "handle": "h"}}}})", K::typeMismatch, "source.backend._0.backendID"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "source": {"backend": {"_0": {"backendID":
            {"rawValue": "bot-1"}, "sessionID": "s"}}}})", K::keyNotFound, "source.backend._0.handle"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "pixelSize": [1]})", K::valueNotFound, "pixelSize.Index 1"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "pixelSize": {"width": 1}})", K::typeMismatch,
         "pixelSize"},
        {R"({"id": "f1", "kind": "file", "mimeType": "m", "remoteURL": 3})", K::typeMismatch, "remoteURL"},
    };
    nemba::test::expectFailures<FileReference>(cases);

    // A row of the table gives a kind and a path but no message. The message for two cases at once
    // is checked here, on a FileSource decoded by itself.
    const auto twoCases = nemba::test::decodingFailure<FileSource>(
        R"({"local": {"fileName": "a"}, "unavailable": {}})");
    ASSERT_TRUE(twoCases);
    EXPECT_EQ(twoCases->debugDescription(), u"Invalid number of keys found, expected one."_qs);
}

TEST(FileReference, EqualityAndHashingTakeEveryField)
{
    FileReference base = reference(FileReference::Kind::image, u"image/png"_qs, FileSource::backend(kLocator));
    base.pixelSize = QSizeF(100, 50);
    FileReference nearSize = base;
    // The heights differ by about 1e-12, which a double near 50 can still hold. Only an exact
    // comparison of the numbers sees it.
    nearSize.pixelSize = QSizeF(100, 50.000000000001); // QSizeF's own comparison would call these equal
    FileReference noSize = base;
    noSize.pixelSize.reset();
    FileReference otherHandle = base;
    otherHandle.source = FileSource::backend({kLocator.backendID, kLocator.sessionID, {u"handle-2"_qs}});

    EXPECT_EQ(base, FileReference(base));
    // Equal values must hash alike under the same seed, or lookups in a QSet or QHash would miss
    // them. The 7 is just a seed used on both sides.
    EXPECT_EQ(qHash(base, 7), qHash(FileReference(base), 7));
    for (const FileReference &other : {nearSize, noSize, otherHandle}) {
        EXPECT_NE(base, other);
        // Unequal values may in general share a hash. This pins that, for these values, the size
        // and the handle really enter it.
        EXPECT_NE(qHash(base, 7), qHash(other, 7));
    }
    // A local source without a name must not pass for an unavailable one, so the case itself has
    // to take part in the hash and in the comparison.
    EXPECT_NE(qHash(FileSource::local({}), 0), qHash(FileSource::unavailable(), 0));
    EXPECT_NE(FileSource::local({}), FileSource::unavailable());
}

TEST(FileReference, DisplayRepresentation)
{
    using K = FileReference::Kind;
    const FileSource backend = FileSource::backend(kLocator);
    // A preview is chosen only when the kind is image, the source is a backend and the type is not
    // image/svg+xml. That type is compared with its case, so the upper-case spelling gets a
    // preview. Local and remote images are shown as the original.
    const struct
    {
        FileReference reference;
        FileRepresentation expected;
    } cases[] = {
        {reference(K::image, u"image/png"_qs, backend), FileRepresentation::preview},
        {reference(K::image, u"image/svg+xml"_qs, backend), FileRepresentation::original},
        {reference(K::image, u"IMAGE/SVG+XML"_qs, backend), FileRepresentation::preview},
        {reference(K::file, u"image/png"_qs, backend), FileRepresentation::original},
        {reference(K::image, u"image/png"_qs, FileSource::local(u"a.png"_qs)), FileRepresentation::original},
        {reference(K::image, u"image/png"_qs, FileSource::remote(QUrl(u"https://e.com/a"_qs))),
         FileRepresentation::original},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.reference.displayRepresentation(), c.expected) << c.reference.mimeType.toStdString();
}

TEST(FileReference, IsVideo)
{
    using K = FileReference::Kind;
    // The kind must be file, as the image row with a video type shows. A type starting with video/
    // in any letter case then decides alone. An empty type or one of the two octet-stream types
    // leaves it to the name's suffix, again in any letter case, and a definite type such as
    // application/pdf ignores the name. Only the last part of a path has a say: "dir.d/clip.mkv"
    // is a video, "clip.mp4.d/readme" is not.
    const struct
    {
        K kind;
        QString mimeType;
        std::optional<QString> name;
        bool expected;
    } cases[] = {
        {K::file, u"video/mp4"_qs, std::nullopt, true},
        {K::file, u"VIDEO/QuickTime"_qs, std::nullopt, true},
        {K::image, u"video/mp4"_qs, u"clip.mp4"_qs, false},
        {K::file, u"application/octet-stream"_qs, u"clip.MOV"_qs, true},
        {K::file, u""_qs, u"dir.d/clip.mkv"_qs, true},
        {K::file, u"Binary/Octet-Stream"_qs, u"clip.webm"_qs, true},
        {K::file, u"application/octet-stream"_qs, u"clip"_qs, false},
        {K::file, u"application/octet-stream"_qs, u"clip.mp4.d/readme"_qs, false},
        {K::file, u"application/octet-stream"_qs, u"notes.pdf"_qs, false},
        {K::file, u"application/octet-stream"_qs, std::nullopt, false},
        {K::file, u"application/pdf"_qs, u"clip.mp4"_qs, false},
    };
    for (const auto &c : cases) {
        const FileReference file = reference(c.kind, c.mimeType, FileSource::unavailable(), c.name);
        EXPECT_EQ(file.isVideo(), c.expected) << c.mimeType.toStdString() << " " << c.name.value_or(QString()).toStdString();
    }
}

TEST(FileReference, AccessorsAndBackendFile)
{
    const QUrl url(u"https://example.com/a.png"_qs);
    const FileReference held = reference(FileReference::Kind::image, u"image/png"_qs, FileSource::backend(kLocator),
                                         u"a.png"_qs);
    EXPECT_EQ(held.backendLocator(), kLocator);
    // Only the accessor that fits the source has a value; the others are empty.
    EXPECT_FALSE(held.remoteURL() || held.fileName());
    // The BackendFile takes over the handle alone. The bot and the session stay behind in the
    // locator, so the caller must get them from there.
    EXPECT_EQ(held.backendFile(), (BackendFile{u"f1"_qs, BackendFile::Kind::image, u"image/png"_qs,
                                               BackendFileContent::deferred(kLocator.handle), u"a.png"_qs}));

    const FileReference remote = reference(FileReference::Kind::file, u"text/plain"_qs, FileSource::remote(url));
    EXPECT_EQ(remote.remoteURL(), url);
    EXPECT_EQ(remote.backendFile(), (BackendFile{u"f1"_qs, BackendFile::Kind::file, u"text/plain"_qs,
                                                 BackendFileContent::remote(url), std::nullopt}));

    const FileReference local = reference(FileReference::Kind::image, u"image/png"_qs, FileSource::local(u"x"_qs));
    EXPECT_EQ(local.fileName(), u"x"_qs);
    // A local file has neither a handle nor an address to pass on, so there is no BackendFile, and
    // the caller has to handle the empty result.
    EXPECT_FALSE(local.backendFile());
    const FileReference none = reference(FileReference::Kind::file, u"m"_qs, FileSource::unavailable());
    EXPECT_TRUE(none.isUnavailable());
    EXPECT_FALSE(none.backendFile());

    // Both older fields are given, and the file name wins over the address, as it does when older
    // JSON is read.
    const FileReference older = FileReference::fromOlderForm(u"f1"_qs, FileReference::Kind::file, u"m"_qs,
                                                             std::nullopt, url, u"x"_qs, std::nullopt);
    EXPECT_EQ(older.source, FileSource::local(u"x"_qs));
}
