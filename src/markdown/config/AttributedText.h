#pragma once

#include "Color.h"
#include "FontDescription.h"
#include "TextFonts.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace nemba {

// How a citation pill is drawn; carried with its attachment.
struct CitationPillStyle
{
    FontDescription font;
    Color textColor;
    Color backgroundColor;

    friend bool operator==(const CitationPillStyle &, const CitationPillStyle &) = default;
};

// An object inside text, standing at one U+FFFC character: a JSON payload
// with its type identifier ("public.url" for citation pills, "public.data"
// for inline math). Equal when type, payload and pill style are equal.
struct TextAttachment
{
    QString fileType;
    QByteArray contents;
    std::optional<CitationPillStyle> pill;

    friend bool operator==(const TextAttachment &, const TextAttachment &) = default;
};

// The attributes of one run of text. Absent means not set.
struct TextAttributes
{
    std::optional<FontDescription> font;
    std::optional<TextFonts> textFonts; // the block's whole fonts record
    std::optional<double> kern;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    std::optional<int> strikethroughStyle;
    std::optional<Color> strikethroughColor;
    std::optional<int> underlineStyle;
    std::optional<Color> underlineColor;
    std::optional<QUrl> link;
    std::optional<double> baselineOffset;
    std::optional<TextAttachment> attachment;

    friend bool operator==(const TextAttributes &, const TextAttributes &) = default;
};

// The character that stands for an attachment in the text.
inline constexpr QChar kAttachmentCharacter = QChar(0xFFFC);

// Immutable, shared text with attribute runs. Two texts are equal when their
// characters and the attributes at every position are equal; runs are kept
// merged so that this is a comparison of the run lists.
class AttributedText
{
public:
    // The attributes are shared: a reply has a run for each change of style,
    // and most runs of a document carry one of a few sets, each hundreds of
    // bytes with its fonts.
    struct Run
    {
        qsizetype start = 0;
        qsizetype length = 0;
        std::shared_ptr<const TextAttributes> shared;

        Run() = default;
        Run(qsizetype start, qsizetype length, std::shared_ptr<const TextAttributes> attributes)
            : start(start)
            , length(length)
            , shared(std::move(attributes))
        {
        }
        Run(qsizetype start, qsizetype length, const TextAttributes &attributes)
            : Run(start, length, std::make_shared<const TextAttributes>(attributes))
        {
        }

        [[nodiscard]] const TextAttributes &attributes() const;

        friend bool operator==(const Run &a, const Run &b)
        {
            return a.start == b.start && a.length == b.length
                && (a.shared == b.shared || a.attributes() == b.attributes());
        }
    };

    AttributedText();
    AttributedText(const QString &text, const TextAttributes &attributes);

    // One attachment character carrying `attachment`.
    [[nodiscard]] static AttributedText attachment(const TextAttachment &attachment, TextAttributes attributes = {});

    [[nodiscard]] const QString &string() const;
    [[nodiscard]] qsizetype length() const { return string().size(); }
    [[nodiscard]] bool isEmpty() const { return string().isEmpty(); }
    [[nodiscard]] const std::vector<Run> &runs() const;
    // The attributes at `index` (empty past the end).
    [[nodiscard]] TextAttributes attributesAt(qsizetype index) const;
    // The first `length` characters with their attributes.
    [[nodiscard]] AttributedText left(qsizetype length) const;
    // The `length` characters from `start` with their attributes.
    [[nodiscard]] AttributedText mid(qsizetype start, qsizetype length) const;

    friend bool operator==(const AttributedText &a, const AttributedText &b);
    // The very same text, not merely an equal one: a copy of one value.
    [[nodiscard]] friend bool sharesText(const AttributedText &a, const AttributedText &b)
    {
        return a.m_data == b.m_data;
    }

private:
    friend class AttributedTextBuilder;
    struct Data
    {
        QString text;
        std::vector<Run> runs;
    };
    explicit AttributedText(std::shared_ptr<const Data> data);

    std::shared_ptr<const Data> m_data;
};

// Appends runs and merges neighbours with equal attributes.
class AttributedTextBuilder
{
public:
    void append(const QString &text, const TextAttributes &attributes);
    void append(const AttributedText &text);
    // Appends the run's text with the run's own attributes, shared.
    void append(QStringView text, const AttributedText::Run &run);
    // Room for `characters` and `runs` ahead, for a text whose size is known.
    void reserve(qsizetype characters, size_t runs);
    [[nodiscard]] bool isEmpty() const { return m_text.isEmpty(); }
    [[nodiscard]] AttributedText build();

private:
    void append(QStringView text, const TextAttributes &attributes,
                const std::shared_ptr<const TextAttributes> &shared);

    QString m_text;
    std::vector<AttributedText::Run> m_runs;
};

} // namespace nemba
