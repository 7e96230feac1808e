#pragma once

#include "foundation/data/Json.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace nemba {

// Where an image may come from.
struct ImageSourceRemote
{
    QUrl url;
    friend bool operator==(const ImageSourceRemote &, const ImageSourceRemote &) = default;
};
struct ImageSourceAssetCatalog
{
    QString name;
    friend bool operator==(const ImageSourceAssetCatalog &, const ImageSourceAssetCatalog &) = default;
};
struct ImageSourceBundledResource
{
    QString fileName;
    QString ext;
    friend bool operator==(const ImageSourceBundledResource &, const ImageSourceBundledResource &) = default;
};

// An image block's payload: its resolved source, if any, and alt text.
struct ImageData
{
    using Source = std::variant<ImageSourceRemote, ImageSourceAssetCatalog, ImageSourceBundledResource>;

    std::optional<Source> source;
    QString alt;

    friend bool operator==(const ImageData &, const ImageData &) = default;
};

// What an image view draws: a remote address, an asset name or a resource's bytes.
struct MarkdownImage
{
    struct BundledData
    {
        QByteArray data;
        friend bool operator==(const BundledData &, const BundledData &) = default;
    };
    using Source = std::variant<ImageSourceRemote, ImageSourceAssetCatalog, BundledData>;

    Source source;
    QString alt;

    friend bool operator==(const MarkdownImage &, const MarkdownImage &) = default;
};

// Whether Markdown images are shown and from which kinds of source.
struct ImageConfig
{
    struct ImageType
    {
        enum class Kind { remote, assetCatalog, bundledResource };
        Kind kind = Kind::remote;
        QStringList allowedDomains; // remote only; empty admits every host

        [[nodiscard]] static ImageType remote(QStringList domains = {}) { return {Kind::remote, std::move(domains)}; }
        [[nodiscard]] static ImageType assetCatalog() { return {Kind::assetCatalog, {}}; }
        [[nodiscard]] static ImageType bundledResource() { return {Kind::bundledResource, {}}; }

        friend bool operator==(const ImageType &, const ImageType &) = default;
    };

    bool enabled = false;
    std::vector<ImageType> allowedImageTypes;
    bool fullscreenViewerEnabled = true;

    [[nodiscard]] static ImageConfig defaultValue();

    // An image destination resolved against these settings; none when images
    // are off, the kind is not admitted or the text is no usable address.
    [[nodiscard]] std::optional<ImageData::Source> imageSource(const std::optional<QString> &destination) const;

    friend bool operator==(const ImageConfig &, const ImageConfig &) = default;
};

[[nodiscard]] size_t qHash(const ImageConfig::ImageType &type, size_t seed = 0);
[[nodiscard]] size_t qHash(const ImageConfig &config, size_t seed = 0);

// The payload of an inline formula, carried as JSON in its attachment.
struct LatexAttachmentData
{
    static inline const QString kFileType = QStringLiteral("public.data");

    QString latex;
    double fontSize = 0;
    QString lightTextColor;
    QString darkTextColor;

    [[nodiscard]] QJsonValue toJson() const;
    [[nodiscard]] static LatexAttachmentData fromJson(const JsonNode &node);

    friend bool operator==(const LatexAttachmentData &, const LatexAttachmentData &) = default;
};

} // namespace nemba
