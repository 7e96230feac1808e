/*
 * Builds server-sent events out of single lines: field lines fill the pending members, and a blank
 * line delivers them through dispatch(). Each dispatch clears all pending members, whether or not
 * it gave a frame. Lines must come in stream order, since the first one uses up isStart.
 */
#include "SSEFrames.h"

#include "WireHelpers.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

QString trimmedSpacesAndTabs(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto isSpaceOrTab = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && isSpaceOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QList<SSEFrames::Frame> framesOf(std::optional<SSEFrames::Frame> frame)
{
    if (!frame)
        return {};
    return {std::move(*frame)};
}

} // namespace

QList<SSEFrames::Frame> SSEFrames::feed(const QString &line)
{
    QStringView rest(line);
    if (isStart) {
        isStart = false;
        if (rest.startsWith(QChar(0xFEFF)))
            rest = rest.mid(1);
    }

    if (rest.isEmpty())
        return framesOf(dispatch());
    if (rest.startsWith(u':'))
        return {};

    QStringView field = rest;
    QStringView value;
    // Only the first colon splits, and one space after it is dropped: "data: a:b" gives "data" and
    // "a:b". Without a colon the whole line is the field and the value is empty.
    if (const qsizetype colon = rest.indexOf(u':'); colon >= 0) {
        field = rest.left(colon);
        value = rest.mid(colon + 1);
        if (value.startsWith(u' '))
            value = value.mid(1);
    }

    if (field == u"event") {
        std::optional<Frame> pending;
        // A pending name without data gives no frame and is simply replaced.
        if (name)
            pending = dispatch();
        name = value.toString();
        return framesOf(std::move(pending));
    }
    if (field == u"data") {
        data.append(value.toString());
    } else if (field == u"id") {
        // An id holding a null character is ignored, and an earlier pending id stays.
        if (!value.contains(QChar(0)))
            id = value.toString();
    } else if (field == u"retry") {
        retry = parseDecimalInteger(value);
    }
    return {};
}

std::optional<SSEFrames::Frame> SSEFrames::dispatch()
{
    // Counts lines, not text: a bare "data" line adds an empty string and still yields a frame.
    if (data.isEmpty()) {
        clearPending();
        return std::nullopt;
    }
    const QString trimmedName = name ? trimmedSpacesAndTabs(*name) : QString();
    Frame frame{isBlank(trimmedName) ? QStringLiteral("message") : trimmedName, data.join(u'\n'), id, retry};
    clearPending();
    return frame;
}

void SSEFrames::clearPending()
{
    name.reset();
    data.clear();
    id.reset();
    retry.reset();
}

} // namespace nemba
