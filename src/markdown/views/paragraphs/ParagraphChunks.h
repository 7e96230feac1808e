#pragma once

#include "AttributedText.h"

#include <QObject>
#include <QSizeF>

#include <optional>
#include <utility>
#include <vector>

namespace nemba {

class ParagraphView;

// The text of a paragraph too long to lay out at once (a reply of a hundred
// thousand links is one paragraph of a megabyte), shown as chunks of it one
// under the other, each a paragraph view of its own: only the chunks within
// a window's height of the window have one. The others take the room their
// characters are estimated to take at the width, which becomes the room
// they took once laid out. A chunk ends after a space or a line break where
// it can, so that only its last line may end short, and holds fewer
// characters the more runs of style they have: laying out a change of style
// costs the text layout as much as a few dozen characters. Links open and the
// pointer changes over them in each chunk's view; a selection stays within
// one chunk.
class ParagraphChunks : public QObject
{
    Q_OBJECT

public:
    // The weight of one chunk, at most: its characters, and kRunWeight for
    // each run of style that starts within it.
    static constexpr qsizetype kChunkLength = 4096;
    static constexpr qsizetype kRunWeight = 24;
    // What laying out `text` whole costs, in characters of plain text.
    [[nodiscard]] static qsizetype layoutWeight(const AttributedText &text);

    explicit ParagraphChunks(ParagraphView &owner);
    ~ParagraphChunks() override;

    // Where `text` is cut: each chunk's start and end, together all of it.
    [[nodiscard]] static std::vector<std::pair<qsizetype, qsizetype>> bounds(const AttributedText &text);

    void setText(const AttributedText &text, std::optional<double> lineSpacing);
    // The room of all chunks at `width` (above zero).
    [[nodiscard]] double heightAt(double width);
    // Places the chunks at the owner's width, makes the views near the
    // window and drops the far ones.
    void update();
    void setDark(bool dark);
    void setSelectionColor(const QColor &color);

    [[nodiscard]] size_t count() const { return m_bounds.size(); }
    [[nodiscard]] ParagraphView *view(size_t index) const;
    [[nodiscard]] std::vector<size_t> shown() const;
    [[nodiscard]] double top(size_t index) const;

private:
    struct Slot
    {
        ParagraphView *view = nullptr;
        // The height measured, at that width; none before.
        double height = 0;
        double measuredWidth = -1;
    };

    [[nodiscard]] double slotHeight(size_t index, double width) const;
    void makeView(size_t index, double width);
    void dropView(size_t index);
    void measure(size_t index, double width);

    ParagraphView &m_owner;
    AttributedText m_text;
    std::optional<double> m_lineSpacing;
    std::vector<std::pair<qsizetype, qsizetype>> m_bounds;
    std::vector<Slot> m_slots;
    std::vector<double> m_tops{0.0};
    double m_topsWidth = -1;
    // Measured room per character, times the width: what estimates the others.
    double m_measuredArea = 0;
    double m_measuredCharacters = 0;
    double m_fallbackArea = 0;
};

} // namespace nemba
