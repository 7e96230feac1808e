#pragma once

#include "AttributedText.h"
#include "Color.h"
#include "FontDescription.h"
#include "foundation/data/Json.h"

#include <QByteArray>
#include <QJsonValue>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <optional>

namespace nemba {

enum class AttachmentType { citation };

// The citation record carried inside a pill, as JSON.
struct InlineAttachmentData
{
    AttachmentType type = AttachmentType::citation;
    QString title;
    QString accessibilityLabel;
    QUrl url;

    [[nodiscard]] QJsonValue toJson() const;
    // Requires all four keys; a "type" other than "citation" fails.
    [[nodiscard]] static InlineAttachmentData fromJson(const JsonNode &node);

    friend bool operator==(const InlineAttachmentData &, const InlineAttachmentData &) = default;
};

// Names the marker and the query items of citation links, and reads them.
struct CitationCoder
{
    QString citationMarker = QStringLiteral("9F742443");
    QString citationMarkerQueryParam = QStringLiteral("citationMarker");
    QString citationTextQueryParam = QStringLiteral("citationTitle");
    QString citationA11yTextQueryParam = QStringLiteral("citationA11yValue");

    // The query holds the marker item with the marker as its value.
    [[nodiscard]] bool isCitationURL(const QUrl &url) const;
    // The link text is the marker and the destination's query holds it too.
    [[nodiscard]] bool isCitation(const std::optional<QString> &destination, const QString &linkText) const;
    // The record of a citation destination; none without a title or an
    // accessibility text item (the first such item must have a value).
    [[nodiscard]] std::optional<InlineAttachmentData> decodeCitation(const QString &destination) const;

    friend bool operator==(const CitationCoder &, const CitationCoder &) = default;
};

[[nodiscard]] size_t qHash(const CitationCoder &coder, size_t seed = 0);

// Whether citation links become pills, and how the pills look.
struct CitationConfig
{
    bool isEnabled = true;
    CitationCoder coder;
    FontDescription font = FontDescription::systemFont(10);
    Color textColor = Color::theme(ThemeColor::foregroundPrimary750);
    Color backgroundColor = Color::theme(ThemeColor::overlayBlack5);

    [[nodiscard]] static CitationConfig defaultValue();

    friend bool operator==(const CitationConfig &, const CitationConfig &) = default;
};

[[nodiscard]] size_t qHash(const CitationConfig &config, size_t seed = 0);

// A citation pill: the record decoded from the attachment's payload and what
// drawing it needs. The views draw the two previews.
class InlineCitationAttachment
{
public:
    static inline const QString kFileType = QStringLiteral("public.url");

    InlineCitationAttachment(const QByteArray &contents, const CitationConfig &config);
    // Reads a pill back from text; none for other attachments.
    [[nodiscard]] static std::optional<InlineCitationAttachment> from(const TextAttachment &attachment);
    // None when the record cannot be encoded.
    [[nodiscard]] static std::optional<InlineCitationAttachment> make(const InlineAttachmentData &record,
                                                                      const CitationConfig &config);

    [[nodiscard]] const std::optional<InlineAttachmentData> &citationData() const { return m_citationData; }
    [[nodiscard]] const CitationPillStyle &style() const { return m_style; }
    [[nodiscard]] const QByteArray &contents() const { return m_contents; }
    // Whether it has previews at all: only a readable record has.
    [[nodiscard]] bool hasPreview() const { return m_citationData.has_value(); }
    // Which preview shows now: the package-wide current appearance's.
    [[nodiscard]] static AppAppearance previewAppearance();
    // The pill's size: the title's size plus 4 on each side and 2 above and below.
    [[nodiscard]] QSizeF pillSize() const;

    [[nodiscard]] TextAttachment toTextAttachment() const;

private:
    QByteArray m_contents;
    std::optional<InlineAttachmentData> m_citationData;
    CitationPillStyle m_style;
};

// The pill size for a title measuring `titleSize`.
[[nodiscard]] QSizeF citationPillSize(QSizeF titleSize);

} // namespace nemba
