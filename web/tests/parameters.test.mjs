// The shared table of parameter texts, read through the WebAssembly build:
// the same table the native tests read, so both builds read every text alike.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { loadModule, root, run } from './support.mjs';

const unescaped = (field) => field.replace(/\\(.)/g, (_, c) => (c === 't' ? '\t' : c === 'n' ? '\n' : c));
const hex = (bits) => (bits >>> 0).toString(16).toUpperCase().padStart(8, '0');

test('the WebAssembly build reads every parameter text of the shared table', async () => {
  const module = await loadModule();
  const lines = readFileSync(join(root, 'tests/parameter-texts.tsv'), 'utf8').split('\n');
  const cases = lines.filter((line) => line && !line.startsWith('#')).map((line) => line.split('\t'));
  assert.ok(cases.length >= 30);
  for (const [text, startMeasure, ratio, why] of cases) {
    const p = run.quillbeatParameters(module, unescaped(text));
    assert.equal(p.startMeasureValid ? hex(p.startMeasureBits) : 'refused', startMeasure, `${text}: ${why}`);
    assert.equal(p.ratioValid ? hex(p.ratioBits) : 'refused', ratio, `${text}: ${why}`);
  }
});
