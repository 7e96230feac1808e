// Changes to MathJax's TypeScript, made as the typesetter's bundle reads it.
// Each makes a formula cheaper under JavaScriptCore's baseline tier, where
// the typesetter runs, and none changes what MathJax draws: the SVG stays the
// same byte for byte (tools/check-typesetter-patches.mjs compares it with
// MathJax's own over a set of formulas of every kind). Each text to replace
// must be in its file exactly once (or exactly `times` times, each changed),
// so a MathJax that moved on stops the build rather than bundling half a
// change.
export const patches = [
  // A node's attributes looked up through a chain of four objects made for
  // it (its own, inherited, its kind's defaults copied, the global ones):
  // each chain had shapes of its own, so no lookup was ever cached and every
  // read walked the chain in the engine's slow path. The explicit attributes
  // are now a plain object read first, the inherited ones chain to one copy
  // of each kind's defaults, shared by every node of that kind (nothing
  // writes to them). What each lookup finds is the same.
  {
    name: 'shared attribute defaults',
    file: 'core/MmlTree/Attributes.ts',
    find: `export class Attributes {`,
    replace: `const hasOwn = Object.prototype.hasOwnProperty;
const sharedDefaults = new Map<PropertyList, Map<PropertyList, PropertyList>>();
function defaultsOf(defaults: PropertyList, global: PropertyList): PropertyList {
  let byGlobal = sharedDefaults.get(defaults);
  if (!byGlobal) sharedDefaults.set(defaults, byGlobal = new Map());
  let list = byGlobal.get(global);
  if (!list) byGlobal.set(global, list = Object.assign(Object.create(global), defaults));
  return list;
}
export class Attributes {`,
  },
  {
    name: 'explicit attributes apart',
    file: 'core/MmlTree/Attributes.ts',
    find: `    this.defaults = Object.create(global);
    this.inherited = Object.create(this.defaults);
    this.attributes = Object.create(this.inherited);
    Object.assign(this.defaults, defaults);`,
    replace: `    this.defaults = defaultsOf(defaults, global);
    this.inherited = Object.create(this.defaults);
    this.attributes = {};`,
  },
  {
    name: 'explicit attributes apart',
    file: 'core/MmlTree/Attributes.ts',
    find: `  public get(name: string): Property {
    let value = this.attributes[name];`,
    replace: `  public get(name: string): Property {
    const attributes = this.attributes;
    let value = hasOwn.call(attributes, name) ? attributes[name] : this.inherited[name];`,
  },
  // A string's code points without an array of one-character strings first.
  {
    name: 'code points in a loop',
    file: 'util/string.ts',
    find: `  return Array.from(text).map((c) => c.codePointAt(0));`,
    replace: `  const chars: number[] = [];
  for (let i = 0; i < text.length; i++) {
    const c = text.codePointAt(i);
    chars.push(c);
    if (c > 0xFFFF) i++;
  }
  return chars;`,
  },
  // Every node, wrapper and parse item is made through these: calls with
  // their arguments spread from an array run in the engine's slow path.
  {
    name: 'factories call with fixed arguments',
    file: 'core/Tree/Factory.ts',
    find: `    return (this.node[kind] || this.node[this.defaultKind])(...args);`,
    replace: `    const make = this.node[kind] || this.node[this.defaultKind];
    switch (args.length) {
    case 0: return make();
    case 1: return make(args[0]);
    case 2: return make(args[0], args[1]);
    case 3: return make(args[0], args[1], args[2]);
    default: return make(...args);
    }`,
  },
  {
    name: 'factories call with fixed arguments',
    file: 'core/Tree/Factory.ts',
    find: `      return new KIND(THIS, ...args);`,
    replace: `      switch (args.length) {
      case 0: return new KIND(THIS);
      case 1: return new KIND(THIS, args[0]);
      case 2: return new KIND(THIS, args[0], args[1]);
      case 3: return new KIND(THIS, args[0], args[1], args[2]);
      default: return new KIND(THIS, ...args);
      }`,
  },
  {
    name: 'factories call with fixed arguments',
    file: 'input/tex/NodeFactory.ts',
    find: `    const node = func(this, rest[0], ...rest.slice(1));`,
    replace: `    const node = rest.length === 1 ? func(this, rest[0]) : rest.length === 2 ? func(this, rest[0], rest[1]) :
      rest.length === 3 ? func(this, rest[0], rest[1], rest[2]) : func(this, rest[0], ...rest.slice(1));`,
  },
  // Each character and macro is looked up in every package's maps in turn,
  // and each filter of a formula called, through the prioritised list's
  // iterator: an object for every step.
  {
    name: 'lists walked by index',
    file: 'input/tex/MapHandler.ts',
    find: `    for (let {item: map} of this._configuration) {
      const result = map.parse(input);`,
    replace: `    const maps = (this._configuration as any).items;
    for (let i = 0; i < maps.length; i++) {
      const result = maps[i].item.parse(input);`,
  },
  {
    name: 'lists walked by index',
    file: 'input/tex/MapHandler.ts',
    find: `    for (let {item: map} of this._configuration) {
      if (map.contains(symbol)) {
        return map;`,
    replace: `    const maps = (this._configuration as any).items;
    for (let i = 0; i < maps.length; i++) {
      const map = maps[i].item;
      if (map.contains(symbol)) {
        return map;`,
  },
  {
    name: 'lists walked by index',
    file: 'util/FunctionList.ts',
    find: `    for (const item of this) {
      let result = item.item(...data);`,
    replace: `    const items = this.items;
    for (let i = 0; i < items.length; i++) {
      let result = data.length === 1 ? items[i].item(data[0]) : items[i].item(...data);`,
  },
  // No set of attributes to keep, and no deletion, for a node that names none.
  {
    name: 'attributes kept only when named',
    file: 'input/tex/FilterUtil.ts',
    find: `      const keep = new Set((attribs.get('mjx-keep-attrs') || '').split(/ /));
      delete (attribs.getAllAttributes())['mjx-keep-attrs'];
      for (const key of attribs.getExplicitNames()) {
        if (!keep.has(key) &&`,
    replace: `      const kept = attribs.get('mjx-keep-attrs');
      const keep = kept ? new Set(kept.split(/ /)) : null;
      if (kept !== undefined) delete (attribs.getAllAttributes())['mjx-keep-attrs'];
      for (const key of attribs.getExplicitNames()) {
        if (!(keep && keep.has(key)) &&`,
  },
  // The proofs package's last filter walked every node of every formula for
  // properties of its own, making a regular expression for each property it
  // met; it now walks only when one of its properties was set since its last
  // walk (each formula's nodes are its own), and compares prefixes as text.
  {
    name: 'proof properties only after a proof',
    file: 'input/tex/bussproofs/BussproofsUtil.ts',
    find: `  NodeUtil.setProperty(node, property_prefix + property, value);`,
    replace: `  proofPropertiesSet = true;
  NodeUtil.setProperty(node, property_prefix + property, value);`,
  },
  {
    name: 'proof properties only after a proof',
    file: 'input/tex/bussproofs/BussproofsUtil.ts',
    find: `let property_prefix = 'bspr_';`,
    replace: `let property_prefix = 'bspr_';
let proofPropertiesSet = false;`,
  },
  {
    name: 'proof properties only after a proof',
    file: 'input/tex/bussproofs/BussproofsUtil.ts',
    find: `export let makeBsprAttributes = function(arg: FilterData) {
  arg.data.root.walkTree(`,
    replace: `export let makeBsprAttributes = function(arg: FilterData) {
  if (!proofPropertiesSet) return;
  proofPropertiesSet = false;
  arg.data.root.walkTree(`,
  },
  {
    name: 'proof properties only after a proof',
    file: 'input/tex/bussproofs/BussproofsUtil.ts',
    find: `      if (!blacklistedProperties[x] && x.match(RegExp('^' + property_prefix))) {`,
    replace: `      if (!blacklistedProperties[x] && x.startsWith(property_prefix)) {`,
  },
  // The same few lengths ("8px" for each node's smallest script size, "1em",
  // ".167em") were read again with a regular expression for every node.
  {
    name: 'lengths read once',
    file: 'util/lengths.ts',
    find: `export function length2em(`,
    replace: `const lengthParts = new Map<string, [number, string] | null>();
export function length2em(`,
  },
  {
    name: 'lengths read once',
    file: 'util/lengths.ts',
    find: `  let match = length.match(/^\\s*([-+]?(?:\\.\\d+|\\d+(?:\\.\\d*)?))?(pt|em|ex|mu|px|pc|in|mm|cm|%)?/);
  if (!match) {
    return size;
  }
  let m = parseFloat(match[1] || '1'), unit = match[2];`,
    replace: `  let match = lengthParts.get(length);
  if (match === undefined) {
    if (lengthParts.size >= 1000) lengthParts.clear();
    const parts = length.match(/^\\s*([-+]?(?:\\.\\d+|\\d+(?:\\.\\d*)?))?(pt|em|ex|mu|px|pc|in|mm|cm|%)?/);
    match = parts ? [parseFloat(parts[1] || '1'), parts[2]] : null;
    lengthParts.set(length, match);
  }
  if (!match) {
    return size;
  }
  let m = match[0] as number, unit = match[1] as string;`,
  },
  // A number's text without its trailing zeros, by a regular expression
  // replace for each of the thousands of coordinates a formula writes.
  {
    name: 'numbers trimmed in a loop',
    file: 'output/common/OutputJax.ts',
    find: `    return m.toFixed(n).replace(/\\.?0+$/, '');`,
    replace: `    const text = m.toFixed(n);
    let end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 48) end--;
    if (end < text.length && end > 0 && text.charCodeAt(end - 1) === 46) end--;
    return end < text.length ? text.slice(0, end) : text;`,
  },
  // Each character and macro is offered to each package's map in turn, and
  // most maps lack it: a map now stops at the first look that misses instead
  // of looking it up a second way too.
  {
    name: 'maps stop at a miss',
    file: 'input/tex/SymbolMap.ts',
    find: `    let parser = this.parserFor(symbol);
    let mapped = this.lookup(symbol);`,
    replace: `    let parser = this.parserFor(symbol);
    if (!parser) return null;
    let mapped = this.lookup(symbol);`,
  },
  {
    name: 'maps stop at a miss',
    file: 'input/tex/SymbolMap.ts',
    find: `    let macro = this.lookup(symbol);
    let parser = this.parserFor(symbol);
    if (!macro || !parser) {
      return null;
    }
    return parseResult(`,
    replace: `    let macro = this.lookup(symbol);
    if (!macro) return null;
    let parser = this.parserFor(symbol);
    if (!macro || !parser) {
      return null;
    }
    return parseResult(`,
  },
  {
    name: 'maps stop at a miss',
    file: 'input/tex/SymbolMap.ts',
    find: `    let macro = this.lookup(symbol);
    let parser = this.parserFor(symbol);
    if (!macro || !parser) {
      return null;
    }
    let saveCommand`,
    replace: `    let macro = this.lookup(symbol);
    if (!macro) return null;
    let parser = this.parserFor(symbol);
    if (!macro || !parser) {
      return null;
    }
    let saveCommand`,
  },
  {
    name: 'maps stop at a miss',
    file: 'input/tex/SymbolMap.ts',
    find: `    let macro = this.lookup(symbol);
    let envParser = this.parserFor(symbol);`,
    replace: `    let macro = this.lookup(symbol);
    if (!macro) return null;
    let envParser = this.parserFor(symbol);`,
  },
  // The maps take the parser and the text to look up as a pair, which each
  // unpacked in its parameter list: JavaScriptCore made an array iterator
  // for each of the thousand or so looks a formula's characters and macros
  // take. Each reads the pair's two items instead.
  {
    name: 'maps read their pair',
    file: 'input/tex/SymbolMap.ts',
    times: 5,
    find: `parse([env, symbol]: ParseInput) {`,
    replace: `parse(input: ParseInput) {
    const env = input[0], symbol = input[1];`,
  },
];
