// The code highlighter's script: highlight.js with every language it ships.
import hljs from 'highlight.js';

// The highlighted HTML of `code`, in the language highlight.js detects.
globalThis.nembaHighlight = function (code) {
  // Detection on nothing would try every language for nothing.
  if (code === '') return '';
  return hljs.highlightAuto(code).value;
};

// The language to highlight a block in. `request` is the name the block
// gives itself (its fence's first word, maybe empty), a line break, and a
// sample of its code (maybe empty). A name highlight.js knows wins; else the
// sample's detected language, "plaintext" when none fits; "" when there is
// neither a known name nor a sample to detect on.
globalThis.nembaLanguage = function (request) {
  const lineBreak = request.indexOf('\n');
  const named = request.slice(0, lineBreak);
  if (named && hljs.getLanguage(named)) return named;
  const sample = request.slice(lineBreak + 1);
  if (!sample) return '';
  return hljs.highlightAuto(sample).language || 'plaintext';
};

function highlightAs(language, code) {
  return hljs.highlight(code, { language: language, ignoreIllegals: true });
}

// Where each line after the first starts in `html` with no element open:
// pairs of [offset in the text, offset in the HTML].
function lineStartsOutsideElements(html) {
  const starts = [];
  let depth = 0;
  let text = 0;
  for (let i = 0; i < html.length;) {
    const c = html.charCodeAt(i);
    if (c === 60 /* < */) {
      if (html.startsWith('</span>', i)) {
        depth -= 1;
        i += 7;
        continue;
      }
      if (html.startsWith('<span', i)) {
        depth += 1;
        i = html.indexOf('>', i) + 1;
        continue;
      }
    } else if (c === 38 /* & */) {
      i = html.indexOf(';', i) + 1;
      text += 1;
      continue;
    }
    i += 1;
    text += 1;
    if (c === 10 /* \n */ && depth === 0) starts.push([text, i]);
  }
  return starts;
}

// Highlights the part of a growing block that is not settled yet and tells
// how much of it has settled. `request` is the language, a line break and
// that part. The answer is "<settled text length> <settled HTML length>", a
// line break, and the part's HTML. A line is settled when the highlighter's
// state after it is back at the language's top level and highlighting up to
// it alone gives the same HTML: text appended later starts afresh there.
// The last complete line is never settled, so that what follows it still
// counts.
globalThis.nembaHighlightLines = function (request) {
  const lineBreak = request.indexOf('\n');
  const language = request.slice(0, lineBreak);
  const code = request.slice(lineBreak + 1);
  const html = highlightAs(language, code).value;
  const top = hljs.getLanguage(language);
  const lastLine = code.lastIndexOf('\n');
  const candidates = lineStartsOutsideElements(html).filter(([text]) => text < lastLine);
  // The newest two places only: an older one rarely holds when these do not.
  for (let k = candidates.length - 1; k >= 0 && k >= candidates.length - 2; --k) {
    const [text, at] = candidates[k];
    const prefix = highlightAs(language, code.slice(0, text));
    if (prefix._top === top && prefix.value === html.slice(0, at)) return text + ' ' + at + '\n' + html;
  }
  return '0 0\n' + html;
};
