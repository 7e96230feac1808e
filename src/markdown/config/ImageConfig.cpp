/*
 * Decides which Markdown image destinations may be loaded and from where, and converts formula
 * payloads to and from JSON. imageSource sorts a destination by its scheme: https is checked
 * against the allowed domains, assets becomes a catalog name, and text without a scheme is read as
 * a bundled file name. Other schemes give none.
 */
#include "ImageConfig.h"

#include "Conversions.h"
#include "foundation/text/Text.h"

#include <QHashFunctions>

namespace nemba {

namespace {

bool admits(const std::vector<ImageConfig::ImageType> &types, ImageConfig::ImageType::Kind kind)
{
    return std::any_of(types.begin(), types.end(), [kind](const auto &type) { return type.kind == kind; });
}

QString decoded(const QString &text)
{
    // Text that does not decode strictly is used as written instead of being rejected.
    return strictPercentDecoded(text).value_or(text);
}

} // namespace

ImageConfig ImageConfig::defaultValue()
{
    // Images are off and no type is listed, so turning them on takes both the flag and at least
    // one type.
    static const ImageConfig value{false, {}, true};
    return value;
}

std::optional<ImageData::Source> ImageConfig::imageSource(const std::optional<QString> &destination) const
{
    if (!enabled || !destination || destination->isEmpty())
        return std::nullopt;
    const auto url = lenientURL(*destination);
    if (!url)
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (!scheme.isEmpty()) {
        if (scheme == u"https") {
            const QString host = decoded(url->host(QUrl::FullyEncoded)).toLower();
            if (host.isEmpty())
                return std::nullopt;
            // The remote entries add up: one match is enough, and an entry without domains admits
            // every host whatever the others list.
            for (const auto &type : allowedImageTypes) {
                if (type.kind != ImageType::Kind::remote)
                    continue;
                if (type.allowedDomains.isEmpty())
                    return ImageSourceRemote{*url};
                for (const QString &domain : type.allowedDomains) {
                    const QString d = domain.toLower();
                    // The added dot limits the match to whole labels: "b.c" admits "b.c" and
                    // "a.b.c" but not "ab.c".
                    if (host == d || host.endsWith(QLatin1Char('.') + d))
                        return ImageSourceRemote{*url};
                }
            }
            return std::nullopt;
        }
        if (scheme == u"assets") {
            if (!admits(allowedImageTypes, ImageType::Kind::assetCatalog))
                return std::nullopt;
            // Host and path together form the name: host "icons" with path "/star" gives
            // "icons/star".
            const QString name = decoded(url->host(QUrl::FullyEncoded)) + decoded(url->path(QUrl::FullyEncoded));
            if (name.isEmpty())
                return std::nullopt;
            return ImageSourceAssetCatalog{name};
        }
        return std::nullopt;
    }
    if (!admits(allowedImageTypes, ImageType::Kind::bundledResource))
        return std::nullopt;
    // Works on the text as written, so percent sequences stay in the file name.
    QString rest = *destination;
    if (rest.startsWith(QStringLiteral("./")))
        rest = rest.mid(2);
    if (rest.isEmpty() || rest.contains(QLatin1Char('/')))
        return std::nullopt;
    const qsizetype dot = rest.lastIndexOf(QLatin1Char('.'));
    // Splits at the last dot: "./a.tar.gz" gives "a.tar" and "gz". No dot, a leading dot alone as
    // in ".png", or a final dot gives none.
    if (dot <= 0 || dot == rest.size() - 1)
        return std::nullopt;
    return ImageSourceBundledResource{rest.left(dot), rest.mid(dot + 1)};
}

size_t qHash(const ImageConfig::ImageType &type, size_t seed)
{
    switch (type.kind) {
    case ImageConfig::ImageType::Kind::remote: {
        size_t hash = qHashMulti(seed, 0, type.allowedDomains.size());
        for (const QString &domain : type.allowedDomains)
            hash = qHashMulti(hash, domain);
        return hash;
    }
    case ImageConfig::ImageType::Kind::assetCatalog:
        return qHashMulti(seed, 1);
    case ImageConfig::ImageType::Kind::bundledResource:
        return qHashMulti(seed, 2);
    }
    return seed;
}

size_t qHash(const ImageConfig &config, size_t seed)
{
    size_t hash = qHashMulti(seed, config.enabled, config.allowedImageTypes.size());
    // Each type's hash seeds the next, so order counts, as it does in comparing the lists.
    for (const auto &type : config.allowedImageTypes)
        hash = qHash(type, hash);
    return qHashMulti(hash, config.fullscreenViewerEnabled);
}

QJsonValue LatexAttachmentData::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("latex"), latex)
        .set(QStringLiteral("fontSize"), fontSize)
        .set(QStringLiteral("lightTextColor"), lightTextColor)
        .set(QStringLiteral("darkTextColor"), darkTextColor)
        .object();
}

LatexAttachmentData LatexAttachmentData::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // The values fill the fields by position, so their order must follow the struct's declaration.
    // The colours are taken as plain text and not checked here.
    return {object.required<QString>(QStringLiteral("latex")), object.required<double>(QStringLiteral("fontSize")),
            object.required<QString>(QStringLiteral("lightTextColor")),
            object.required<QString>(QStringLiteral("darkTextColor"))};
}

} // namespace nemba
