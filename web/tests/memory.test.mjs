// Running out of memory in the WebAssembly build: the run reports it and
// writes nothing, and the module goes on working.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadModule, run } from './support.mjs';

// A format 0 file of one track of `count` note-ons in running status.
function denseFile(count) {
  const events = new Uint8Array(4 + count * 3 + 4);
  events.set([0x00, 0x90, 0x3c, 0x40]);
  for (let i = 1; i <= count; ++i) events.set([0x00, 0x3c, i & 1 ? 0x00 : 0x40], 1 + i * 3);
  events.set([0x00, 0xff, 0x2f, 0x00], events.length - 4);
  const header = [0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 0x4d, 0x54, 0x72, 0x6b];
  const size = events.length;
  return new Uint8Array([...header, size >>> 24, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff, ...events]);
}

test('running out of memory is reported, nothing is written, and the next run works', async () => {
  const module = await loadModule();
  const input = run.quillbeatPlaceInput(module, denseFile(1 << 20));
  // Take every byte the module can have, then give a little back: the run
  // needs far more for its song.
  const held = [];
  for (const chunk of [64 << 20, 1 << 20, 64 << 10]) {
    for (let at; (at = module._malloc(chunk) >>> 0) !== 0;) held.push(at);
  }
  for (const at of held.splice(-32)) module._free(at);

  // The run itself reports it; the export reports what runs out around it.
  const starved = run.quillbeatRun(module, input, '2', true);
  assert.equal(starved.status, -1);
  assert.equal(starved.output, null);
  const lines = new TextDecoder('shift_jis').decode(starved.console).trimEnd().split('\n');
  assert.equal(lines[0], '; Quillbeat v2.0');
  assert.equal(lines.at(-1), 'メモリが足りなくなったので、何も出力しないよ');

  for (const at of held) module._free(at);
  const fed = run.quillbeatRun(module, input, '2', true);
  assert.equal(fed.outOfMemory, false);
  assert.equal(fed.status, 0);
  assert.ok(fed.output.length > 3 << 20);
  assert.equal(fed.loaded.notes.key.length, (1 << 20) / 2 + 1);
  run.quillbeatReleaseInput(module, input);
});
