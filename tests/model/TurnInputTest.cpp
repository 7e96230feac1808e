/*
 * Checks the small records that describe files and attachments: which payload each form carries,
 * what the accessors answer, how records compare and hash, and how a file handle is coded as JSON.
 * Helpers hold the identifying fields fixed, so two records differ only where a test wants them
 * to. The accessor tables have a column per accessor, which also pins that a form gives nothing
 * for a payload it doesn't carry.
 */
#include "BackendAttachment.h"
#include "BackendFile.h"
#include "BackendInput.h"  // header-only records, compiled here
#include "BackendResult.h"

#include "DecodingFailure.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

using Content = BackendFileContent;
using Delivery = BackendAttachment::Delivery;

const QUrl kURL(QStringLiteral("https://files.example/a.png"));

// Id, kind and media type are the same for every file built here, so an inequality between two of
// them comes from the content or the name.
BackendFile file(Content content, std::optional<QString> name = std::nullopt)
{
    return {QStringLiteral("f1"), BackendFile::Kind::image, QStringLiteral("image/png"), std::move(content),
            std::move(name)};
}

} // namespace

TEST(BackendFileHandle, CodesAsABareString)
{
    EXPECT_EQ(encodeJson(BackendFileHandle{QStringLiteral("abc")}), QByteArray(R"("abc")"));
    EXPECT_EQ(decodeJson<BackendFileHandle>(R"("abc")"), BackendFileHandle{QStringLiteral("abc")});
    // An empty string decodes to an empty handle instead of failing, so the decoder doesn't screen
    // out empty handles; hasEmptyHandle() is how a file reports one.
    EXPECT_EQ(decodeJson<BackendFileHandle>(R"("")"), BackendFileHandle{});

    using K = DecodingError::Kind;
    // An object that wraps the string is refused, so there is just one accepted spelling. Null
    // counts as a missing value, not as a wrong type.
    const test::FailureCase cases[] = {
        {"5", K::typeMismatch, ""},
        {R"({"rawValue":"abc"})", K::typeMismatch, ""},
        {"null", K::valueNotFound, ""},
    };
    test::expectFailures<BackendFileHandle>(cases);
}

TEST(BackendFileHandle, EmbedsInARecordAsAString)
{
    const QMap<QString, BackendFileHandle> handles{{QStringLiteral("file"), BackendFileHandle{QStringLiteral("h/1")}}};
    EXPECT_EQ(encodeJson(handles), QByteArray(R"({"file":"h/1"})"));
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument in two.
    EXPECT_EQ((decodeJson<QMap<QString, BackendFileHandle>>(R"({"file":"h/1"})")), handles);
}

TEST(BackendFile, FromBytesOrURL)
{
    struct Case
    {
        // Both sources are optional because absent and empty mean different things here.
        std::optional<QUrl> url;
        std::optional<QByteArray> data;
        Content expected;
    };
    // Bytes win over a URL when both are given. Bytes that are present but empty still count as
    // content: the second row gives an empty inline file, not an unavailable one, so a test for
    // emptiness can't replace the test for presence.
    const Case cases[] = {
        {kURL, QByteArray("png"), Content::inline_("png")},
        {std::nullopt, QByteArray(), Content::inline_({})},
        {kURL, std::nullopt, Content::remote(kURL)},
        {std::nullopt, std::nullopt, Content::unavailable()},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BackendFile built = BackendFile::fromBytesOrURL(QStringLiteral("f1"), BackendFile::Kind::image,
                                                              QStringLiteral("image/png"), cases[i].url, cases[i].data,
                                                              QStringLiteral("a.png"));
        // Compares whole records, so the id, kind, media type and name must also have come through
        // unchanged.
        EXPECT_EQ(built, file(cases[i].expected, QStringLiteral("a.png"))) << "case " << i;
    }
}

TEST(BackendFile, ContentAccessors)
{
    struct Case
    {
        Content content;
        std::optional<QByteArray> inlineData;
        std::optional<QUrl> remoteURL;
        bool unavailable;
        bool emptyHandle;
    };
    // A deferred file gives neither bytes nor a URL, yet isn't unavailable, even with an empty
    // handle. A handle of one space doesn't count as empty: nothing is trimmed.
    const Case cases[] = {
        {Content::inline_("x"), QByteArray("x"), std::nullopt, false, false},
        {Content::remote(kURL), std::nullopt, kURL, false, false},
        {Content::unavailable(), std::nullopt, std::nullopt, true, false},
        {Content::deferred({QStringLiteral("h")}), std::nullopt, std::nullopt, false, false},
        {Content::deferred({}), std::nullopt, std::nullopt, false, true},
        {Content::deferred({QStringLiteral(" ")}), std::nullopt, std::nullopt, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BackendFile f = file(cases[i].content);
        EXPECT_EQ(f.inlineData(), cases[i].inlineData) << "case " << i;
        EXPECT_EQ(f.remoteURL(), cases[i].remoteURL) << "case " << i;
        EXPECT_EQ(f.isUnavailable(), cases[i].unavailable) << "case " << i;
        EXPECT_EQ(f.hasEmptyHandle(), cases[i].emptyHandle) << "case " << i;
    }
}

TEST(BackendFile, EqualityAndHashing)
{
    // Every case against every other, and the payload within a case.
    const QList<Content> contents{
        Content::deferred({QStringLiteral("a")}), Content::deferred({QStringLiteral("b")}),
        Content::inline_("a"),                    Content::inline_("b"),
        Content::remote(kURL),                    Content::remote(QUrl(QStringLiteral("https://files.example/b.png"))),
        Content::unavailable(),
    };
    for (qsizetype i = 0; i < contents.size(); ++i) {
        for (qsizetype j = 0; j < contents.size(); ++j)
            EXPECT_EQ(contents[i] == contents[j], i == j) << i << " vs " << j;
    }
    // The same letter in two forms: the form is part of a content's identity, not just its
    // payload.
    EXPECT_NE(Content::deferred({QStringLiteral("a")}), Content::inline_("a"));

    EXPECT_EQ(file(Content::inline_("a")), file(Content::inline_("a")));
    // Equal records must hash alike, or a QSet would keep both. Nothing is asserted about the
    // hashes of unequal records, since collisions are allowed.
    EXPECT_EQ(qHash(file(Content::inline_("a"))), qHash(file(Content::inline_("a"))));
    EXPECT_NE(file(Content::inline_("a")), file(Content::inline_("a"), QStringLiteral("a.png")));
    BackendFile otherKind = file(Content::inline_("a"));
    otherKind.kind = BackendFile::Kind::file;
    EXPECT_NE(otherKind, file(Content::inline_("a")));

    // Every content goes in twice, so 14 insertions must leave 7 entries. This fails if equality
    // and hash disagree about a repeat, or if two different contents are merged.
    QSet<BackendFile> files;
    for (const Content &content : contents) {
        files.insert(file(content));
        files.insert(file(content));
    }
    EXPECT_EQ(files.size(), contents.size());
}

TEST(BackendFile, KindAndFallbackID)
{
    EXPECT_EQ(fromRaw<BackendFile::Kind>(u"image"), BackendFile::Kind::image);
    EXPECT_EQ(fromRaw<BackendFile::Kind>(u"file"), BackendFile::Kind::file);
    // Raw values match exactly: another case, an empty text or a plural gives no kind instead of a
    // nearest guess.
    for (const char16_t *text : {u"Image", u"IMAGE", u"", u"files"})
        EXPECT_EQ(fromRaw<BackendFile::Kind>(text), std::nullopt);
    EXPECT_EQ(BackendFile::fallbackID(QStringLiteral("msg-7"), 2), QStringLiteral("msg-7:file:2"));
    // The parts are joined as they come: an empty message id and a negative index are neither
    // refused nor changed.
    EXPECT_EQ(BackendFile::fallbackID(QString(), -1), QStringLiteral(":file:-1"));
}

TEST(BackendAttachment, DeliveryAccessors)
{
    const QString path = QStringLiteral("/tmp/staged/a.pdf");
    struct Case
    {
        Delivery delivery;
        std::optional<QString> stagedPath;
        std::optional<QByteArray> inlineData;
    };
    // Staged with inline bytes is the one form that answers both accessors, so having a path
    // doesn't rule out having bytes.
    const Case cases[] = {
        {Delivery::inline_("pdf"), std::nullopt, QByteArray("pdf")},
        {Delivery::staged(path), path, std::nullopt},
        {Delivery::stagedInline(path, "pdf"), path, QByteArray("pdf")},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const BackendAttachment attachment{QStringLiteral("a1"), QStringLiteral("application/pdf"),
                                           QStringLiteral("a.pdf"), cases[i].delivery};
        EXPECT_EQ(attachment.stagedPath(), cases[i].stagedPath) << "case " << i;
        EXPECT_EQ(attachment.inlineData(), cases[i].inlineData) << "case " << i;
    }
}

TEST(BackendAttachment, EqualityAndHashing)
{
    const QString path = QStringLiteral("/tmp/staged/a.pdf");
    const auto attachment = [](Delivery delivery) {
        return BackendAttachment{QStringLiteral("a1"), QStringLiteral("application/pdf"), QStringLiteral("a.pdf"),
                                 std::move(delivery)};
    };
    // Empty bytes are still bytes: a staged file with an empty payload isn't the same as one with
    // a path alone. The next line does the same from the other side, with an empty path next to no
    // path.
    EXPECT_NE(attachment(Delivery::staged(path)), attachment(Delivery::stagedInline(path, {})));
    EXPECT_NE(attachment(Delivery::inline_({})), attachment(Delivery::stagedInline({}, {})));
    EXPECT_NE(attachment(Delivery::stagedInline(path, "a")), attachment(Delivery::stagedInline(path, "b")));
    EXPECT_EQ(attachment(Delivery::stagedInline(path, "a")), attachment(Delivery::stagedInline(path, "a")));
    EXPECT_EQ(qHash(attachment(Delivery::stagedInline(path, "a"))),
              qHash(attachment(Delivery::stagedInline(path, "a"))));
    const QSet<BackendAttachment> attachments{attachment(Delivery::staged(path)), attachment(Delivery::staged(path)),
                                              attachment(Delivery::stagedInline(path, {})),
                                              attachment(Delivery::inline_({}))};
    // Of the four attachments put in, the two plain staged ones are equal and become one entry.
    EXPECT_EQ(attachments.size(), 3);
}
