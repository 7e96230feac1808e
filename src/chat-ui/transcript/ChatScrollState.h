#pragma once

#include <QHash>
#include <QList>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

namespace nemba {

// Whether the transcript follows the newest message, and what the reader
// missed while it did not.
struct ChatScrollState
{
    bool followsLatest = true;
    bool hasPendingUpdate = false;
    qint64 unseenMessages = 0;
    // Following was paused by a card opening or closing, not by the reader.
    bool disclosureSuspendedFollowing = false;

    [[nodiscard]] static ChatScrollState following() { return {}; }

    // While not following: rows that mark updates and arrived or changed set
    // the pending flag; new ones that count as unseen raise the count.
    template<typename Row>
    void recordRowsChange(const QList<Row> &oldRows, const QList<Row> &newRows, qsizetype same = 0)
    {
        if (followsLatest)
            return;
        // The first `same` rows of both lists are equal: nothing new there.
        QHash<QString, const Row *> old;
        old.reserve(oldRows.size() - same);
        for (qsizetype i = same; i < oldRows.size(); ++i)
            old.insert(oldRows.at(i).id(), &oldRows.at(i));
        bool updated = false;
        qint64 arrived = 0;
        for (qsizetype i = same; i < newRows.size(); ++i) {
            const Row &row = newRows.at(i);
            if (!row.marksPendingUpdate())
                continue;
            const Row *previous = old.value(row.id());
            if (previous && *previous == row)
                continue;
            updated = true;
            if (!previous && row.countsAsUnseen())
                ++arrived;
        }
        if (!updated)
            return;
        hasPendingUpdate = true;
        unseenMessages += arrived;
    }

    // The reader left: following off, what was missed kept.
    void detach()
    {
        followsLatest = false;
        disclosureSuspendedFollowing = false;
    }

    friend bool operator==(const ChatScrollState &, const ChatScrollState &) = default;
};

// What the session reads from the scroll view's geometry.
struct ChatScrollReading
{
    // The top of the visible area in content coordinates.
    double minY = 0;
    // The visible bottom is at least the content's end minus 24.
    bool isAtEnd = true;
    QSizeF containerSize;
    QMarginsF insets;

    friend bool operator==(const ChatScrollReading &, const ChatScrollReading &) = default;
};

// tracking, interacting and decelerating are the reader's; animating is ours.
enum class ChatScrollPhase { idle, tracking, interacting, decelerating, animating };

[[nodiscard]] inline bool isUserDriven(ChatScrollPhase phase)
{
    return phase == ChatScrollPhase::tracking || phase == ChatScrollPhase::interacting
        || phase == ChatScrollPhase::decelerating;
}

} // namespace nemba
