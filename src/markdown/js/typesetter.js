// The TeX typesetter's script: MathJax from TeX to SVG on its light DOM, with
// every TeX package compiled in (nothing is loaded while it runs).
import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { liteAdaptor } from 'mathjax-full/js/adaptors/liteAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import { AllPackages } from 'mathjax-full/js/input/tex/AllPackages.js';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
const document = mathjax.document('', {
  InputJax: new TeX({ packages: AllPackages }),
  OutputJax: new SVG({ fontCache: 'none' }),
});

// The <svg> element of `latex`, typeset as display or inline math.
globalThis.nembaTypeset = function (latex, display) {
  const container = document.convert(latex, { display: display });
  return adaptor.innerHTML(container);
};
