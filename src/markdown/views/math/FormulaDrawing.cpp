/*
 * Turns a formula's SVG into a flat list of steps and paints them with QPainter. The constructor
 * has read() go through the tags once, composing transforms and inherited paint into enter, leave,
 * path and rectangle steps; render() then replays them in order. Just a small part of SVG is
 * understood, and whatever lies outside it makes read() give up, after which QSvgRenderer handles
 * the whole picture. Parsed glyph outlines are shared between formulas behind a lock, but each
 * drawing holds its own copies of them.
 */
#include "FormulaDrawing.h"

#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>
#include <QSvgRenderer>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <mutex>

namespace nemba {

namespace {

// Glyph outlines by their path data, shared by every formula.
struct Outlines
{
    // Guards both the map and the counter; formulas may be read on several threads.
    std::mutex lock;
    QHash<QByteArray, QPainterPath> paths;
    // How many outlines were parsed and stored, as opposed to found in the map.
    int read = 0;
};

Outlines &sharedOutlines()
{
    // Never destroyed: formulas may be read until the process ends.
    static Outlines *const outlines = new Outlines;
    return *outlines;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads numbers as Qt SVG does, so that the same data makes the same path.
class Numbers
{
public:
    Numbers(const char *at, const char *end)
        : m_at(at)
        , m_end(end)
    {
    }

    [[nodiscard]] bool atEnd()
    {
        skipSeparators();
        return m_at == m_end;
    }
    // Looks at one character only: a lone "-" counts as a start here, and next() then finds no
    // number.
    [[nodiscard]] bool startsNumber()
    {
        skipSeparators();
        return m_at != m_end && (isDigit(*m_at) || *m_at == '-' || *m_at == '+' || *m_at == '.');
    }
    [[nodiscard]] const char *position() const { return m_at; }
    // Has no check of its own, so it must not be called at the end.
    void advance() { ++m_at; }
    void skipSeparators()
    {
        while (m_at != m_end && (isSpace(*m_at) || *m_at == ','))
            ++m_at;
    }

    // The next number; none where there is no number.
    [[nodiscard]] std::optional<double> next()
    {
        skipSeparators();
        char text[64];
        int length = 0;
        const auto take = [&] {
            // The last byte is left for the terminator that strtod needs.
            if (length == int(sizeof text) - 1)
                return false;
            text[length++] = *m_at++;
            return true;
        };
        // A minus is copied, a plus just passed over, so the text can only start with a minus, a
        // digit or a point.
        if (m_at != m_end && (*m_at == '-' || *m_at == '+')) {
            if (*m_at == '-')
                text[length++] = '-';
            ++m_at;
        }
        int digits = 0;
        while (m_at != m_end && isDigit(*m_at) && take())
            ++digits;
        // One point is taken at most, so numbers may run together as SVG allows: "1.5.5" reads as
        // 1.5 and then .5, and "10-5" as 10 and then -5.
        if (m_at != m_end && *m_at == '.' && take()) {
            while (m_at != m_end && isDigit(*m_at) && take())
                ++digits;
        }
        // A sign or a point alone is no number. The characters read stay consumed, so callers
        // treat this as the end of their reading.
        if (digits == 0)
            return std::nullopt;
        bool exponent = false;
        if (m_at != m_end && (*m_at == 'e' || *m_at == 'E')) {
            exponent = true;
            if (!take())
                return std::nullopt;
            if (m_at != m_end && (*m_at == '-' || *m_at == '+') && !take())
                return std::nullopt;
            while (m_at != m_end && isDigit(*m_at) && take()) {
            }
        }
        text[length] = '\0';
        // Short plain numbers as a whole number over a power of ten, as Qt SVG does.
        if (!exponent && length < 10) {
            const char *t = text;
            const bool negative = *t == '-';
            if (negative)
                ++t;
            int whole = 0;
            int divisor = 1;
            bool fraction = false;
            for (; *t; ++t) {
                if (*t == '.') {
                    fraction = true;
                    continue;
                }
                whole = whole * 10 + (*t - '0');
                if (fraction)
                    divisor *= 10;
            }
            const double value = fraction ? double(whole) / double(divisor) : double(whole);
            return negative ? -value : value;
        }
        const double value = std::strtod(text, nullptr);
        // A value that is zero, too small or too large as a normal float becomes 0: "1e-60" reads
        // as 0.
        return std::fpclassify(float(value)) == FP_NORMAL ? value : 0.0;
    }

private:
    // Points into the caller's bytes, which must outlive the reader.
    const char *m_at;
    const char *m_end;
};

// SVG path data (absolute and relative lines, curves and closings; no
// arcs), or none.
std::optional<QPainterPath> parsePath(const QByteArray &data)
{
    QPainterPath path;
    // SVG fills by the nonzero rule unless told otherwise, while QPainterPath starts with
    // odd-even.
    path.setFillRule(Qt::WindingFill);
    Numbers numbers(data.constData(), data.constData() + data.size());
    QPointF current;
    QPointF start;
    QPointF control;
    char command = 0;
    char last = 0;
    while (!numbers.atEnd()) {
        const char c = *numbers.position();
        // A number where a command could stand repeats the last command: "L 1 2 3 4" draws two
        // lines. With no command to repeat, the data is refused.
        if (!numbers.startsNumber()) {
            command = c;
            numbers.advance();
        } else if (command == 0) {
            return std::nullopt;
        }
        const bool relative = command >= 'a' && command <= 'z';
        // A copy taken before the command moves the current point, so all the points of a relative
        // curve count from where the curve begins.
        const QPointF origin = relative ? current : QPointF();
        const auto point = [&]() -> std::optional<QPointF> {
            const auto x = numbers.next();
            const auto y = x ? numbers.next() : std::nullopt;
            if (!y)
                return std::nullopt;
            return QPointF(*x, *y) + origin;
        };
        switch (command) {
        case 'M':
        case 'm': {
            const auto to = point();
            if (!to)
                return std::nullopt;
            path.moveTo(*to);
            current = start = *to;
            // Further pairs are lines.
            command = relative ? 'l' : 'L';
            break;
        }
        case 'L':
        case 'l': {
            const auto to = point();
            if (!to)
                return std::nullopt;
            path.lineTo(*to);
            current = *to;
            break;
        }
        case 'H':
        case 'h': {
            const auto x = numbers.next();
            if (!x)
                return std::nullopt;
            // Only x changes: "h5" at (10, 3) goes to (15, 3), "H5" to (5, 3).
            current.setX(*x + origin.x());
            path.lineTo(current);
            break;
        }
        case 'V':
        case 'v': {
            const auto y = numbers.next();
            if (!y)
                return std::nullopt;
            current.setY(*y + origin.y());
            path.lineTo(current);
            break;
        }
        case 'C':
        case 'c': {
            const auto first = point();
            const auto second = first ? point() : std::nullopt;
            const auto to = second ? point() : std::nullopt;
            if (!to)
                return std::nullopt;
            path.cubicTo(*first, *second, *to);
            control = *second;
            current = *to;
            break;
        }
        case 'S':
        case 's': {
            // The first control point mirrors the previous curve's second one about the current
            // point: control (8, 4) and current (10, 10) give (12, 16). After anything but a cubic
            // curve it is the current point itself.
            const QPointF first = (last == 'C' || last == 'c' || last == 'S' || last == 's')
                ? 2 * current - control
                : current;
            const auto second = point();
            const auto to = second ? point() : std::nullopt;
            if (!to)
                return std::nullopt;
            path.cubicTo(first, *second, *to);
            control = *second;
            current = *to;
            break;
        }
        case 'Q':
        case 'q': {
            const auto through = point();
            const auto to = through ? point() : std::nullopt;
            if (!to)
                return std::nullopt;
            path.quadTo(*through, *to);
            control = *through;
            current = *to;
            break;
        }
        case 'T':
        case 't': {
            const QPointF through = (last == 'Q' || last == 'q' || last == 'T' || last == 't')
                ? 2 * current - control
                : current;
            const auto to = point();
            if (!to)
                return std::nullopt;
            path.quadTo(through, *to);
            // The mirrored point is kept as the control, so a run of T commands mirrors each from
            // the one before.
            control = through;
            current = *to;
            break;
        }
        case 'Z':
        case 'z':
            path.closeSubpath();
            // After a closing, drawing goes on from where the subpath began, and relative commands
            // count from there.
            current = start;
            // A closing takes no numbers: a command comes next.
            last = command;
            // Clearing the command makes numbers straight after a closing an error. The `continue`
            // passes over the assignment below, which would store the cleared command.
            command = 0;
            continue;
        // Arcs end up here too, and with them the whole picture goes to the fallback.
        default:
            return std::nullopt;
        }
        last = command;
    }
    return path;
}

// An outline kept for every formula.
std::optional<QPainterPath> outline(const QByteArray &data)
{
    Outlines &outlines = sharedOutlines();
    {
        const std::lock_guard locked(outlines.lock);
        if (const auto found = outlines.paths.constFind(data); found != outlines.paths.constEnd())
            return *found;
    }
    // Parsed without the lock, so other threads need not wait. Two threads may then parse the same
    // data, and the second insertion replaces an equal path. Data that fails is not remembered.
    auto path = parsePath(data);
    if (!path)
        return std::nullopt;
    const std::lock_guard locked(outlines.lock);
    ++outlines.read;
    if (outlines.paths.size() >= FormulaDrawing::kKeptOutlines)
        outlines.paths.clear();
    outlines.paths.insert(data, *path);
    return path;
}

// A copy of `path` that shares nothing with it. Drawing a path fills caches
// inside its shared data, so paths that formulas drawn on different threads
// (windows of their own) share would race there.
QPainterPath ownCopy(const QPainterPath &path)
{
    QPainterPath copy = path;
    // Changing the fill rule detaches the copy from what it shared.
    copy.setFillRule(Qt::OddEvenFill);
    copy.setFillRule(Qt::WindingFill);
    return copy;
}

// A transform list of translations, scalings, rotations and matrices, composed as Qt SVG does.
std::optional<QTransform> parseTransform(const QByteArray &text)
{
    // Starts as the identity, which is also the result for an empty list. Each entry applies
    // before those to its left: "translate(10,0) scale(2)" takes x = 3 to 6 and then to 16.
    QTransform transform;
    qsizetype at = 0;
    while (true) {
        while (at < text.size() && (isSpace(text[at]) || text[at] == ','))
            ++at;
        if (at == text.size())
            return transform;
        const qsizetype open = text.indexOf('(', at);
        const qsizetype close = open < 0 ? -1 : text.indexOf(')', open);
        // No opening bracket, or none that closes, fails the whole list; so does a function not
        // named below, such as a skew.
        if (close < 0)
            return std::nullopt;
        const QByteArray name = text.mid(at, open - at).trimmed();
        Numbers numbers(text.constData() + open + 1, text.constData() + close);
        std::vector<double> values;
        while (!numbers.atEnd()) {
            const auto value = numbers.next();
            if (!value)
                return std::nullopt;
            values.push_back(*value);
        }
        if (name == "translate" && (values.size() == 1 || values.size() == 2))
            transform.translate(values[0], values.size() == 2 ? values[1] : 0);
        else if (name == "scale" && (values.size() == 1 || values.size() == 2))
            transform.scale(values[0], values.size() == 2 ? values[1] : values[0]);
        else if (name == "rotate" && values.size() == 1)
            transform.rotate(values[0]);
        else if (name == "matrix" && values.size() == 6)
            transform = QTransform(values[0], values[1], values[2], values[3], values[4], values[5]) * transform;
        else
            return std::nullopt;
        at = close + 1;
    }
}

std::optional<double> parseNumber(const QByteArray &text)
{
    Numbers numbers(text.constData(), text.constData() + text.size());
    const auto value = numbers.next();
    // The text must be one number and nothing else: "12px" and "3ex" are refused.
    if (!value || !numbers.atEnd())
        return std::nullopt;
    return value;
}

// A place or size attribute of a rectangle or a nested picture.
bool isBoxKey(const QByteArray &key)
{
    return key == "x" || key == "y" || key == "width" || key == "height";
}

// Reads one such attribute into `box`; `sized` tells which of width and height were given.
bool readBox(const QByteArray &key, const QByteArray &value, QRectF &box, bool (&sized)[2])
{
    const auto number = parseNumber(value);
    if (!number)
        return false;
    if (key == "x") {
        // moveLeft() and moveTop() keep the size, where setLeft() and setTop() would change it, so
        // the attributes may come in any order.
        box.moveLeft(*number);
    } else if (key == "y") {
        box.moveTop(*number);
    } else if (key == "width") {
        box.setWidth(*number);
        sized[0] = true;
    } else {
        box.setHeight(*number);
        sized[1] = true;
    }
    return true;
}

std::optional<QRectF> parseViewBox(const QByteArray &text)
{
    Numbers numbers(text.constData(), text.constData() + text.size());
    const auto x = numbers.next();
    const auto y = x ? numbers.next() : std::nullopt;
    const auto w = y ? numbers.next() : std::nullopt;
    const auto h = w ? numbers.next() : std::nullopt;
    // Each value is read only if the one before it was, so checking the last one covers all four;
    // a fifth is refused.
    if (!h || !numbers.atEnd())
        return std::nullopt;
    return QRectF(*x, *y, *w, *h);
}

// A nested picture's place: its viewport in what holds it, and the transform
// from its view box onto that viewport as `preserveAspectRatio` says.
struct Viewport
{
    QRectF rect;
    std::optional<QRectF> viewBox;
    QByteArray aspect = "xMidYMid meet";
    bool sized[2] = {false, false};

    // None where SVG draws nothing (an empty viewport or view box) or the
    // aspect is not one SVG names.
    [[nodiscard]] std::optional<QTransform> transform() const
    {
        // A width or height that was not given means the full size of the container in SVG, which
        // is not worked out here. Written as "not greater than zero", the test also catches NaN.
        if (!sized[0] || !sized[1] || !(rect.width() > 0) || !(rect.height() > 0))
            return std::nullopt;
        QTransform placed;
        placed.translate(rect.x(), rect.y());
        // Without a view box the contents keep their scale and are only moved to the viewport's
        // corner.
        if (!viewBox)
            return placed;
        if (!(viewBox->width() > 0) || !(viewBox->height() > 0))
            return std::nullopt;
        double sx = rect.width() / viewBox->width();
        double sy = rect.height() / viewBox->height();
        const QList<QByteArray> words = aspect.simplified().split(' ');
        const QByteArray &align = words.first();
        const QByteArray fit = words.size() > 1 ? words[1] : QByteArray("meet");
        if (words.size() > 2 || (fit != "meet" && fit != "slice"))
            return std::nullopt;
        double dx = 0;
        double dy = 0;
        if (align != "none") {
            // The form is fixed at eight characters, as in "xMidYMax": x, three letters, Y, three
            // letters.
            if (align.size() != 8 || !align.startsWith('x') || align[4] != 'Y')
                return std::nullopt;
            const auto share = [](const QByteArray &where) -> std::optional<double> {
                if (where == "Min")
                    return 0.0;
                if (where == "Mid")
                    return 0.5;
                if (where == "Max")
                    return 1.0;
                return std::nullopt;
            };
            const auto x = share(align.mid(1, 3));
            const auto y = share(align.mid(5, 3));
            if (!x || !y)
                return std::nullopt;
            // One factor for both axes keeps the proportions. A 50 by 50 view box in a 200 by 100
            // viewport has factors 4 and 2: "meet" takes 2 and "slice" takes 4.
            sx = sy = fit == "meet" ? std::min(sx, sy) : std::max(sx, sy);
            // Shares out the room left over: in that example "meet" with xMid leaves 200 - 100 and
            // moves by 50, while "slice" with YMid has 100 - 200 and moves by -50, so the overflow
            // is cut evenly.
            dx = *x * (rect.width() - viewBox->width() * sx);
            dy = *y * (rect.height() - viewBox->height() * sy);
        }
        placed.translate(dx, dy);
        placed.scale(sx, sy);
        // Applied first, as the last step added: the view box's corner goes to the origin, then it
        // is scaled, then moved into the viewport.
        placed.translate(-viewBox->x(), -viewBox->y());
        return placed;
    }
};

// One element's tag: its name and attributes, read in place.
struct Tag
{
    QByteArray name;
    std::vector<std::pair<QByteArray, QByteArray>> attributes;
    // A closing tag such as </g> carries a name only; `empty` marks a tag that closes itself, for
    // which no closing tag follows.
    bool closing = false;
    bool empty = false;
};

// The typesetter's SVG, tag by tag: tags, their quoted attributes without
// references, and white space between them. Anything else ends the reading.
class Tags
{
public:
    explicit Tags(const QByteArray &svg)
        : m_svg(svg)
    {
    }

    // The next tag; none at the end or at what is not read here (`failed` tells).
    std::optional<Tag> next()
    {
        while (m_at < m_svg.size() && isSpace(m_svg[m_at]))
            ++m_at;
        if (m_at == m_svg.size())
            return std::nullopt;
        // Text between the tags is not read here.
        if (m_svg[m_at] != '<')
            return fail();
        ++m_at;
        Tag tag;
        if (m_at < m_svg.size() && m_svg[m_at] == '/') {
            tag.closing = true;
            ++m_at;
        }
        tag.name = word();
        // Comments, declarations and processing instructions fail here, as "!" and "?" cannot
        // start a word.
        if (tag.name.isEmpty())
            return fail();
        while (true) {
            while (m_at < m_svg.size() && isSpace(m_svg[m_at]))
                ++m_at;
            if (m_at == m_svg.size())
                return fail();
            const char c = m_svg[m_at];
            if (c == '>') {
                ++m_at;
                return tag;
            }
            if (c == '/' && !tag.closing && m_at + 1 < m_svg.size() && m_svg[m_at + 1] == '>') {
                m_at += 2;
                tag.empty = true;
                return tag;
            }
            if (tag.closing)
                return fail();
            QByteArray name = word();
            // Accepts name="value" alone: no space around the equals sign and no single quotes.
            // Two more characters must be there before they are looked at.
            if (name.isEmpty() || m_at + 1 >= m_svg.size() || m_svg[m_at] != '=' || m_svg[m_at + 1] != '"')
                return fail();
            m_at += 2;
            const qsizetype end = m_svg.indexOf('"', m_at);
            if (end < 0)
                return fail();
            QByteArray value = m_svg.mid(m_at, end - m_at);
            // A reference would need decoding before the value means anything, so it is refused
            // rather than taken literally.
            if (value.contains('&') || value.contains('<'))
                return fail();
            m_at = end + 1;
            tag.attributes.emplace_back(std::move(name), std::move(value));
        }
    }
    [[nodiscard]] bool failed() const { return m_failed; }

private:
    std::optional<Tag> fail()
    {
        m_failed = true;
        return std::nullopt;
    }
    QByteArray word()
    {
        const qsizetype from = m_at;
        while (m_at < m_svg.size()) {
            const char c = m_svg[m_at];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '-' || c == ':' || c == '_'))
                break;
            ++m_at;
        }
        return m_svg.mid(from, m_at - from);
    }

    // A reference, not a copy: the SVG must outlive the reader.
    const QByteArray &m_svg;
    qsizetype m_at = 0;
    bool m_failed = false;
};

// What a shape is painted with, as its group's attributes leave it.
struct Paint
{
    QColor current = Qt::black;
    std::optional<QColor> fill = QColor(Qt::black);
    std::optional<QColor> stroke;
    double strokeWidth = 1;
};

} // namespace

FormulaDrawing::FormulaDrawing(const QByteArray &svg, QThread *home)
{
    if (read(svg)) {
        m_valid = true;
        return;
    }
    // A failed reading may have left steps behind.
    m_steps.clear();
    m_fallback = std::make_unique<QSvgRenderer>(svg);
    if (home)
        m_fallback->moveToThread(home);
    m_valid = m_fallback->isValid();
}

// Defined here, where QSvgRenderer is a complete type, as the unique pointer needs for deleting
// it.
FormulaDrawing::~FormulaDrawing() = default;

int FormulaDrawing::outlinesRead()
{
    Outlines &outlines = sharedOutlines();
    const std::lock_guard locked(outlines.lock);
    return outlines.read;
}

bool FormulaDrawing::isValid() const
{
    return m_valid;
}

// Returns false at the first thing it does not know, perhaps with steps already added, which the
// constructor clears. On success each enter step has its leave step, in proper nesting; render()
// depends on that.
bool FormulaDrawing::read(const QByteArray &svg)
{
    Tags tags(svg);
    QHash<QByteArray, QPainterPath> defined;
    struct Open
    {
        QByteArray name;
        Paint paint;
        // Set when the element added an enter step, so its closing tag adds the matching leave.
        bool entered = false;
    };
    std::vector<Open> open;
    bool root = false;
    int defs = 0;
    while (const auto tag = tags.next()) {
        if (tag->closing) {
            // A closing tag must name the innermost open element.
            if (open.empty() || open.back().name != tag->name)
                return false;
            if (open.back().entered)
                m_steps.push_back({Step::Kind::leave});
            if (tag->name == "defs")
                --defs;
            open.pop_back();
            continue;
        }
        // Nothing follows the picture.
        if (root && open.empty())
            return false;
        const QByteArray &name = tag->name;
        // Starts from what the parent leaves to its children; a closed element's changes vanish
        // with its entry.
        Paint paint = open.empty() ? Paint() : open.back().paint;
        std::optional<QTransform> transform;
        QByteArray pathData;
        QByteArray id;
        QByteArray link;
        QRectF rect;
        bool sized[2] = {false, false};
        Viewport nested;
        // A glyph defined with paint of its own would draw in it wherever used.
        bool painted = false;
        // The element's own colour is what its currentColor means, wherever it stands.
        for (const auto &[key, value] : tag->attributes) {
            if (key != "color")
                continue;
            painted = true;
            paint.current = QColor::fromString(value);
            if (!paint.current.isValid())
                return false;
        }
        for (const auto &[key, value] : tag->attributes) {
            // These do not change what this reader draws, so they are passed over. Any attribute
            // unknown further down fails the reading instead, as it might change the picture.
            if (key.startsWith("data-") || key.startsWith("aria-") || key == "class" || key == "color")
                continue;
            if (key == "transform" && name != "svg") {
                transform = parseTransform(value);
                if (!transform)
                    return false;
            } else if ((key == "fill" || key == "stroke") && name != "svg") {
                painted = true;
                // Stays empty for "none", which turns off a fill or stroke inherited from the
                // group.
                std::optional<QColor> color;
                if (value == "currentColor")
                    color = paint.current;
                else if (value != "none")
                    color = QColor::fromString(value);
                if (color && !color->isValid())
                    return false;
                (key == "fill" ? paint.fill : paint.stroke) = color;
            } else if (key == "stroke-width" && name != "svg") {
                painted = true;
                const auto width = parseNumber(value);
                if (!width)
                    return false;
                paint.strokeWidth = *width;
            } else if (name == "svg" && open.empty()) {
                if (key == "viewBox") {
                    const auto box = parseViewBox(value);
                    if (!box)
                        return false;
                    m_viewBox = *box;
                } else if (!(key == "xmlns" || key == "xmlns:xlink" || key == "width" || key == "height" || key == "style"
                             || key == "role" || key == "focusable")) {
                    return false;
                }
            } else if (name == "svg") {
                if (key == "viewBox") {
                    nested.viewBox = parseViewBox(value);
                    if (!nested.viewBox)
                        return false;
                } else if (key == "preserveAspectRatio") {
                    nested.aspect = value;
                } else if (isBoxKey(key)) {
                    if (!readBox(key, value, nested.rect, nested.sized))
                        return false;
                } else if (!(key == "xmlns" || key == "xmlns:xlink")) {
                    return false;
                }
            } else if (name == "path" && key == "d") {
                pathData = value;
            } else if (name == "path" && key == "id") {
                // Only links within the same SVG count; the "#" is dropped so that the name
                // matches an id.
                id = value;
            } else if (name == "use" && (key == "xlink:href" || key == "href") && value.startsWith('#')) {
                link = value.mid(1);
            } else if (name == "rect" && isBoxKey(key)) {
                if (!readBox(key, value, rect, sized))
                    return false;
            } else {
                return false;
            }
        }
        // A transform on the shape itself holds for that shape alone, so it is entered and left
        // around the one step.
        const auto draw = [&](Step step) {
            if (transform)
                m_steps.push_back({Step::Kind::enter, *transform});
            step.fill = paint.fill;
            step.stroke = paint.stroke;
            step.strokeWidth = paint.strokeWidth;
            m_steps.push_back(std::move(step));
            if (transform)
                m_steps.push_back({Step::Kind::leave});
        };
        bool entered = false;
        if (name == "svg" && root) {
            // A nested picture: its view box onto its viewport, clipped to that.
            const auto placed = nested.transform();
            if (defs > 0 || !placed)
                return false;
            // The clip is the viewport in the coordinates of the surrounding picture; render()
            // sets it before it applies the transform.
            m_steps.push_back({Step::Kind::enter, *placed, nested.rect});
            entered = true;
        } else if (name == "svg") {
            // An empty view box would have render() divide by zero.
            if (!open.empty() || m_viewBox.isEmpty())
                return false;
            root = true;
        } else if (!root) {
            return false;
        } else if (name == "defs") {
            ++defs;
        } else if (name == "g") {
            if (defs > 0)
                return false;
            // A group without a transform needs no step: its paint already reaches the children
            // through the open entry.
            if (transform) {
                m_steps.push_back({Step::Kind::enter, *transform});
                entered = true;
            }
        } else if (name == "path") {
            // Empty data (a space's glyph) outlines nothing.
            auto path = pathData.isEmpty() ? std::optional<QPainterPath>(QPainterPath()) : outline(pathData);
            if (!path)
                return false;
            if (defs > 0) {
                // Only the outline is kept under the id, so a definition with a transform or paint
                // of its own would lose it.
                if (id.isEmpty() || transform || painted)
                    return false;
                defined.insert(id, ownCopy(*path));
            } else {
                Step step{Step::Kind::path};
                step.path = ownCopy(*path);
                draw(std::move(step));
            }
        } else if (name == "use") {
            if (defs > 0 || link.isEmpty())
                return false;
            // Found once the whole SVG is read: a nested picture's glyphs may be defined after it.
            Step step{Step::Kind::path};
            step.link = link;
            draw(std::move(step));
        } else if (name == "rect") {
            // Qt SVG's own reading of an empty rectangle is left to it.
            if (defs > 0 || !sized[0] || !sized[1] || rect.width() <= 0 || rect.height() <= 0)
                return false;
            Step step{Step::Kind::rect};
            step.rect = rect;
            draw(std::move(step));
        } else {
            return false;
        }
        // An element with contents stays open until its closing tag; one that closes itself has to
        // leave at once what it entered.
        if (!tag->empty)
            open.push_back({name, paint, entered});
        else if (entered)
            m_steps.push_back({Step::Kind::leave});
    }
    // The tag reader returns nothing both at the end and on failure, so the two are told apart
    // here.
    if (!root || !open.empty() || tags.failed())
        return false;
    for (Step &step : m_steps) {
        if (step.link.isEmpty())
            continue;
        // A glyph never defined draws nothing, as in Qt SVG.
        step.path = defined.value(step.link);
        step.link.clear();
    }
    return true;
}

void FormulaDrawing::render(QPainter *painter, const QRectF &bounds) const
{
    if (m_fallback) {
        m_fallback->render(painter, bounds);
        return;
    }
    if (!m_valid)
        return;
    QRectF target = bounds;
    // Empty bounds mean the whole paint device.
    if (target.isEmpty()) {
        const QPaintDevice *device = painter->device();
        target = QRectF(0, 0, device->width(), device->height());
    }
    painter->save();
    // The view box onto the target, as Qt SVG maps it.
    if (target != m_viewBox) {
        QTransform scaling;
        scaling.scale(target.width() / m_viewBox.width(), target.height() / m_viewBox.height());
        const QRectF mapped = scaling.mapRect(m_viewBox);
        // Puts the scaled view box's corner on the target's corner. A view box from (0, -800),
        // 1000 by 1000, onto a 50 by 50 target at (10, 20) scales by 0.05; its top lands at -40,
        // so the painter moves down by 60. Width and height scale separately.
        painter->translate(target.x() - mapped.x(), target.y() - mapped.y());
        painter->scale(target.width() / m_viewBox.width(), target.height() / m_viewBox.height());
    }
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The transforms entered; none where the painter's state was saved for a clip.
    std::vector<std::optional<QTransform>> held;
    for (const Step &step : m_steps) {
        switch (step.kind) {
        case Step::Kind::enter:
            if (step.clip) {
                painter->save();
                // Set before the transform below, since the clip is in outer coordinates;
                // intersecting keeps the clips of surrounding pictures in force.
                painter->setClipRect(*step.clip, Qt::IntersectClip);
                held.emplace_back();
            } else {
                held.push_back(painter->worldTransform());
            }
            // `true` combines the step with the current transform instead of replacing it.
            painter->setWorldTransform(step.transform, true);
            continue;
        case Step::Kind::leave:
            // Undoes what the matching enter step did: puts the earlier transform back or, where a
            // clip was set, restores the saved state. The list cannot be empty here, as read()
            // pairs the steps.
            if (held.back())
                painter->setWorldTransform(*held.back());
            else
                painter->restore();
            held.pop_back();
            continue;
        case Step::Kind::path:
        case Step::Kind::rect:
            break;
        }
        // Filled, then stroked where the stroke has a width, as Qt SVG draws a shape.
        const auto shape = [&] {
            if (step.kind == Step::Kind::path)
                painter->drawPath(step.path);
            else
                painter->drawRect(step.rect);
        };
        if (step.fill) {
            // Without this a pen left by an earlier shape would outline the fill.
            painter->setPen(Qt::NoPen);
            painter->setBrush(*step.fill);
            shape();
        }
        // A QPen of width 0 still draws a line one pixel wide, whereas a zero stroke width in SVG
        // draws nothing.
        if (step.stroke && step.strokeWidth != 0) {
            QPen pen(QBrush(*step.stroke), step.strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
            // SVG's initial miter limit; the flat cap and the miter join are its initial values as
            // well.
            pen.setMiterLimit(4);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            shape();
        }
    }
    painter->restore();
}

} // namespace nemba
