#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace nemba {

// Whose turn a row belongs to; decides its side and the gap before it.
enum class ChatTimelineAuthor { user, assistant };

// The space above a timeline element.
enum class ChatTranscriptGap { none, message, group };

// Something a row's user opened or closed; the transcript keeps the reader's
// view steady while it settles.
enum class ChatTimelineUserChange { disclosureChanged };

// A header is keyed by the row that follows it, so it keeps its view as long
// as that row stays.
struct ChatTranscriptElementID
{
    enum class Kind { header, row };
    Kind kind = Kind::row;
    QString rowID;

    friend bool operator==(const ChatTranscriptElementID &, const ChatTranscriptElementID &) = default;
};

[[nodiscard]] inline size_t qHash(const ChatTranscriptElementID &id, size_t seed = 0)
{
    return qHashMulti(seed, int(id.kind), id.rowID);
}

// A date header or a row, with the gap that goes before it. `Row` offers
// id(), createdAt() (optional date) and author().
template<typename Row>
struct ChatTranscriptElement
{
    ChatTranscriptElementID id;
    std::variant<QDateTime, Row> content;
    ChatTranscriptGap gapBefore = ChatTranscriptGap::none;

    [[nodiscard]] const Row *row() const { return std::get_if<Row>(&content); }

    friend bool operator==(const ChatTranscriptElement &, const ChatTranscriptElement &) = default;
};

namespace chatTimeline {

// Rows more than this far apart get a new date header.
inline constexpr qint64 kHeaderIntervalSeconds = 900;

// Whether a row dated `date` opens a new header after the header clock
// `clock` (both in milliseconds since the epoch).
[[nodiscard]] inline bool startsHeader(const std::optional<qint64> &clock, qint64 date)
{
    return !clock || date - *clock > kHeaderIntervalSeconds * 1000;
}

} // namespace chatTimeline

// Walks the rows from `from` on, oldest first, as date headers and rows with
// their gaps, continuing the elements of the rows before `from` (which it
// reads back only to the last dated row): `visit(kind, row index, gap)` per
// element, a header before its row. One pass, constant work per row.
template<typename Row, typename Visit>
void visitTranscriptElements(const QList<Row> &rows, qsizetype from, Visit &&visit)
{
    // Each date is read once as an instant: a local date's conversion asks for the zone.
    std::optional<qint64> clock;
    for (qsizetype i = from - 1; i >= 0 && !clock; --i) {
        if (const std::optional<QDateTime> date = rows.at(i).createdAt(); date && date->isValid())
            clock = date->toMSecsSinceEpoch();
    }
    std::optional<ChatTimelineAuthor> previousAuthor;
    if (from > 0)
        previousAuthor = rows.at(from - 1).author();
    for (qsizetype i = from; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        const std::optional<QDateTime> date = row.createdAt();
        const std::optional<qint64> instant =
            date && date->isValid() ? std::optional(date->toMSecsSinceEpoch()) : std::nullopt;
        const bool first = i == 0;
        const bool header = instant && chatTimeline::startsHeader(clock, *instant);
        if (header)
            visit(ChatTranscriptElementID::Kind::header, i, first ? ChatTranscriptGap::none : ChatTranscriptGap::group);
        ChatTranscriptGap gap = ChatTranscriptGap::group;
        if (first && !header)
            gap = ChatTranscriptGap::none;
        else if (!header && previousAuthor == row.author())
            gap = ChatTranscriptGap::message;
        visit(ChatTranscriptElementID::Kind::row, i, gap);
        previousAuthor = row.author();
        if (instant)
            clock = instant;
    }
}

// The rows from `from` on as elements holding their rows (see visitTranscriptElements).
template<typename Row>
[[nodiscard]] QList<ChatTranscriptElement<Row>> chatTranscriptElements(const QList<Row> &rows, qsizetype from = 0)
{
    QList<ChatTranscriptElement<Row>> elements;
    const qsizetype count = rows.size() - from;
    elements.reserve(count + count / 4);
    visitTranscriptElements(rows, from, [&](ChatTranscriptElementID::Kind kind, qsizetype i, ChatTranscriptGap gap) {
        const Row &row = rows.at(i);
        if (kind == ChatTranscriptElementID::Kind::header)
            elements.append({{kind, row.id()}, *row.createdAt(), gap});
        else
            elements.append({{kind, row.id()}, row, gap});
    });
    return elements;
}

// The text of a date header: "14:05" today, "Monday at 14:05" within the last
// seven days, "Mon, Mar 2 at 14:05" before; always English and 24-hour, in `zone`.
struct ChatDateHeader
{
    ChatDateHeader() = delete;

    [[nodiscard]] static QString label(const QDateTime &date, const QDateTime &now, const QTimeZone &zone);
};

} // namespace nemba
