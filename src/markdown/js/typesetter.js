// The TeX typesetter's script: MathJax from TeX to SVG on its light DOM, with
// every TeX package compiled in (nothing is loaded while it runs), bundled
// from MathJax's TypeScript sources (see the build's note on it).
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

// The <svg> element of `latex`, typeset as display or inline math.
globalThis.nembaTypeset = function (latex, display) {
  try {
    const container = document.convert(latex, { display: display });
    return adaptor.innerHTML(container);
  } finally {
    forgetFormula();
  }
};
