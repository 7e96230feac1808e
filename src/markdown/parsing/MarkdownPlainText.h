#pragma once

#include "Citations.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cmark-gfm.h>

namespace nemba {

// Parsed Markdown back as plain text: what a reader would copy or hear,
// without markup, with citation links reduced to their titles.
[[nodiscard]] QString plainText(cmark_node *node, bool excludingHeadings, const CitationCoder &coder);

// The same for a whole Markdown text (LaTeX rewritten, no repairs, no image
// lifting): top-level blocks separated by blank lines, trimmed.
[[nodiscard]] QString plainTextFromMarkdownNow(const QString &markdown, bool excludingHeadings,
                                               const CitationCoder &coder);
[[nodiscard]] QCoro::Task<QString> plainTextFromMarkdown(QString markdown, bool excludingHeadings, CitationCoder coder);

} // namespace nemba
