// What the tests of the page share: the module, the native program, the files.
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { copyFileSync, existsSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const run = require(join(root, 'web/run.js'));
export const picture = require(join(root, 'web/picture.js'));

// Built by `web/build.sh` (build-web) and by the native build (build-ci);
// other builds are named in QUILLBEAT_WEB_BUILD and QUILLBEAT_EXE.
export const webBuild = resolve(root, process.env.QUILLBEAT_WEB_BUILD ?? 'build-web');
export const nativeExe = resolve(root, process.env.QUILLBEAT_EXE ?? 'build-ci/Quillbeat');

export async function loadModule() {
  const createQuillbeat = require(join(webBuild, 'web/quillbeat.js'));
  return createQuillbeat();
}

// A file of tests/data, where every file a test names lives.
export const dataFile = (name) => join(root, 'tests/data', name);

// Every MIDI file of tests/data, and every file of the folder that
// QUILLBEAT_CORPUS names, when it names one: a wider corpus widens a run,
// but a clone of the repository alone runs the same tests.
export function corpusFiles() {
  const files = [];
  const wider = process.env.QUILLBEAT_CORPUS;
  if (wider) {
    const folder = resolve(wider);
    if (!existsSync(folder)) throw new Error(`QUILLBEAT_CORPUS names no folder: ${folder}`);
    for (const name of readdirSync(folder).sort())
      if (statSync(join(folder, name)).isFile()) files.push(join(folder, name));
  }
  const data = join(root, 'tests/data');
  for (const name of readdirSync(data).sort())
    if (/\.(mid|midi|kar)$/i.test(name)) files.push(dataFile(name));
  return files;
}

// A Standard MIDI File of `tracks`, each a list of [tick, ...event bytes]
// in order of their ticks; the End of Track is added.
export function smf(format, division, tracks) {
  const vlq = (n) => {
    const bytes = [n & 0x7f];
    while ((n >>>= 7)) bytes.unshift((n & 0x7f) | 0x80);
    return bytes;
  };
  const chunks = [[0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, format, 0, tracks.length, division >> 8, division & 0xff]];
  for (const events of tracks) {
    const body = [];
    let last = 0;
    for (const [tick, ...bytes] of [...events, [events.at(-1)?.[0] ?? 0, 0xff, 0x2f, 0]]) {
      body.push(...vlq(tick - last), ...bytes);
      last = tick;
    }
    const size = body.length;
    chunks.push([0x4d, 0x54, 0x72, 0x6b, size >>> 24, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff, ...body]);
  }
  return Buffer.from(chunks.flat());
}

// A take played without a click at about 100 beats a minute into a 120
// grid of division 100 (so a 32nd note is no whole number of ticks): a
// melody beginning before the first tap, and the tap track "Taps" (track
// 2) of one key at gaps that wander, with a double tap and a missed beat.
export function generatedTake(format = 1) {
  const name = (text) => [0xff, 0x03, text.length, ...Buffer.from(text, 'latin1')];
  const gaps = [118, 121, 125, 119, 117, 124, 3, 126, 240, 122, 120, 118, 123, 125, 119, 121, 116];
  const taps = [[0, ...name('Taps')]];
  let tick = 300;
  for (const gap of [0, ...gaps]) {
    tick += gap;
    taps.push([tick, 0x99, 37, 100], [tick + 10, 0x89, 37, 0]);
  }
  const melody = [[0, ...name('Melody')]];
  for (let i = 0, at = 0; i < 16; ++i, at += 130 + (i % 3) * 20) {
    const key = 60 + ((i * 5) % 12);
    melody.push([at, 0x90, key, 90], [at + 110, 0x80, key, 0]);
  }
  const conductor = [[0, 0xff, 0x51, 3, 0x07, 0xa1, 0x20], [0, 0xff, 0x58, 4, 4, 2, 24, 8], [0, ...name('Take')]];
  return smf(format, 100, [conductor, melody, taps]);
}

// The ticks of the notes of a take played at about 100 beats a minute into
// a 120 grid (division 480, tempo 500000): about 0.6 s apart, drifting.
export const takeNoteTicks = Array.from({ length: 24 }, (_, i) =>
  240 + Array.from({ length: i }, (__, j) => 576 + ((j + 1) % 4) * 12).reduce((a, b) => a + b, 0));

// That take: a conductor track and a melody.
function takeTracks() {
  const melody = [[0, 0xff, 0x03, 6, ...Buffer.from('Melody')]];
  takeNoteTicks.forEach((at, i) => {
    const key = 60 + ((i * 7) % 12);
    melody.push([at, 0x90, key, 90], [at + 400, 0x80, key, 0]);
  });
  return [[[0, 0xff, 0x51, 3, 0x07, 0xa1, 0x20], [0, 0xff, 0x58, 4, 4, 2, 24, 8]], melody];
}

// The take without a tap track, in `format` 0 or 1.
export function takeWithoutTaps(format = 1) {
  const [conductor, melody] = takeTracks();
  return format === 0 ? smf(0, 480, [[...conductor, ...melody.slice(1)].sort((a, b) => a[0] - b[0])])
    : smf(1, 480, [conductor, melody]);
}

// The take with a track "Taps" at `ticks`, as a sequencer would hold it:
// a short note of key 37 on channel 10 for each tap.
export function takeWithTaps(ticks) {
  const taps = [[0, 0xff, 0x03, 4, ...Buffer.from('Taps')]];
  ticks.forEach((tick, i) => taps.push([tick, 0x99, 37, 100], [Math.min(tick + 60, ticks[i + 1] ?? Infinity), 0x89, 37, 0]));
  return smf(1, 480, [...takeTracks(), taps]);
}

// The native program on a copy of `file` (a path or bytes) in `dir` with the
// page's arguments (options, then "--" and pieces): its status, console
// bytes and output, or null when it wrote none.
export function runNativeArguments(dir, file, args) {
  const input = join(dir, 'input.mid');
  const output = join(dir, 'input_.mid');
  if (typeof file === 'string') copyFileSync(file, input);
  else writeFileSync(input, file);
  rmSync(output, { force: true });
  const end = args.indexOf('--');
  const options = end < 0 ? args : args.slice(0, end);
  const pieces = end < 0 ? [] : args.slice(end + 1);
  const done = spawnSync(nativeExe, [...options, '--', input, ...pieces], { encoding: 'buffer' });
  return { status: done.status, console: done.stderr, output: existsSync(output) ? readFileSync(output) : null };
}
