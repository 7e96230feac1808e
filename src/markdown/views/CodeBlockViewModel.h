#pragma once

#include "AttributedText.h"
#include "HighlightTaskManager.h"
#include "MarkdownContext.h"
#include "MarkdownViewValues.h"
#include "foundation/ClockTimer.h"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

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

public:
    static constexpr auto kCopiedDuration = std::chrono::seconds(3);
    // A growing block is highlighted at most this often; the code it has
    // when it stops growing is always highlighted.
    static constexpr auto kGrowingHighlightInterval = std::chrono::milliseconds(250);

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
    void setHighlighter(Highlighter &highlighter);

    [[nodiscard]] const AttributedText &contents() const { return m_contents; }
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
    void updateContents();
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
    Highlighter *m_highlighter;
    std::unique_ptr<HighlightTaskManager> m_taskManager;
    std::optional<Instant> m_lastHighlight;
    std::unique_ptr<ClockTimer> m_highlightTimer;
};

} // namespace nemba
