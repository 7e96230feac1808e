#include "Color.h"
#include "HighlightMarkup.h"
#include "HighlightStyleSheet.h"
#include "HighlightTaskManager.h"
#include "Highlighter.h"
#include "JavaScriptWorker.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace nemba {
namespace {

using CodeRun = HighlightedCode::Run;

// The text of each run with the name of its colour ("-" for none), for
// readable expectations.
std::vector<std::pair<QString, QString>> colouredPieces(const HighlightedCode &code)
{
    std::vector<std::pair<QString, QString>> pieces;
    for (const CodeRun &run : code.runs)
        pieces.emplace_back(code.text.mid(run.start, run.length), run.color ? run.color->name() : QStringLiteral("-"));
    return pieces;
}

HighlightedCode styled(const QString &css, const QString &html)
{
    return HighlightStyleSheet::parse(css).apply(HighlightMarkup::parse(html));
}

TEST(HighlightMarkupTest, ReadsOnlySpansAndTheFiveEntities)
{
    const HighlightMarkup markup = HighlightMarkup::parse(
        u"<span class=\"hljs-title class_\">A&amp;B</span> &lt;b&gt;&quot;&#x27; <b>x</b> &nbsp; <span "
        u"class=\"a\"><span class=\"b\">in</span>out</span></span>");
    EXPECT_EQ(markup.text, u"A&B <b>\"' <b>x</b> &nbsp; inout</span>");
    ASSERT_EQ(markup.elements.size(), 4u);
    EXPECT_EQ(markup.elements[0].classes, QStringList{"hljs"});
    EXPECT_EQ(markup.elements[1].classes, (QStringList{"hljs-title", "class_"}));
    EXPECT_EQ(markup.elements[3].parent, 2);
    // Pieces cover the text in order, each in its innermost element.
    std::vector<std::pair<QString, int>> pieces;
    for (const auto &piece : markup.pieces)
        pieces.emplace_back(markup.text.mid(piece.start, piece.length), piece.element);
    const std::vector<std::pair<QString, int>> expected{
        {"A&B", 1}, {" <b>\"' <b>x</b> &nbsp; ", 0}, {"in", 3}, {"out", 2}, {"</span>", 0}};
    EXPECT_EQ(pieces, expected);
}

TEST(HighlightMarkupTest, AnUnclosedSpanStillYieldsAllText)
{
    const HighlightMarkup markup = HighlightMarkup::parse(u"<span class=\"x\">open <span class=\"y");
    EXPECT_EQ(markup.text, u"open <span class=\"y");
    EXPECT_EQ(markup.elements.size(), 2u);
}

TEST(HighlightStyleSheetTest, ColoursFollowSelectorsAndTheCascade)
{
    const QString css = QStringLiteral(
        "/* comment { color: red } */\n"
        "code { color: #111111; }\n"
        ".hljs-keyword { color: #222; }\n"
        ".hljs-title { color: #333333 }\n"
        ".hljs-title.class_ { color: #444444 }\n"
        ".hljs-class .hljs-title { color: #555555 }\n"
        ".hljs-string { color: rgb(0, 128, 255) }\n"
        ".hljs-string { color: #666666 }\n"
        "pre code.hljs { color: #777777 }\n"
        ".hljs ::selection, .hljs-link:hover { color: #888888 }\n"
        "@media (prefers-color-scheme: dark) { .hljs-keyword { color: #999999 } }\n"
        ".hljs-meta { color: tomato !important }\n");
    const HighlightedCode code = styled(
        css, QStringLiteral("plain <span class=\"hljs-keyword\">kw</span> <span class=\"hljs-title class_\">Cls</span> "
             "<span class=\"hljs-class\">x <span class=\"hljs-title\">T</span></span> "
             "<span class=\"hljs-title\">f</span> <span class=\"hljs-string\">s</span> "
             "<span class=\"hljs-meta\">m</span>"));
    const std::vector<std::pair<QString, QString>> expected{
        {"plain ", "#111111"}, {"kw", "#222222"},   // `code` and a later, more specific class
        {" ", "#111111"},      {"Cls", "#444444"},  // compound beats the single class
        {" x ", "#111111"},    {"T", "#555555"},    // descendant; unstyled class inherits
        {" ", "#111111"},      {"f", "#333333"},    // single class; unsupported rules skipped
        {" ", "#111111"},      {"s", "#666666"},    // equal specificity: the later rule wins
        {" ", "#111111"},      {"m", "#ff6347"},
    };
    EXPECT_EQ(colouredPieces(code), expected);
}

TEST(HighlightStyleSheetTest, BoldAndItalicInheritAndReset)
{
    const QString css = QStringLiteral(".hljs-section { font-weight: bold; font-style: italic }\n"
                                       ".hljs-emphasis { font-weight: normal }\n"
                                       ".hljs-strong { font-weight: 700 }\n");
    const HighlightedCode code = styled(
        css, QStringLiteral("a<span class=\"hljs-section\">b<span class=\"hljs-emphasis\">c</span></span><span "
             "class=\"hljs-strong\">d</span>"));
    const std::vector<CodeRun> expected{
        {0, 1, std::nullopt, false, false},
        {1, 1, std::nullopt, true, true},
        {2, 1, std::nullopt, false, true},
        {3, 1, std::nullopt, true, false},
    };
    EXPECT_EQ(code.runs, expected);
}

TEST(HighlightStyleSheetTest, ParsesCssColours)
{
    const std::vector<std::pair<QString, std::optional<QColor>>> cases{
        {"#abc", QColor(0xaa, 0xbb, 0xcc)},
        {"#abcd", QColor(0xaa, 0xbb, 0xcc, 0xdd)},
        {"#A0B1C2", QColor(0xa0, 0xb1, 0xc2)},
        {"#a0b1c280", QColor(0xa0, 0xb1, 0xc2, 0x80)},
        {"rgba(1, 2, 3, 0.5)", QColor(1, 2, 3, 128)},
        {"rgb(1 2 3 / 50%)", QColor(1, 2, 3, 128)},
        {"white", QColor(255, 255, 255)},
        {"#12345", std::nullopt},
        {"#xyz", std::nullopt},
        {"inherit", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        const auto color = HighlightStyleSheet::parseColor(text);
        ASSERT_EQ(color.has_value(), expected.has_value()) << text.toStdString();
        if (expected) {
            EXPECT_EQ(color->rgb(), expected->rgb()) << text.toStdString();
            EXPECT_NEAR(color->alpha(), expected->alpha(), 1) << text.toStdString();
        }
    }
}

// highlight.js in JavaScriptCore, through the bundle compiled into the library.
class JavaScriptHighlighterTest : public ::testing::Test
{
protected:
    static JavaScriptHighlighter &highlighter()
    {
        static JavaScriptHighlighter *instance = new JavaScriptHighlighter;
        return *instance;
    }

    static HighlightedCode highlight(const QString &code, const Highlighter::Colors &colors)
    {
        return test::runSync(highlighter().highlight(code, colors));
    }

    static QString colorOf(const HighlightedCode &code, const QString &piece)
    {
        const qsizetype at = code.text.indexOf(piece);
        for (const CodeRun &run : code.runs) {
            if (at >= run.start && at < run.start + run.length)
                return run.color ? run.color->name() : QStringLiteral("-");
        }
        return QStringLiteral("?");
    }
};

TEST_F(JavaScriptHighlighterTest, DetectsTheLanguageAndColoursWithACustomSheet)
{
    const QString css = QStringLiteral("code { color: #010101 } .hljs-keyword { color: #020202 }"
                                       ".hljs-string { color: #030303 } .hljs-title.function_ { color: #040404 }");
    const Highlighter::Colors colors{std::nullopt, false, css, {}};
    const HighlightedCode python = highlight(
        QStringLiteral("def greet(name):\n    return f\"hello {name}\" if name else 'nobody'\n"), colors);
    EXPECT_EQ(python.text, "def greet(name):\n    return f\"hello {name}\" if name else 'nobody'\n");
    EXPECT_EQ(colorOf(python, "def"), "#020202");
    EXPECT_EQ(colorOf(python, "return"), "#020202");
    EXPECT_EQ(colorOf(python, "'nobody'"), "#030303");
    EXPECT_EQ(colorOf(python, "greet"), "#040404");
    EXPECT_EQ(colorOf(python, "name)"), "#010101");

    // Markup in code is text, never markup.
    const HighlightedCode html = highlight(QStringLiteral("<b>&amp;</b> <script>alert(1)</script>"), colors);
    EXPECT_EQ(html.text, "<b>&amp;</b> <script>alert(1)</script>");
}

TEST_F(JavaScriptHighlighterTest, ManyHighlightsInARowStayWholeAcrossCollections)
{
    // Text crosses into the script and back as UTF-16: accents, an emoji
    // (a surrogate pair) and a NUL stay as they were. The worker collects
    // its young garbage every few jobs and all of it now and then; the
    // script's functions must outlive both.
    const QString css = QStringLiteral(".hljs-string { color: #030303 }");
    const Highlighter::Colors colors{std::nullopt, false, css, {}};
    for (int i = 0; i < 100; ++i) {
        const QString code = QStringLiteral("print(\"caf\u00e9 %1 \U0001F600\")\n").arg(i) + QChar(u'\0');
        const HighlightedCode result = highlight(code, colors);
        ASSERT_EQ(result.text, code) << i;
        EXPECT_EQ(colorOf(result, QStringLiteral("\"caf")), "#030303") << i;
    }
}

TEST_F(JavaScriptHighlighterTest, NamedThemesHaveALightAndADarkSheet)
{
    for (int named = 0; named < 30; ++named) {
        const QString name = CodeBlockConfig::Theme::displayName(CodeBlockConfig::Theme::Named(named));
        const QString light = JavaScriptHighlighter::namedThemeSheet(name, false);
        const QString dark = JavaScriptHighlighter::namedThemeSheet(name, true);
        EXPECT_TRUE(light.contains(".hljs")) << name.toStdString();
        EXPECT_TRUE(dark.contains(".hljs")) << name.toStdString();
        EXPECT_NE(light, dark) << name.toStdString();
    }
    EXPECT_TRUE(JavaScriptHighlighter::namedThemeSheet("No Such Theme", false).isEmpty());

    const QString code = QStringLiteral("int main() { return 0; }");
    const CodeBlockConfig::Theme xcode(CodeBlockConfig::Theme::Named::xcode);
    const HighlightedCode light = highlight(code, xcode.highlightColors(false));
    const HighlightedCode dark = highlight(code, xcode.highlightColors(true));
    EXPECT_EQ(colorOf(light, "return"), "#aa0d91"); // xcode.css's keyword colour
    EXPECT_NE(colorOf(dark, "return"), colorOf(light, "return"));
}

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &color) {
        const auto channel = [](double value) {
            return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Every token class of the Xcode theme's dark sheet reads on the dark code
// card (the secondary colour at 8% over the window) at 4.5:1 or better.
TEST(CodeThemeContrastTest, TheXcodeDarkSheetIsReadableOnTheCodeCard)
{
    const HighlightStyleSheet sheet = HighlightStyleSheet::parse(JavaScriptHighlighter::namedThemeSheet(QStringLiteral("Xcode"), true));
    const QColor window = Color::system(SystemColorRole::windowBackground).resolved(AppAppearance::dark);
    const QColor tint = Color::system(SystemColorRole::secondary, 0.08).resolved(AppAppearance::dark);
    const auto over = [&](double top, double bottom) { return top * tint.alphaF() + bottom * (1 - tint.alphaF()); };
    const QColor card = QColor::fromRgbF(float(over(tint.redF(), window.redF())), float(over(tint.greenF(), window.greenF())),
                                         float(over(tint.blueF(), window.blueF())));
    const char *const scopes[] = {
        "keyword", "built_in", "type", "literal", "number", "operator", "punctuation", "property", "regexp", "string",
        "char escape_", "subst", "symbol", "class", "function", "variable", "variable language_", "variable constant_",
        "title", "title class_", "title class_ inherited__", "title function_", "title function_ invoke__", "params",
        "comment", "doctag", "meta", "meta prompt_", "section", "tag", "name", "attr", "attribute", "bullet", "code",
        "emphasis", "strong", "formula", "link", "quote", "selector-tag", "selector-id", "selector-class",
        "selector-attr", "selector-pseudo", "template-tag", "template-variable", "addition", "deletion"};
    for (const char *scope : scopes) {
        const QString classes = QStringLiteral("hljs-") + QString::fromLatin1(scope);
        const HighlightedCode code = sheet.apply(HighlightMarkup::parse(
            QStringLiteral("<span class=\"hljs\"><span class=\"%1\">x</span></span>").arg(classes)));
        ASSERT_FALSE(code.runs.empty());
        ASSERT_TRUE(code.runs.front().color) << scope;
        EXPECT_GE(contrast(*code.runs.front().color, card), 4.5)
            << scope << " " << code.runs.front().color->name().toStdString() << " on " << card.name().toStdString();
    }
}

TEST_F(JavaScriptHighlighterTest, LargeCodeIsShownUnhighlighted)
{
    const QString css = QStringLiteral("code { color: #010101 } .hljs-keyword { color: #020202 }");
    const Highlighter::Colors colors{std::nullopt, false, css, {}};
    QString manyLines;
    for (int i = 0; i < JavaScriptHighlighter::kMaxLines; ++i)
        manyLines += QStringLiteral("int x%1 = %1;\n").arg(i);
    const QString wide = QStringLiteral("return ") + QString(JavaScriptHighlighter::kMaxBytes, u'x');
    // Under the byte limit in UTF-16 units, over it in UTF-8.
    const QString multibyte = QStringLiteral("return ") + QString(JavaScriptHighlighter::kMaxBytes / 2, QChar(0x00e9));
    for (const QString &code : {manyLines, wide, multibyte}) {
        const HighlightedCode result = highlight(code, colors);
        EXPECT_EQ(result.text, code);
        ASSERT_EQ(result.runs.size(), 1u);
        EXPECT_EQ(result.runs[0].color, QColor(1, 1, 1));
    }
    EXPECT_FALSE(JavaScriptHighlighter::isTooLarge(QStringLiteral("return 1;\n").repeated(1999)));
}

// A block highlighted as it grows, line by line or a few characters at a
// time, shows at every step what highlighting all of its code at once in the
// block's language shows, while the lines that cannot change any more are
// not highlighted again. Comments, strings and templates that span lines
// keep their colour across the settled lines.
TEST_F(JavaScriptHighlighterTest, AGrowingBlockMatchesAWholeHighlightInItsLanguage)
{
    struct Case
    {
        const char *named;
        const char *code;
        const char *language; // the one the block ends up highlighted in
    };
    const Case cases[] = {
        {"c",
         "#include <stdio.h>\n/* a comment\n   over lines\n   int not_code = 1;\n*/\nint main(void) {\n"
         "    const char *s = \"text /* not a comment */\";\n    return 0; // done\n}\n/* open to the end\n"
         "still comment\n",
         "c"},
        {"python title=\"x.py\"",
         "def f(x):\n    \"\"\"Doc string\n    over lines\n    def not_code(): pass\n    \"\"\"\n"
         "    s = '''another\n    one'''\n    return x  # comment\n\nclass A:\n    pass\n",
         "python"},
        {"",
         "const a = 1;\nfunction greet(name) {\n  const text = `hello ${name}\nand more\n`;\n"
         "  // a comment\n  return text;\n}\nlet b = greet('x');\nconsole.log(b);\nexport default greet;\n"
         "/* the end\n*/\nconst c = () => a + b;\n",
         nullptr},
        {"nosuchlanguage",
         "SELECT id, name\nFROM users\nWHERE name = 'it''s\nmulti-line'\n  AND id > 10\nORDER BY id;\n"
         "-- a comment\nINSERT INTO t (a) VALUES (1);\nUPDATE t SET a = 2;\nDELETE FROM t;\nSELECT 1;\n",
         nullptr},
    };
    const Highlighter::Colors colors = CodeBlockConfig::Theme(CodeBlockConfig::Theme::Named::github).highlightColors(false);
    for (const Case &c : cases) {
        const QString code = QString::fromUtf8(c.code);
        for (const qsizetype step : {qsizetype(0), qsizetype(7)}) {
            auto state = std::make_shared<BlockHighlightState>();
            qsizetype end = 0;
            while (end < code.size()) {
                end = step ? std::min(code.size(), end + step) : code.indexOf(u'\n', end) + 1;
                const QString grown = code.left(end);
                const HighlightedCode streamed =
                    test::runSync(highlighter().highlightBlock(grown, colors, QString::fromUtf8(c.named), state));
                const HighlightedCode whole =
                    state->language ? test::runSync(highlighter().highlightBlock(grown, colors, *state->language,
                                                                                 std::make_shared<BlockHighlightState>()))
                                    : highlight(grown, colors);
                ASSERT_EQ(colouredPieces(streamed), colouredPieces(whole)) << c.code << " at " << end;
            }
            ASSERT_TRUE(state->language);
            if (c.language)
                EXPECT_EQ(*state->language, c.language);
            // Most of the block settled on the way.
            EXPECT_GT(state->settledCode.size(), code.size() / 2) << c.code;
        }
    }
}

// A highlighter that holds every request until the test releases it.
class HeldHighlighter final : public Highlighter
{
public:
    struct Request
    {
        QString code;
        Colors colors;
        AsyncResult<HighlightedCode> result;
    };

    QCoro::Task<HighlightedCode> highlight(QString code, Colors colors) override
    {
        AsyncResult<HighlightedCode> result;
        requests.push_back({code, colors, result});
        co_return co_await result;
    }

    void release(size_t index, bool fail = false)
    {
        Request &request = requests.at(index);
        if (fail)
            request.result.fail(std::make_exception_ptr(JavaScriptError("failed")));
        else
            request.result.resolve(HighlightedCode{request.code, {}});
        test::pumpEvents();
    }

    std::vector<Request> requests;
};

class HighlightTaskManagerTest : public ::testing::Test
{
protected:
    void request(const QString &code, bool dark = false)
    {
        manager.requestHighlight(code, {std::nullopt, dark, QStringLiteral("css"), {}},
                                 [this](const HighlightedCode &result) { delivered.push_back(result.text); });
    }

    HeldHighlighter highlighter;
    HighlightTaskManager manager{highlighter};
    std::vector<QString> delivered;
};

TEST_F(HighlightTaskManagerTest, TenRequestsDuringAHighlightGiveTwoResults)
{
    for (int i = 1; i <= 10; ++i)
        request(QString::number(i));
    ASSERT_EQ(highlighter.requests.size(), 1u);
    EXPECT_EQ(highlighter.requests[0].code, "1");
    highlighter.release(0);
    ASSERT_EQ(highlighter.requests.size(), 2u);
    EXPECT_EQ(highlighter.requests[1].code, "10");
    highlighter.release(1);
    EXPECT_EQ(delivered, (std::vector<QString>{"1", "10"}));
    EXPECT_FALSE(manager.isProcessing());
    EXPECT_FALSE(manager.latestCode().has_value());

    // Idle again: the next request, empty code included, starts a new run.
    request(QString());
    ASSERT_EQ(highlighter.requests.size(), 3u);
    EXPECT_EQ(highlighter.requests[2].code, "");
    highlighter.release(2);
    EXPECT_EQ(delivered.size(), 3u);
}

TEST_F(HighlightTaskManagerTest, AFailureDeliversNothingAndTheWaitingRequestStillRuns)
{
    request("a");
    request("a", true); // same code, new colours: highlighted again
    highlighter.release(0, true);
    ASSERT_EQ(highlighter.requests.size(), 2u);
    EXPECT_TRUE(highlighter.requests[1].colors.dark);
    highlighter.release(1);
    EXPECT_EQ(delivered, (std::vector<QString>{"a"}));
    EXPECT_FALSE(manager.isProcessing());
}

// The typesetter's script on a worker of its own, its heap looked at directly.
class TypesetterScriptTest : public ::testing::Test
{
protected:
    static JavaScriptWorker &worker()
    {
        static JavaScriptWorker *instance = new JavaScriptWorker(QStringLiteral(":/nemba/markdown/js/typesetter.js"));
        return *instance;
    }

    static QString typeset(const QString &latex, bool display = true)
    {
        QString svg;
        test::runSync(worker().run([&](JavaScriptEngine &engine) { svg = engine.call("nembaTypeset", latex, display); }));
        return svg;
    }

    static std::optional<qint64> liveObjects()
    {
        std::optional<qint64> count;
        test::runSync(worker().run([&](JavaScriptEngine &engine) { count = engine.liveObjectsForTesting(); }));
        return count;
    }
};

TEST_F(TypesetterScriptTest, AFormulaTypesetsTheSameWhateverCameBefore)
{
    // A label belongs to its formula: the same formula again, or the whole of
    // it after its start came in a stream, is no "multiply defined" error.
    const std::vector<std::pair<QString, QString>> streams{
        {QStringLiteral("x = 1 \\label{first}"), QStringLiteral("x = 1 \\label{first} + y")},
        {QStringLiteral("\\begin{equation} y^2 \\label{second}"),
         QStringLiteral("\\begin{equation} y^2 \\label{second} \\end{equation}")},
    };
    for (const auto &[start, whole] : streams) {
        const QString once = typeset(whole);
        EXPECT_TRUE(once.startsWith(u"<svg")) << whole.toStdString();
        EXPECT_FALSE(once.contains(u"merror")) << whole.toStdString();
        EXPECT_EQ(typeset(whole), once) << whole.toStdString();
        typeset(start);
        EXPECT_EQ(typeset(whole), once) << whole.toStdString();
    }
}

TEST_F(TypesetterScriptTest, TheSvgEscapesWhatMathJaxEscapes)
{
    // The script writes MathJax's light DOM out itself: text and attribute
    // values come out escaped as MathJax's own serialiser escapes them (a
    // text's <, & and > left bare make the SVG unreadable, and the formula
    // is not drawn).
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("\\class{a\"b&c}{x}"), QStringLiteral("class=\" a&quot;b&c\"")},
        {QStringLiteral("\\cssId{i\"d}{y}"), QStringLiteral("id=\"i&quot;d\"")},
        // A formula in error shows its TeX, and the font's missing characters, as text.
        {QStringLiteral("\\text{\u884c <&>}"), QStringLiteral(">\\text{\u884c &lt;&amp;&gt;}</text>")},
        {QStringLiteral("\\unicode{x263A}"), QStringLiteral(">\u263a</text>")},
    };
    for (const auto &[latex, written] : cases) {
        const QString svg = typeset(latex, false);
        EXPECT_TRUE(svg.startsWith(u"<svg") && svg.endsWith(u"</svg>")) << latex.toStdString();
        EXPECT_TRUE(svg.contains(written)) << latex.toStdString() << "\n" << svg.toStdString();
    }
}

TEST_F(TypesetterScriptTest, DistinctFormulasLeaveNothingBehind)
{
    // What a formula leaves in the script's heap goes with it, whatever kind
    // of formula it was: a stream brings thousands of distinct ones, most of
    // them half typed.
    struct Kind
    {
        const char *name;
        QString pattern;
    };
    const std::vector<Kind> kinds{
        {"an unclosed brace", QStringLiteral("\\frac{%1 (%1 + 1")},
        {"a lone backslash at the end", QStringLiteral("\\frac{%1}{6} = \\")},
        {"text", QStringLiteral("\\text{row %1 of the table} + x")},
        {"a label", QStringLiteral("y_{%1} \\label{row-%1}")},
        {"text the font lacks", QStringLiteral("\\text{\u884c %1}")},
    };
    if (!liveObjects())
        GTEST_SKIP() << "JavaScriptCore tells no heap figures";
    for (const Kind &kind : kinds) {
        // The first formulas of a kind compile the script's code for it.
        for (int n = 0; n < 100; ++n)
            typeset(kind.pattern.arg(n));
        // What the compiled code keeps comes and goes by a few hundred
        // objects from one collection to the next; what formulas leave
        // behind raises the floor with each of them. The floors over the
        // first and the last 300 of 900 formulas:
        std::vector<qint64> counts;
        for (int n = 100; n < 1000; ++n) {
            typeset(kind.pattern.arg(n));
            if (n % 100 == 99)
                counts.push_back(*liveObjects());
        }
        const qint64 early = *std::min_element(counts.begin(), counts.begin() + 3);
        const qint64 late = *std::min_element(counts.end() - 3, counts.end());
        EXPECT_LT(late - early, 300) << kind.name;
    }
}

TEST(HighlightTaskManagerLifetimeTest, AResultAfterTheManagerWentIsDropped)
{
    HeldHighlighter highlighter;
    int delivered = 0;
    auto manager = std::make_unique<HighlightTaskManager>(highlighter);
    manager->requestHighlight("x", {std::nullopt, false, {}, {}}, [&](const HighlightedCode &) { ++delivered; });
    manager.reset();
    highlighter.release(0);
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace nemba
