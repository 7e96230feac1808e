// Checks that the changes bundle.mjs makes to MathJax leave its drawings as
// they were: bundles the typesetter twice, with the changes and without, and
// typesets the same formulas in turn with each (the views bench's math reply,
// then formulas of every kind), comparing the SVG byte for byte.
//   node tools/check-typesetter-patches.mjs <node_modules>
// node_modules is the build's (build/<tree>/src/markdown/js/node_modules).
// Run it after changing src/markdown/js/mathjax-patches.mjs.
import { runInNewContext } from 'node:vm';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const { bundle } = await import(join(root, 'src/markdown/js/bundle.mjs'));
const modules = process.argv[2];
if (!modules) {
  console.error('usage: node tools/check-typesetter-patches.mjs <node_modules>');
  process.exit(2);
}

// The formulas of the views bench's math reply, each once, in its order.
function benchFormulas() {
  const formulas = [];
  for (let i = 0; formulas.length < 3 * 105; ++i) {
    formulas.push([`\\sum_{k=0}^{${i}} k^2`, false], [`\\int_0^{${i}} x^2 \\, dx`, false],
                  [`\\frac{${i} (${i} + 1) (2 \\cdot ${i} + 1)}{6} = \\sum_{k=1}^{${i}} k^2`, true]);
  }
  return [['n^3 / 3', false], ...formulas];
}

// Errors shown as TeX, labels defined twice, chemistry, text, matrices and
// alignments, colours, Unicode beyond the font and beyond 16 bits, links,
// styles, macros defined on the way, explicit lengths and attributes, proofs.
const varied = [
  ["\\frac{a}{b", false],
  ["\\undefinedmacro{x}", false],
  ["\\begin{align} a&=b \\label{eq1}\\\\ c&=d\\end{align}", true],
  ["\\begin{equation}x=1\\label{eq1}\\end{equation}", true],
  ["\\begin{equation}y=2\\label{eq1}\\end{equation}", true],
  ["\\ce{H2O + CO2 -> H2CO3}", false],
  ["\\ce{^{227}_{90}Th+}", false],
  ["\\text{if } x > 0 \\text{ and } \\textbf{bold}", false],
  ["\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}", true],
  ["\\begin{bmatrix} a_{11} & \\cdots & a_{1n} \\\\ \\vdots & \\ddots & \\vdots \\\\ a_{m1} & \\cdots & a_{mn} \\end{bmatrix}", true],
  ["\\begin{aligned} f(x) &= (x+1)^2 \\\\ &= x^2 + 2x + 1 \\end{aligned}", true],
  ["\\color{red}{x^2} + \\textcolor{blue}{y}", false],
  ["\\colorbox{yellow}{$z$}", false],
  ["\\unicode{x263A} \\unicode{8364}", false],
  ["\\text{数学} + \\text{日本語}", false],
  ["数学", false],
  ["\\href{https://example.com/?a=\"b\"&c<d}{link}", false],
  ["\\style{color:red}{x}", false],
  ["\\style{font-weight:\"bold\"}{y}", false],
  ["\\int_{-\\infty}^{\\infty} e^{-x^2}\\,dx = \\sqrt{\\pi}", true],
  ["\\lim_{n\\to\\infty}\\left(1+\\frac1n\\right)^n = e", true],
  ["\\sqrt[3]{\\frac{a+b}{c-d}}", true],
  ["\\mathbb{R}^n \\to \\mathcal{L}(\\mathfrak{g}) \\mathscr{F}", false],
  ["\\begin{cases} 0 & x<0 \\\\ 1 & x \\ge 0 \\end{cases}", true],
  ["\\overbrace{a+b+c}^{\\text{sum}} \\underbrace{d+e}_{n}", true],
  ["\\vec{v} \\hat{x} \\tilde{y} \\bar{z} \\dot{a} \\ddot{b}", false],
  ["\\left\\langle \\psi \\middle| \\phi \\right\\rangle", false],
  ["\\binom{n}{k} = \\frac{n!}{k!(n-k)!}", true],
  ["\\operatorname{sgn}(x) \\sin\\theta \\cos^2\\phi \\log_b a", false],
  ["\\xrightarrow[under]{over} \\xleftarrow{x}", false],
  ["\\require{cancel}\\cancel{x} \\bcancel{y} \\xcancel{z}", true],
  ["\\boxed{E=mc^2}", false],
  ["\\phantom{x}a\\hphantom{yy}b", false],
  ["\\mathrm{d}x \\, \\quad \\qquad \\! y", false],
  ["\\tag{1} x", false],
  ["\\begin{array}{c|c} a & b \\\\ \\hline c & d \\end{array}", true],
  ["\\displaystyle\\sum_{i=1}^n i", false],
  ["\\bbox[border:1px solid red]{x}", false],
  ["<&>\"'", false],
  ["\\text{a < b & c > \"d\"}", false],
  ["\\verb|x<y|", false],
  ["\\begin{matrix}\\end{matrix}", true],
  ["", false],
  ["\\%\\$\\#\\&\\_\\{\\}", false],
  ["\\frac{\\partial^2 u}{\\partial t^2} = c^2 \\nabla^2 u", true],
  ["\\mathbf{A}\\boldsymbol{\\alpha}\\mathit{x}\\mathsf{y}\\mathtt{z}", false],
  ["\\sideset{}{'}\\sum_{n<k} a_n", false],
  ["\\begin{gather} a \\\\ b \\end{gather}", true],
  ["\\underset{x}{\\arg\\min} f", false],
  ["\\mathchoice{D}{T}{S}{SS}", false],
  ["\\ {}^{14}_{6}\\mathrm{C}", false],
  ["\\begin{smallmatrix}a&b\\\\c&d\\end{smallmatrix}", false],
  ["\\mmlToken{mi}[mathvariant=\"bold\"]{x}", false],
  ["\\mmlToken{mo}[lspace=\"3pt\" rspace=\"0.2em\"]{+}", false],
  ["\\def\\x{y^2}\\x + \\x", false],
  ["\\newcommand{\\half}{\\frac12}\\half", false],
  [" a\\hspace{12pt}b\\kern-3mu c\\mskip 5mu d", false],
  ["\\begin{prooftree}\\AxiomC{A}\\UnaryInfC{B}\\end{prooftree}", true],
  ["\\rule{1em}{2ex}\\scriptstyle x\\mathstrut\\big( y \\Big)", false],
  ["\\text{𝒜} 𝑥 \\unicode{x1D4AA}", false],
  ["\\class{a}{x} \\cssId{b}{y} \\mathop{\\rm lim}", false],
  ["\\scriptscriptstyle a_{b_{c_d}}", false],
  ["\\mathrm{mjx} \\mathsf{\\text{s}}", false],
  ["\\begin{CD} A @>f>> B \\\\ @VVV @VVV \\\\ C @>g>> D \\end{CD}", true],
  ["\\fbox{x}\\raise 2pt {y}\\lower 1em z", false],
];

const typesetters = [];
for (const patched of [false, true]) {
  const context = {};
  runInNewContext(await bundle({ modules, entry: join(root, 'src/markdown/js/typesetter.js'), patched }), context);
  typesetters.push(context.nembaTypeset);
}
let differ = 0;
const formulas = [...benchFormulas(), ...varied];
for (const [latex, display] of formulas) {
  const [shipped, changed] = typesetters.map((typeset) => typeset(latex, display));
  if (shipped !== changed) {
    ++differ;
    console.error(`differs: ${JSON.stringify(latex)}${display ? ' (display)' : ''}\n  MathJax: ${shipped.slice(0, 300)}\n  changed: ${changed.slice(0, 300)}`);
  }
}
console.log(`${formulas.length} formulas, ${differ} drawn differently`);
process.exit(differ ? 1 : 0);
