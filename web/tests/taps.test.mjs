// Taps made in the page become a track "Taps" of the take, written by the
// program's own writer: the command line run on a file holding the same
// taps gives the same bytes as the page's run on its take.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { loadModule, picture, root, run, runNativeArguments, takeWithTaps, takeWithoutTaps } from './support.mjs';

const require = createRequire(import.meta.url);
const { QuillbeatPlayer } = require(join(root, 'web/player.js'));

// Taps a hand would make along the melody: near its onsets, a few off.
const tapTicks = [240, 822, 1410, 2010, 2580, 3170, 3760, 4330, 4930, 5520, 6110];

test('the take with the page\'s taps runs as a file holding those taps runs on the command line', async () => {
  const module = await loadModule();
  const dir = mkdtempSync(join(tmpdir(), 'quillbeat-taps-'));
  try {
    const input = run.quillbeatPlaceInput(module, takeWithoutTaps());
    // The same tick twice is one tap; the order given does not matter.
    const take = run.quillbeatAddTaps(module, input, [...tapTicks.slice(3), 822, ...tapTicks.slice(0, 3)]);
    run.quillbeatReleaseInput(module, input);
    assert.ok(take);
    const placed = run.quillbeatPlaceInput(module, take);
    const { loaded } = run.quillbeatRunArguments(module, placed, ['--', '1'], true);
    assert.equal(loaded.trackCount, 3);
    assert.equal(Buffer.from(loaded.trackNames[2]).toString(), 'Taps');
    assert.deepEqual([...picture.tapTicks(loaded, 2)], tapTicks);
    const tapNotes = [...loaded.notes.track].flatMap((track, i) => (track === 2 ? [i] : []));
    assert.ok(tapNotes.every((i) => loaded.notes.channel[i] === 9 && loaded.notes.key[i] === 37));

    for (const args of [['--beats=2', '--drop-beats'], ['--beats=2', '--beat=8', '--first=2'], ['--beats=Taps']]) {
      const page = run.quillbeatRunArguments(module, placed, args, false);
      const native = runNativeArguments(dir, takeWithTaps(tapTicks), args);
      const nativeOnTake = runNativeArguments(dir, Buffer.from(take), args);
      assert.equal(page.status, 0, args.join(' '));
      assert.ok(Buffer.from(page.output).equals(native.output), `${args.join(' ')}: a file holding the taps`);
      assert.ok(Buffer.from(page.output).equals(nativeOnTake.output), `${args.join(' ')}: the page's take`);
      assert.deepEqual(Buffer.from(page.console), nativeOnTake.console);
    }
    run.quillbeatReleaseInput(module, placed);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('taps on a format 0 take make it format 1; a file that cannot be read whole takes none', async () => {
  const module = await loadModule();
  const single = run.quillbeatPlaceInput(module, takeWithoutTaps(0));
  const take = run.quillbeatAddTaps(module, single, tapTicks);
  run.quillbeatReleaseInput(module, single);
  assert.deepEqual([...take.subarray(8, 12)], [0, 1, 0, 2]);

  const damaged = readFileSync(join(root, 'tests/data/gh-jazz__test-corrupt-file-missing-byte.mid'));
  for (const bytes of [damaged, Buffer.from('not a MIDI file')]) {
    const input = run.quillbeatPlaceInput(module, bytes);
    assert.equal(run.quillbeatAddTaps(module, input, tapTicks), null);
    run.quillbeatReleaseInput(module, input);
  }
});

test('a tap is timed by the sound heard: the output latency taken off, the speed read back', (t) => {
  // An audio clock stopped at `now`, whose sound takes `latency` to be heard.
  const playerAt = ({ now, latency, from, startedAt, speed, stamp }) => {
    const player = new QuillbeatPlayer();
    player.context = {
      currentTime: now, outputLatency: latency, baseLatency: 0,
      getOutputTimestamp: () => stamp ?? { contextTime: 0, performanceTime: 0 },
    };
    Object.assign(player, { from, startedAt, speed, playing: true });
    return player;
  };
  const eventTime = performance.now();
  // The page's clock stands still with the audio clock, so a slow machine
  // takes no time off between the tap and its reading.
  const pageNow = performance.now;
  performance.now = () => eventTime;
  t.after(() => { performance.now = pageNow; });
  for (const [what, clock, expected] of [
    ['at full speed, 40 ms of latency', { now: 10, latency: 0.04, from: 0, startedAt: 2, speed: 1 }, 7.96],
    ['at half speed from 3 s: half as far into the song', { now: 10, latency: 0.04, from: 3, startedAt: 2, speed: 0.5 }, 6.98],
    // The output's own timestamp: what leaves the speakers at performanceTime.
    ['by the output timestamp', { now: 10, latency: 0.04, from: 0, startedAt: 2, speed: 0.5,
      stamp: { contextTime: 9.9, performanceTime: eventTime - 100 } }, 4],
  ]) {
    assert.ok(Math.abs(playerAt(clock).tapTime(eventTime) - expected) < 0.002, what);
  }
});
