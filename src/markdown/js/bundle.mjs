// Bundles the typesetter's script with esbuild, MathJax's sources changed as
// mathjax-patches.mjs says while they are read.
//   node bundle.mjs <node_modules> <entry> <outfile>
// MathJax is bundled from the TypeScript it ships, not its ES5 build: the ES5
// build's helpers for spreads, iterators and classes ran through generic
// paths that JavaScriptCore's baseline tier does not make fast. Class fields
// keep TypeScript's ES5 meaning (assigned in the constructor), as MathJax's
// own build has them.
import { realpathSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { patches } from './mathjax-patches.mjs';

// The bundle's text, or written to `outfile`; MathJax as it ships when `patched` is false.
export async function bundle({ modules, entry, outfile = null, patched = true }) {
  modules = resolve(modules);
  const { build } = createRequire(join(modules, 'bundle.js'))('esbuild');
  const byFile = new Map();
  for (const patch of patched ? patches : [])
    byFile.set(patch.file, [...(byFile.get(patch.file) || []), patch]);
  const applied = new Set();
  const patching = {
    name: 'mathjax-patches',
    setup(build) {
      build.onLoad({ filter: /mathjax-full[\\/]ts[\\/].*\.ts$/ }, async (args) => {
        const file = args.path.replace(/\\/g, '/').replace(/^.*\/mathjax-full\/ts\//, '');
        const list = byFile.get(file);
        if (!list)
          return undefined;
        let text = await readFile(args.path, 'utf8');
        for (const patch of list) {
          const parts = text.split(patch.find);
          const times = patch.times || 1;
          if (parts.length - 1 !== times)
            throw new Error(`${file}: the text to change is not there exactly ${times === 1 ? 'once' : `${times} times`} (${patch.name})`);
          text = parts.join(patch.replace);
          applied.add(patch);
        }
        return { contents: text, loader: 'ts' };
      });
    },
  };
  const result = await build({
    entryPoints: [entry], bundle: true, format: 'iife', minify: true, target: 'es2022', logLevel: 'warning',
    tsconfigRaw: { compilerOptions: { useDefineForClassFields: false } }, nodePaths: [modules], plugins: [patching],
    write: false,
  });
  // Checked before anything is written, so a MathJax that moved on leaves no
  // half-changed bundle behind for the next build to take as up to date.
  const missed = [...byFile.values()].flat().filter((patch) => !applied.has(patch));
  if (missed.length)
    throw new Error(`MathJax changes never made: ${missed.map((patch) => `${patch.file} (${patch.name})`).join(', ')}`);
  const text = result.outputFiles[0].text;
  if (!outfile)
    return text;
  await writeFile(outfile, text);
  return null;
}

// Run as a program, under whatever path (a link to this file included) names it.
if (process.argv[1] && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [modules, entry, outfile] = process.argv.slice(2);
  if (!outfile) {
    console.error('usage: node bundle.mjs <node_modules> <entry> <outfile>');
    process.exit(2);
  }
  await bundle({ modules, entry, outfile });
}
