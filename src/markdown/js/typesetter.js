// The TeX typesetter's script: MathJax from TeX to SVG on its light DOM, with
// every TeX package compiled in (nothing is loaded while it runs), bundled
// from MathJax's TypeScript sources with a few changes (see bundle.mjs).
import { mathjax } from 'mathjax-full/ts/mathjax';
import { TeX } from 'mathjax-full/ts/input/tex';
import { SVG } from 'mathjax-full/ts/output/svg';
import { liteAdaptor } from 'mathjax-full/ts/adaptors/liteAdaptor';
import { RegisterHTMLHandler } from 'mathjax-full/ts/handlers/html';
import { AllPackages } from 'mathjax-full/ts/input/tex/AllPackages';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
const tex = new TeX({ packages: AllPackages });
// Each glyph's outline once per formula, its uses referring to it: a
// formula's digits and letters come back, and each outline read is a path
// the drawing keeps for as long as it is shown. Each formula is a document
// of its own, so the outlines' ids need no number to tell formulas apart
// (which would make a formula's SVG depend on how many came before).
const svg = new SVG({ fontCache: 'local', localID: '' });
const document = mathjax.document('', { InputJax: tex, OutputJax: svg });
const textMacros = tex.parseOptions.packageData.get('textmacros');

// Each formula stands alone: what MathJax keeps from one to the next is let
// go after each, or a stream of half-typed formulas (each an error shown as
// its TeX) grows the heap by megabytes a minute. It keeps the labels and ids
// of every formula (a formula with a \label typeset again, or its next part
// in a stream, would be a "multiply defined" error), the parse state of text
// within formulas, which the input's own reset at each formula does not reach
// (every node made in text mode, and every text parser an error cut short,
// with its tree), and the sizes of text the font lacks, by the text.
function forgetFormula() {
  tex.reset();
  textMacros.parseOptions.clear();
  textMacros.texParser = null;
  svg.unknownCache.clear();
}

// The light DOM's text as MathJax's own serialiser writes it, in one walk:
// MathJax's copies each node's children and attributes into arrays of
// strings to join, a tenth of a formula's time. Its tables say which
// attributes keep their quotes unescaped and which elements it writes its
// own way (none of them is SVG's); those it still writes. Its data-
// attributes (each node's MathML kind, each glyph's character) draw nothing
// and are left out, a tenth of the text to keep and to read again as a
// drawing, all but the one that marks a formula in error.
const { CDATA_ATTR: verbatim, SELF_CLOSING: selfClosing, PCDATA: rawText } = adaptor.parser.constructor;
function serialized(node) {
  if (node.kind === '#text')
    return /[&<>]/.test(node.value) ? node.value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;') : node.value;
  if (node.kind === '#comment')
    return node.value;
  if (!node.children || selfClosing[node.kind] || rawText.hasOwnProperty(node.kind))
    return adaptor.outerHTML(node);
  let html = '<' + node.kind;
  const attributes = node.attributes;
  for (const name in attributes) {
    const value = String(attributes[name]);
    if (name.startsWith('data-') && !(name === 'data-mml-node' && value === 'merror'))
      continue;
    html += ' ' + name + '="' + (verbatim[name] || !value.includes('"') ? value : value.replace(/"/g, '&quot;')) + '"';
  }
  html += '>';
  for (const child of node.children)
    html += serialized(child);
  return html + '</' + node.kind + '>';
}

// The <svg> element of `latex`, typeset as display or inline math.
globalThis.nembaTypeset = function (latex, display) {
  try {
    const container = document.convert(latex, { display: display });
    let svg = '';
    for (const child of container.children)
      svg += serialized(child);
    return svg;
  } finally {
    forgetFormula();
  }
};
