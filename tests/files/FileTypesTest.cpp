/*
 * Checks the two lookups between MIME types and file extensions against tables of pairs, including
 * what they answer for input they do not know.
 */
#include "FileTypes.h"

#include <gtest/gtest.h>

using namespace nemba;

TEST(FileTypes, ExtensionForMimeType)
{
    // Matching ignores case but is otherwise exact: a parameter after the type, a leading space or
    // an empty string all fall back to "bin".
    const struct
    {
        QString mimeType;
        QString extension;
    } cases[] = {
        {u"image/png"_qs, u"png"_qs},
        {u"IMAGE/PNG"_qs, u"png"_qs},
        {u"image/jpeg"_qs, u"jpg"_qs},
        {u"image/jpg"_qs, u"bin"_qs},
        {u"image/svg+xml"_qs, u"svg"_qs},
        {u"application/vnd.openxmlformats-officedocument.presentationml.presentation"_qs, u"pptx"_qs},
        {u"text/plain; charset=utf-8"_qs, u"bin"_qs},
        {u" text/plain"_qs, u"bin"_qs},
        {u""_qs, u"bin"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileExtensionForMimeType(c.mimeType), c.extension) << c.mimeType.toStdString();
}

TEST(FileTypes, MimeTypeForExtension)
{
    // Unknown and empty extensions give the general binary type; capitals are accepted, so "JPG"
    // finds image/jpeg.
    const struct
    {
        QString extension;
        QString mimeType;
    } cases[] = {
        {u"png"_qs, u"image/png"_qs},
        {u"JPG"_qs, u"image/jpeg"_qs},
        {u"mp4"_qs, u"video/mp4"_qs},
        {u"pdf"_qs, u"application/pdf"_qs},
        {u"md"_qs, u"text/markdown"_qs},
        {u"nembaunknown"_qs, u"application/octet-stream"_qs},
        {u""_qs, u"application/octet-stream"_qs},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mimeTypeForFileExtension(c.extension), c.mimeType) << c.extension.toStdString();
}
