#pragma once

#include "MarkdownParser.h"
#include "RenderableDocument.h"

#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace nemba::test {

// A compact text form of a document for golden comparisons: one line per
// block, nested blocks indented, inline runs marked by their styling.
QString dump(const RenderableDocument &document);
QString dumpText(const AttributedText &text);

// The node tree as "kind(children)" with text literals in quotes.
QString dumpTree(cmark_node *node);

// Parse and convert with `config`, on this thread.
RenderableDocument parsed(const QString &markdown,
                          const MarkdownRenderConfig &config = MarkdownRenderConfig::defaultValue());

} // namespace nemba::test
