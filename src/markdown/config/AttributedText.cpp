/*
 * Holds text together with runs of attributes as an immutable value whose copies share one data
 * block. The builder collects pieces, joins neighbours with equal attributes and moves the result
 * into such a block. Its runs are non-empty, in order and without gaps from the first character to
 * the last, which the binary searches in left() and mid() rely on. Cutting copies characters and
 * run bounds but keeps sharing the attribute sets.
 */
#include "AttributedText.h"

#include <algorithm>
#include <array>

namespace nemba {

namespace {

// The attribute sets a thread's builders made last: a document's paragraphs
// and cells take their runs' sets from a handful, each made once.
class RecentAttributes
{
public:
    // Searches at most eight sets, most recently used first. Slots fill from the front, so the
    // first empty one ends the search.
    std::shared_ptr<const TextAttributes> take(const TextAttributes &attributes)
    {
        for (size_t i = 0; i < m_sets.size() && m_sets[i]; ++i) {
            if (*m_sets[i] == attributes) {
                // The one found moves to the front.
                std::rotate(m_sets.begin(), m_sets.begin() + qsizetype(i), m_sets.begin() + qsizetype(i) + 1);
                return m_sets.front();
            }
        }
        // Rotating backwards brings the last slot to the front, where it is overwritten, so the
        // least recently used set is dropped. Runs that still hold that set keep it alive.
        std::rotate(m_sets.rbegin(), m_sets.rbegin() + 1, m_sets.rend());
        m_sets.front() = std::make_shared<const TextAttributes>(attributes);
        return m_sets.front();
    }

private:
    std::array<std::shared_ptr<const TextAttributes>, 8> m_sets;
};

// A static object, so the reference Run::attributes() returns stays valid for a run without a set.
const TextAttributes &noAttributes()
{
    static const TextAttributes none;
    return none;
}

} // namespace

const TextAttributes &AttributedText::Run::attributes() const
{
    return shared ? *shared : noAttributes();
}

// Default-constructed texts share one empty block, which spares an allocation and gives string()
// and runs() something to dereference.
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

// Any attachment already in the attributes is replaced. The result is a single placeholder
// character that carries the new one.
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

// A run covers its start but not its end. An index outside the text, negative ones included, gives
// default attributes.
TextAttributes AttributedText::attributesAt(qsizetype index) const
{
    for (const Run &run : m_data->runs) {
        if (index >= run.start && index < run.start + run.length)
            return run.attributes();
    }
    return {};
}

bool operator==(const AttributedText &a, const AttributedText &b)
{
    // Sharing a block settles equality at once. Otherwise the runs must match too, so equal text
    // divided into a different number of runs is unequal.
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
    // Finds the first run that starts at or after the cut, so only the last run kept can reach
    // past it. With runs [0,3) and [3,5) and length 4, both stay and the second shrinks to min(2,
    // 4 - 3) = 1.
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
    // Clamped after start, because the room left depends on the corrected start. An oversized
    // length thus ends at the end of the text.
    length = std::clamp<qsizetype>(length, 0, this->length() - start);
    if (start == 0)
        return left(length);
    auto data = std::make_shared<Data>();
    data->text = string().mid(start, length);
    const auto &all = runs();
    // The runs that reach into [start, start + length), cut to it.
    auto run = std::partition_point(all.begin(), all.end(), [start](const Run &r) { return r.start + r.length <= start; });
    for (; run != all.end() && run->start < start + length; ++run) {
        // Bounds are cut in the old text's positions, then shifted to the new start. For runs
        // [0,3) and [3,6), mid(2, 2) gives {0, 1} and {1, 1}.
        const qsizetype from = std::max(run->start, start);
        const qsizetype to = std::min(run->start + run->length, start + length);
        // With length 0 and a start inside a run, that run still enters the loop; this test keeps
        // it from adding an empty one.
        if (to > from)
            data->runs.push_back({from - start, to - from, run->shared});
    }
    return AttributedText(std::move(data));
}

void AttributedTextBuilder::append(const QString &text, const TextAttributes &attributes)
{
    append(text, attributes, nullptr);
}

void AttributedTextBuilder::append(QStringView text, const AttributedText::Run &run)
{
    // Passes the run's own set along, so a new run can share it without a search or a copy.
    append(text, run.attributes(), run.shared);
}

void AttributedTextBuilder::append(const AttributedText &text)
{
    for (const auto &run : text.runs())
        append(QStringView(text.string()).sliced(run.start, run.length), run);
}

void AttributedTextBuilder::append(QStringView text, const TextAttributes &attributes,
                                   const std::shared_ptr<const TextAttributes> &shared)
{
    // Empty text must add no run, or runs of length zero would appear.
    if (text.isEmpty())
        return;
    // Attachments never merge: each stands at its own character.
    if (!m_runs.empty() && !attributes.attachment
        && (m_runs.back().shared == shared || m_runs.back().attributes() == attributes)) {
        m_runs.back().length += text.size();
    } else if (shared) {
        m_runs.emplace_back(m_text.size(), text.size(), shared);
    } else {
        // One cache per thread, so builders on different threads need no lock.
        static thread_local RecentAttributes recent;
        m_runs.emplace_back(m_text.size(), text.size(), recent.take(attributes));
    }
    // Appended last, because a new run takes its start from the text's size before this piece.
    m_text += text;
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
    // Clearing after the moves gives both members a known empty state, so the builder can be used
    // again.
    m_text.clear();
    m_runs.clear();
    return AttributedText(std::move(data));
}

} // namespace nemba
