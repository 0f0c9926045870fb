// Every file of the corpus with a table of parameter texts, through the
// WebAssembly build on bytes and through the native program on a file:
// the same output bytes, console bytes and status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  corpusFiles, generatedTake, loadModule, nativeExe, picture, root, run, runNativeArguments,
} from './support.mjs';

const parameterTexts = [
  '1', '2', '2:2', '3:1.5', '0.5', '9:0.75', '2.5:1.25', '0.8333', '5:3', ':2', 'abc',
  '-2', '0', '1e39', '1e39:2', '100000:2', '1:1e-30', '2:1e30', '2x:0.9y', '1:123456792x', '1:1e-7x',
];

function runNative(dir, file, parameterText) {
  const input = join(dir, 'input.mid');
  const output = join(dir, 'input_.mid');
  copyFileSync(file, input);
  rmSync(output, { force: true });
  const done = spawnSync(nativeExe, [input, parameterText], { encoding: 'buffer' });
  return {
    status: done.status,
    console: done.stderr,
    output: existsSync(output) ? readFileSync(output) : null,
  };
}

test('the WebAssembly build and the native program agree on every file and parameter text', async (t) => {
  assert.ok(existsSync(nativeExe), `the native program is built: ${nativeExe}`);
  const module = await loadModule();
  const dir = mkdtempSync(join(tmpdir(), 'quillbeat-web-'));
  const files = corpusFiles();
  assert.ok(files.length > 40);
  let runs = 0;
  try {
    for (const file of files) {
      const input = run.quillbeatPlaceInput(module, readFileSync(file));
      try {
        for (const parameterText of parameterTexts) {
          const what = `${basename(file)} ${parameterText}`;
          const page = run.quillbeatRun(module, input, parameterText, false);
          const native = runNative(dir, file, parameterText);
          assert.equal(page.outOfMemory, false, what);
          assert.equal(page.status & 0xff, native.status, what);
          assert.deepEqual(Buffer.from(page.console), native.console, what);
          assert.equal(page.output === null, native.output === null, `${what}: written`);
          if (page.output) assert.ok(Buffer.from(page.output).equals(native.output), `${what}: output bytes`);
          ++runs;
        }
      } finally {
        run.quillbeatReleaseInput(module, input);
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  t.diagnostic(`${files.length} files, ${runs} runs`);
});

// The page's argument lists on bytes, against the native program on a file
// with the same arguments: the same output bytes, console bytes and status.
function assertArgumentsAgree(module, dir, name, bytes, argumentLists) {
  const input = run.quillbeatPlaceInput(module, bytes);
  try {
    for (const args of argumentLists) {
      const what = `${name} ${args.join(' ')}`;
      const page = run.quillbeatRunArguments(module, input, args, false);
      const native = runNativeArguments(dir, bytes, args);
      assert.equal(page.outOfMemory, false, what);
      assert.equal(page.status & 0xff, native.status, what);
      assert.deepEqual(Buffer.from(page.console), native.console, what);
      assert.equal(page.output === null, native.output === null, `${what}: written`);
      if (page.output) assert.ok(Buffer.from(page.output).equals(native.output), `${what}: output bytes`);
    }
  } finally {
    run.quillbeatReleaseInput(module, input);
  }
}

test('beats from a tap track and several ratios: the WebAssembly build and the native program agree', async () => {
  const module = await loadModule();
  const dir = mkdtempSync(join(tmpdir(), 'quillbeat-web-'));
  const take = readFileSync(join(root, 'examples/take.mid'));
  const generated = generatedTake();
  try {
    // The bundled take (its tap track 3, "Taps") and a take with a double
    // tap, a missed beat and a note before the first tap, at division 100.
    for (const [name, bytes] of [['take.mid', take], ['generated take', generated]]) {
      assertArgumentsAgree(module, dir, name, bytes, [
        ['--beats=Taps'], ['--beats=2', '--first=2'], ['--beats=3', '--beat=8', '--first=2'],
        ['--beats=3', '--beat=4.', '--drop-beats'], ['--beats=2', '--beat=16', '--first=3', '--drop-beats'],
        ['--beats=2', '--beat=32'], ['--beats=Taps', '--beat=2', '--division=960'],
        ['--beats=0'], ['--beats=7'], ['--beats=Nope'], ['--beats=Taps', '--', '2'],
        ['--beat=3', '--beats=Taps'], ['--first=0', '--beats=Taps'], ['--bogus'],
        ['--', '1:0.8', '3:0.85'], ['--', '0.8', '2:1.25', '4:2'], ['--', '3:0.8', '2:0.9'],
        ['--', '1:0.8', 'abc'], ['--', '1:0.8', '2.5x'], ['--', '1:0.8', '99:2'], ['--', '-1:2', '3:1'],
      ]);
    }
    // A format 2 file has no one tempo map for a tap track to set.
    const formatTwo = generatedTake(2);
    assertArgumentsAgree(module, dir, 'generated take, format 2', formatTwo, [['--beats=Taps'], ['--', '1:2', '2:0.5']]);

    // Every file of the corpus with several ratios, and with its likeliest
    // tap track where one looks like taps.
    for (const file of corpusFiles()) {
      const bytes = readFileSync(file);
      const lists = [['--', '1:0.8', '3:1.25'], ['--', '2:2', '2.5:0.5', '4:1']];
      const input = run.quillbeatPlaceInput(module, bytes);
      const loaded = run.quillbeatRunArguments(module, input, ['--', '1'], true).loaded;
      run.quillbeatReleaseInput(module, input);
      const likeliest = loaded ? picture.surveyTracks(loaded).likeliest : null;
      if (likeliest !== null) lists.push([`--beats=${likeliest}`], [`--beats=${likeliest}`, '--beat=8', '--first=2']);
      assertArgumentsAgree(module, dir, basename(file), bytes, lists);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the views of a run follow the song as loaded and as stretched', async () => {
  const module = await loadModule();
  const example = readFileSync(new URL('../../examples/song.mid', import.meta.url));
  const input = run.quillbeatPlaceInput(module, example);
  const result = run.quillbeatRun(module, input, '2:2', true);
  run.quillbeatReleaseInput(module, input);
  assert.equal(result.status, 0);
  const { loaded, stretched } = result;
  assert.equal(loaded.division, 480);
  assert.deepEqual([...loaded.notes.start], [0, 1920]);
  assert.deepEqual([...loaded.notes.end], [1920, 3840]);
  assert.deepEqual([...stretched.notes.end], [1920, 5760]);
  assert.deepEqual([...loaded.bars.tick], [0, 1920, 3840]);
  assert.deepEqual([...stretched.bars.number], [1, 2, 3, 4]);
  assert.deepEqual(stretched.tempos.map((t) => [t.tick, t.microsecondsPerQuarter]), [[0, 500000], [1920, 250000]]);
  // The promise: the same length in seconds before and after.
  assert.equal(loaded.lengthSeconds, 4);
  assert.equal(stretched.lengthSeconds, 4);
});
