#pragma once

#include "LatexPreprocessor.h"
#include "MarkdownRenderConfig.h"
#include "MarkdownTree.h"
#include "MarkupRewriters.h"
#include "RenderableDocument.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace nemba {

struct MarkdownParseOption
{
    bool speculativeRewrite = false;
    LatexMatchingRules latexMatchingRules;
    bool imageSupport = false;

    // All three LaTeX rules.
    [[nodiscard]] static LatexMatchingRules allLatexRules();
};

struct MarkdownParseResult
{
    MarkdownTree document;
    // A repair was attempted (not necessarily that the tree changed).
    bool speculativeRewritten = false;
};

// Turns one Markdown text into a document tree: LaTeX pre-processing,
// CommonMark parsing, optional repairs of half-written constructs, optional
// image lifting. The conveniences run on the worker pool and resume the
// caller on its own thread.
class MarkdownParser
{
public:
    virtual ~MarkdownParser() = default;

    // The synchronous core, for work already off the main thread.
    [[nodiscard]] virtual MarkdownParseResult parseTextNow(const QString &text,
                                                           const MarkdownParseOption &options) const = 0;

    [[nodiscard]] QCoro::Task<MarkdownParseResult> parseText(QString text, MarkdownParseOption options) const;
    // Parse and convert with `config`: the road every caller takes.
    [[nodiscard]] QCoro::Task<RenderableDocument> parse(QString text, MarkdownRenderConfig config) const;
    [[nodiscard]] QCoro::Task<MarkdownTree> parseDocument(QString text) const;

    // What parse() does, on the calling thread.
    [[nodiscard]] RenderableDocument parseNow(const QString &text, const MarkdownRenderConfig &config) const;
    // The options parse() uses for `config`.
    [[nodiscard]] static MarkdownParseOption parseOptions(const MarkdownRenderConfig &config);
};

class MarkdownParserImpl : public MarkdownParser
{
public:
    [[nodiscard]] MarkdownParseResult parseTextNow(const QString &text,
                                                   const MarkdownParseOption &options) const override;

private:
    PartialStrongMarkupPostParsingRewriter m_partialStrong;
    PartialTableMarkupPostParsingRewriter m_partialTable;
    ImageBlockMarkupPostParsingRewriter m_imageBlockRewriter;
};

} // namespace nemba
