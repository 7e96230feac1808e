// The code highlighter's script: highlight.js with every language it ships,
// detecting the language itself. Returns the highlighted HTML of `code`.
import hljs from 'highlight.js';

globalThis.nembaHighlight = function (code) {
  return hljs.highlightAuto(code).value;
};
