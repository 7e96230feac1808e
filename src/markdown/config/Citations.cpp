/*
 * Turns citation links into pills, stores pills in text as attachments and reads them back.
 * isCitation tests a link, decodeCitation reads its record from the query, and make serializes
 * that record to JSON. toTextAttachment then hands the JSON and the pill style to the text, and
 * from rebuilds the pill. Both make and from end in the same constructor, so a pill's record is
 * the one decoded from its payload.
 */
#include "Citations.h"

#include "Conversions.h"
#include "foundation/data/Json.h"

#include <QFontMetricsF>
#include <QHashFunctions>
#include <QUrlQuery>

#include <cmath>

namespace nemba {

namespace {

// The value of the first item named `name`: none when there is no such item
// or that item has no "=".
std::optional<QString> firstQueryValue(const QList<std::pair<QString, QString>> &items, const QString &name)
{
    for (const auto &[key, value] : items) {
        if (key == name) {
            // The first match decides, even with a later one present: "name&name=A" gives none,
            // while "name=" gives an empty string.
            if (value.isNull())
                return std::nullopt;
            return value;
        }
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> queryItems(const QUrl &url)
{
    if (!url.hasQuery())
        return {};
    // Only percent sequences are decoded, so a "+" in a title stays a plus sign.
    return QUrlQuery(url).queryItems(QUrl::FullyDecoded);
}

} // namespace

QJsonValue InlineAttachmentData::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("type"), QStringLiteral("citation"))
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("accessibilityLabel"), accessibilityLabel)
        .set(QStringLiteral("url"), url.toString(QUrl::FullyEncoded))
        .object();
}

InlineAttachmentData InlineAttachmentData::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    const QString type = object.required<QString>(QStringLiteral("type"));
    if (type != u"citation")
        throw DecodingError::dataCorrupted(object.path() + QStringList{QStringLiteral("type")},
                                           QStringLiteral("Cannot initialize AttachmentType from invalid String value ")
                                               + type);
    InlineAttachmentData data;
    data.title = object.required<QString>(QStringLiteral("title"));
    data.accessibilityLabel = object.required<QString>(QStringLiteral("accessibilityLabel"));
    const QString url = object.required<QString>(QStringLiteral("url"));
    // QUrl's default tolerant parsing applies, and a relative address is valid too; an empty one
    // fails below.
    data.url = QUrl(url);
    if (!data.url.isValid() || url.isEmpty())
        throw DecodingError::dataCorrupted(object.path() + QStringList{QStringLiteral("url")},
                                           QStringLiteral("Invalid URL string."));
    return data;
}

bool CitationCoder::isCitationURL(const QUrl &url) const
{
    // Looks at every item, so a marker in a second item of the same name still counts. The null
    // check matters if the marker is configured empty, since a null QString equals an empty one.
    for (const auto &[key, value] : queryItems(url)) {
        if (key == citationMarkerQueryParam && !value.isNull() && value == citationMarker)
            return true;
    }
    return false;
}

bool CitationCoder::isCitation(const std::optional<QString> &destination, const QString &linkText) const
{
    if (!destination || linkText != citationMarker)
        return false;
    const auto url = lenientURL(*destination);
    return url && isCitationURL(*url);
}

// Does not look at the marker, so isCitation has to be asked first. The record keeps the whole
// destination as its URL, citation items included.
std::optional<InlineAttachmentData> CitationCoder::decodeCitation(const QString &destination) const
{
    const auto url = lenientURL(destination);
    if (!url)
        return std::nullopt;
    const auto items = queryItems(*url);
    if (items.isEmpty())
        return std::nullopt;
    auto title = firstQueryValue(items, citationTextQueryParam);
    auto label = firstQueryValue(items, citationA11yTextQueryParam);
    if (!title || !label)
        return std::nullopt;
    return InlineAttachmentData{AttachmentType::citation, *title, *label, *url};
}

size_t qHash(const CitationCoder &coder, size_t seed)
{
    return qHashMulti(seed, coder.citationMarker, coder.citationMarkerQueryParam, coder.citationTextQueryParam,
                      coder.citationA11yTextQueryParam);
}

CitationConfig CitationConfig::defaultValue()
{
    static const CitationConfig value;
    return value;
}

size_t qHash(const CitationConfig &config, size_t seed)
{
    return qHashMulti(seed, config.isEnabled, config.coder, config.font, config.textColor, config.backgroundColor);
}

InlineCitationAttachment::InlineCitationAttachment(const QByteArray &contents, const CitationConfig &config)
    : m_contents(contents)
    , m_style{config.font, config.textColor, config.backgroundColor}
{
    // A payload that fails to decode still makes a pill: it has no record and no preview, but
    // keeps its bytes for toTextAttachment.
    try {
        m_citationData = decodeJson<InlineAttachmentData>(contents);
    } catch (const DecodingError &) {
        m_citationData.reset();
    }
}

std::optional<InlineCitationAttachment> InlineCitationAttachment::from(const TextAttachment &attachment)
{
    if (attachment.fileType != kFileType || !attachment.pill)
        return std::nullopt;
    // The constructor reads only the three look fields, so the coder and isEnabled can stay at
    // their defaults.
    CitationConfig config;
    config.font = attachment.pill->font;
    config.textColor = attachment.pill->textColor;
    config.backgroundColor = attachment.pill->backgroundColor;
    return InlineCitationAttachment(attachment.contents, config);
}

std::optional<InlineCitationAttachment> InlineCitationAttachment::make(const InlineAttachmentData &record,
                                                                       const CitationConfig &config)
{
    const QByteArray json = serializeJson(record.toJson());
    if (json.isEmpty())
        return std::nullopt;
    // The constructor decodes the JSON just written. A record with an empty URL therefore encodes,
    // fails to decode, and yields a pill without a preview.
    return InlineCitationAttachment(json, config);
}

AppAppearance InlineCitationAttachment::previewAppearance()
{
    return appearance::current();
}

QSizeF citationPillSize(QSizeF titleSize)
{
    // Rounds up before adding the padding: a title of 41.2 by 12.5 gives 42 + 8 = 50 by 13 + 4 =
    // 17.
    return {std::ceil(titleSize.width()) + 4 + 4, std::ceil(titleSize.height()) + 2 + 2};
}

QSizeF InlineCitationAttachment::pillSize() const
{
    // Without a record the result is a default QSizeF, which is invalid (-1 by -1), not zero.
    if (!m_citationData)
        return {};
    // The height comes from the font, not from the title's characters, so an empty title still
    // gets a full line's height.
    const QFontMetricsF metrics(m_style.font.toQFont());
    return citationPillSize(QSizeF(metrics.horizontalAdvance(m_citationData->title), metrics.height()));
}

TextAttachment InlineCitationAttachment::toTextAttachment() const
{
    return TextAttachment{kFileType, m_contents, m_style};
}

} // namespace nemba
