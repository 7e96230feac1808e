#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// The parser state of one server-sent-event stream, fed one line at a time
// (without its line ending) by the single reader of that stream.
//
// Deliberately not the web standard in a few places the agents rely on: an
// "event" line while a name is pending delivers the pending event first, the id
// does not carry over to the next event, and a "retry" that is not a number
// clears the pending one.
struct SSEFrames
{
    // One complete event.
    struct Frame
    {
        // "message" when the stream gave no name.
        QString name;
        // The data lines joined with line feeds.
        QString data;
        std::optional<QString> id;
        std::optional<qint64> retry;

        friend bool operator==(const Frame &, const Frame &) = default;
    };

    // The pending event.
    std::optional<QString> name;
    QStringList data;
    std::optional<QString> id;
    std::optional<qint64> retry;
    // No line has been fed yet; only the first line may start with a byte-order mark.
    bool isStart = true;

    // Takes one line and gives the frame it completed, if any.
    [[nodiscard]] QList<Frame> feed(const QString &line);

    // Ends the pending event and gives it, when it has data. Readers call it once
    // more when the stream ends, so a last event without a blank line still arrives.
    [[nodiscard]] std::optional<Frame> dispatch();

private:
    void clearPending();
};

} // namespace nemba
