// A bot's reply text through the Markdown parser and the conversion into
// renderable blocks: whole, as a reply half-way through streaming (with the
// repairs of half-written constructs), and as plain text.

#include "FuzzInput.h"

#include "DocumentConversion.h"
#include "MarkdownParser.h"

#include <QCoreApplication>

using namespace nemba;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(fuzz::inputBytes(data, size));
    static const MarkdownRenderConfig config = MarkdownRenderConfig::defaultValue();
    const MarkdownParserImpl parser;
    const RenderableDocument document = parser.parseNow(text, config);
    (void)document.plainText();

    MarkdownParseOption streaming;
    streaming.speculativeRewrite = true;
    streaming.latexMatchingRules = MarkdownParseOption::allLatexRules();
    streaming.imageSupport = true;
    const MarkdownParseResult half = parser.parseTextNow(text.first(text.size() / 2), streaming);
    (void)documentRenderables(half.document.root(), config);
    return 0;
}
