#pragma once

#include "AttributedText.h"
#include "HighlightMemory.h"
#include "HighlightTaskManager.h"
#include "MarkdownContext.h"
#include "MarkdownViewValues.h"
#include "foundation/time/ClockTimer.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace nemba {

// What a code block shows: the code (plain until its first highlight, then
// the newest highlighted version), the chrome's colours and fonts from the
// configuration, and the copy control with its three-second "Copied".
class CodeBlockViewModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    // The code block's renderable (a RenderableValue): sets code and language.
    Q_PROPERTY(QVariant block READ blockVariant WRITE setBlockVariant NOTIFY codeChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(QString language READ language NOTIFY codeChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY darkChanged)
    // An AttributedText.
    Q_PROPERTY(QVariant contents READ contentsVariant NOTIFY contentsChanged)
    Q_PROPERTY(double lineSpacing READ lineSpacing NOTIFY styleChanged)
    Q_PROPERTY(bool highlighted READ isHighlighted NOTIFY contentsChanged)
    Q_PROPERTY(bool hasBackground READ hasBackground NOTIFY styleChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY styleChanged)
    Q_PROPERTY(QColor chromeColor READ chromeColor NOTIFY styleChanged)
    Q_PROPERTY(QFont chromeFont READ chromeFont NOTIFY styleChanged)
    Q_PROPERTY(bool copied READ isCopied NOTIFY copiedChanged)
    Q_PROPERTY(QString copyLabel READ copyLabel NOTIFY copiedChanged)
    // Longer than one chunk: the code shows in chunks (see CodeChunkColumn)
    // and `contents` stays empty.
    Q_PROPERTY(bool chunked READ isChunked NOTIFY chunksChanged)

public:
    static constexpr auto kCopiedDuration = std::chrono::seconds(3);
    // A growing block is highlighted at most this often; the code it has
    // when it stops growing is always highlighted.
    static constexpr auto kGrowingHighlightInterval = std::chrono::milliseconds(250);

    // A long block shows in chunks of at most this many rows, each laid out
    // only while near the window: laying out, styling and painting all of a
    // long block at once holds the window for seconds.
    static constexpr int kChunkRows = 50;
    // A chunk also ends after this many characters, within a line if it must
    // (the rest of that line shows as the next row): one line of megabytes
    // costs as much to lay out as a block of them.
    static constexpr qsizetype kChunkCharacters = 8192;
    // Rows that a block already on screen grows by at most in one step of
    // the fades' time (see FadeClock): a highlight brings the rows of a
    // quarter second at once, and laying out and painting them all in one
    // frame would hold it up. Two hundred and forty rows a second keep up
    // with a fast stream.
    static constexpr int kRevealRows = 8;

    // A stretch [start, end) of the code shown, its line breaks inside it;
    // the break that ends a chunk's last line belongs to no chunk.
    struct Chunk
    {
        qsizetype start = 0;
        qsizetype end = 0;
        int rows = 1;
        // Characters of its longest row, for its width before it is laid out.
        qsizetype widestRow = 0;

        friend bool operator==(const Chunk &, const Chunk &) = default;
    };

    // How much of `next` to show where `shown` is on screen now: all of it
    // where nothing is, else what `shown` shares with it and at most
    // kRevealRows rows after that (the row it ends in counts as one), cut
    // before the break that ends the last.
    [[nodiscard]] static qsizetype revealEnd(QStringView shown, QStringView next);

    // `text` cut into chunks. `kept`: chunks of an earlier text that `text`
    // begins with; all but the last are kept and the cutting goes on after them.
    [[nodiscard]] static std::vector<Chunk> splitChunks(QStringView text, std::vector<Chunk> kept = {});

    explicit CodeBlockViewModel(QObject *parent = nullptr);
    ~CodeBlockViewModel() override;

    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] const QString &code() const { return m_code; }
    void setCode(const QString &code);
    [[nodiscard]] const QString &language() const { return m_language; }
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    // Tests pass their own; the program's shared one otherwise. Before the first highlight.
    // Its results are kept in no memory, unless one is given after it.
    void setHighlighter(Highlighter &highlighter);
    void setHighlightMemory(HighlightMemory *memory) { m_memory = memory; }

    [[nodiscard]] const AttributedText &contents() const { return m_contents; }
    // The text shown: the code of the newest highlight, or the code itself before one.
    [[nodiscard]] const QString &shownCode() const { return m_highlighted ? m_highlighted->text : m_code; }
    [[nodiscard]] bool isChunked() const { return m_chunks.size() > 1; }
    [[nodiscard]] const std::vector<Chunk> &chunks() const { return m_chunks; }
    // One chunk's text styled as `contents` would style it; built when asked.
    [[nodiscard]] AttributedText chunkContents(size_t index) const;
    [[nodiscard]] double lineSpacing() const;
    [[nodiscard]] bool isHighlighted() const { return m_highlighted.has_value(); }
    [[nodiscard]] bool hasBackground() const { return config().backgroundColor.has_value(); }
    [[nodiscard]] QColor backgroundColor() const;
    [[nodiscard]] QColor chromeColor() const;
    [[nodiscard]] QFont chromeFont() const;
    [[nodiscard]] bool isCopied() const { return m_copied; }
    [[nodiscard]] QString copyLabel() const;

    // The raw code onto the clipboard; the label reads "Copied" for three
    // seconds from the first of a run of copies.
    Q_INVOKABLE void copyCode();

    // The text of a highlight result in the block's code fonts; runs without
    // a colour of their own take `plainColor`.
    [[nodiscard]] static AttributedText styledText(const HighlightedCode &code, const TextFonts &fonts,
                                                   const Color &plainColor);
    // The colour of code that no rule colours (all of it until the first
    // highlight, or for good when highlighting fails): the theme's own text
    // colour, so code reads on the theme's card before its first highlight
    // as after it; a readable one where the theme names none.
    [[nodiscard]] static Color plainCodeColor(const CodeBlockConfig &config);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void contextChanged();
    void codeChanged();
    void darkChanged();
    void contentsChanged();
    void styleChanged();
    void copiedChanged();
    void codeCopied();
    // The chunks from `first` on changed (their bounds or their text), or
    // how they are styled did (first 0).
    void chunksChanged(qsizetype first);

private:
    [[nodiscard]] const CodeBlockConfig &config() const;
    [[nodiscard]] QVariant blockVariant() const { return m_block; }
    void setBlockVariant(const QVariant &block);
    [[nodiscard]] QVariant contentsVariant() const { return QVariant::fromValue(m_contents); }
    [[nodiscard]] AppAppearance appearance() const { return m_dark ? AppAppearance::dark : AppAppearance::light; }
    [[nodiscard]] Clock &clock() const;
    void highlight();
    // For new code: at once, or at the end of the interval since the last
    // highlight began.
    void highlightSoon();
    // `restyled`: the text's styling changed, not only its code.
    void updateContents(bool restyled = true);
    // Shows the next step of the text to show; steps on while more is left.
    void reveal();
    QCoro::Task<> resetCopied();

    QPointer<MarkdownContext> m_context;
    QMetaObject::Connection m_configConnection;
    std::optional<CodeBlockConfig> m_lastConfig;
    QVariant m_block;
    QString m_code;
    QString m_language;
    bool m_dark = false;
    bool m_completed = false;
    bool m_copied = false;
    std::optional<HighlightedCode> m_highlighted;
    AttributedText m_contents;
    // What the block shows once every step was taken.
    AttributedText m_revealing;
    std::vector<Chunk> m_chunks;
    // The text the chunks were cut from.
    QString m_chunkedText;
    Highlighter *m_highlighter;
    HighlightMemory *m_memory;
    // What this block last left in the memory.
    std::optional<HighlightMemory::Key> m_kept;
    std::unique_ptr<HighlightTaskManager> m_taskManager;
    std::optional<Instant> m_lastHighlight;
    std::unique_ptr<ClockTimer> m_highlightTimer;
};

} // namespace nemba
