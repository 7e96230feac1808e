#include "AttributedText.h"

#include <algorithm>

namespace nemba {


AttributedText::AttributedText()
{
    static const auto empty = std::make_shared<const Data>();
    m_data = empty;
}

AttributedText::AttributedText(std::shared_ptr<const Data> data)
    : m_data(std::move(data))
{
}

AttributedText::AttributedText(const QString &text, const TextAttributes &attributes)
{
    AttributedTextBuilder builder;
    builder.append(text, attributes);
    *this = builder.build();
}

AttributedText AttributedText::attachment(const TextAttachment &attachment, TextAttributes attributes)
{
    attributes.attachment = attachment;
    return AttributedText(QString(kAttachmentCharacter), attributes);
}

const QString &AttributedText::string() const
{
    return m_data->text;
}

const std::vector<AttributedText::Run> &AttributedText::runs() const
{
    return m_data->runs;
}

TextAttributes AttributedText::attributesAt(qsizetype index) const
{
    for (const Run &run : m_data->runs) {
        if (index >= run.start && index < run.start + run.length)
            return run.attributes;
    }
    return {};
}

bool operator==(const AttributedText &a, const AttributedText &b)
{
    return a.m_data == b.m_data || (a.m_data->text == b.m_data->text && a.m_data->runs == b.m_data->runs);
}

AttributedText AttributedText::left(qsizetype length) const
{
    if (length >= this->length())
        return *this;
    length = std::max<qsizetype>(length, 0);
    auto data = std::make_shared<Data>();
    data->text = string().left(length);
    const auto &all = runs();
    const auto end =
        std::lower_bound(all.begin(), all.end(), length, [](const Run &run, qsizetype at) { return run.start < at; });
    data->runs.assign(all.begin(), end);
    if (!data->runs.empty())
        data->runs.back().length = std::min(data->runs.back().length, length - data->runs.back().start);
    return AttributedText(std::move(data));
}

AttributedText AttributedText::mid(qsizetype start, qsizetype length) const
{
    start = std::clamp<qsizetype>(start, 0, this->length());
    length = std::clamp<qsizetype>(length, 0, this->length() - start);
    if (start == 0)
        return left(length);
    auto data = std::make_shared<Data>();
    data->text = string().mid(start, length);
    const auto &all = runs();
    // The runs that reach into [start, start + length), cut to it.
    auto run = std::partition_point(all.begin(), all.end(), [start](const Run &r) { return r.start + r.length <= start; });
    for (; run != all.end() && run->start < start + length; ++run) {
        const qsizetype from = std::max(run->start, start);
        const qsizetype to = std::min(run->start + run->length, start + length);
        if (to > from)
            data->runs.push_back({from - start, to - from, run->attributes});
    }
    return AttributedText(std::move(data));
}

void AttributedTextBuilder::append(const QString &text, const TextAttributes &attributes)
{
    if (text.isEmpty())
        return;
    // Attachments never merge: each stands at its own character.
    if (!m_runs.empty() && !attributes.attachment && m_runs.back().attributes == attributes) {
        m_runs.back().length += text.size();
    } else {
        m_runs.push_back({m_text.size(), text.size(), attributes});
    }
    m_text += text;
}

void AttributedTextBuilder::append(const AttributedText &text)
{
    for (const auto &run : text.runs())
        append(text.string().mid(run.start, run.length), run.attributes);
}

void AttributedTextBuilder::reserve(qsizetype characters, size_t runs)
{
    m_text.reserve(characters);
    m_runs.reserve(runs);
}

AttributedText AttributedTextBuilder::build()
{
    auto data = std::make_shared<AttributedText::Data>();
    data->text = std::move(m_text);
    data->runs = std::move(m_runs);
    m_text.clear();
    m_runs.clear();
    return AttributedText(std::move(data));
}

} // namespace nemba
