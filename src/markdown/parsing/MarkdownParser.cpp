/*
 * Turns Markdown text into a syntax tree and, for rendering, into drawable blocks. The synchronous
 * path runs LaTeX preprocessing, parsing and the optional tree rewrites before the conversion. The
 * task-returning methods run that same path in the background on a parser and arguments of their
 * own.
 */
#include "MarkdownParser.h"

#include "BackgroundWork.h"
#include "DocumentConversion.h"

#include <memory>

namespace nemba {

LatexMatchingRules MarkdownParseOption::allLatexRules()
{
    return {LatexMatching::inlineSlashBracket, LatexMatching::blockDollar, LatexMatching::blockSlashBracket};
}

MarkdownParseOption MarkdownParser::parseOptions(const MarkdownRenderConfig &config)
{
    return {false, MarkdownParseOption::allLatexRules(), config.imageConfig.enabled};
}

RenderableDocument MarkdownParser::parseNow(const QString &text, const MarkdownRenderConfig &config) const
{
    // The tree must stay in scope while the conversion walks the node pointer taken from it, hence
    // the named result.
    const MarkdownParseResult result = parseTextNow(text, parseOptions(config));
    return RenderableDocument{documentRenderables(result.document.root(), config)};
}

// The parser outlives none of these tasks' callers for sure, so each task
// works on its own parser: the implementation holds no state between parses.
QCoro::Task<MarkdownParseResult> MarkdownParser::parseText(QString text, MarkdownParseOption options) const
{
    return runInBackground<MarkdownParseResult>(
        [text = std::move(text), options = std::move(options)] { return MarkdownParserImpl().parseTextNow(text, options); });
}

QCoro::Task<RenderableDocument> MarkdownParser::parse(QString text, MarkdownRenderConfig config) const
{
    // The closure owns the configuration because DocumentConversion keeps only a reference to it.
    return runInBackground<RenderableDocument>(
        [text = std::move(text), config = std::move(config)] { return MarkdownParserImpl().parseNow(text, config); });
}

QCoro::Task<MarkdownTree> MarkdownParser::parseDocument(QString text) const
{
    return runInBackground<MarkdownTree>([text = std::move(text)] {
        return MarkdownParserImpl()
            .parseTextNow(text, {false, MarkdownParseOption::allLatexRules(), false})
            .document;
    });
}

MarkdownParseResult MarkdownParserImpl::parseTextNow(const QString &text, const MarkdownParseOption &options) const
{
    // Must come before parsing: Markdown reads "\[" and "\(" as escapes and would drop the
    // backslashes that mark a formula.
    const QString preprocessed = LatexPreprocessor::preprocess(text, options.latexMatchingRules);
    MarkdownParseResult result{MarkdownTree::parse(preprocessed.toUtf8()), false};
    if (options.speculativeRewrite) {
        // Two separate tests, since joining them with "||" would skip the table rewrite whenever
        // the first one changed something.
        if (m_partialStrong.rewrite(result.document.root()))
            result.speculativeRewritten = true;
        if (m_partialTable.rewrite(result.document.root()))
            result.speculativeRewritten = true;
    }
    if (options.imageSupport)
        m_imageBlockRewriter.rewrite(result.document.root());
    return result;
}

} // namespace nemba
