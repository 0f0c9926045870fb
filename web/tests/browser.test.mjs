// The page in a real browser: Debian's chromium, driven by puppeteer-core,
// the page served from 127.0.0.1 and opened from the file system, in a
// browser that prefers English and in one that prefers Japanese. Files are
// chosen, parameters typed and clicked, and the downloaded bytes compared
// with what the native program writes for the same parameter text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';
import {
  dataFile, generatedTake, nativeExe, root, runNativeArguments, smf, takeNoteTicks, takeWithTaps, takeWithoutTaps,
  webBuild,
} from './support.mjs';

const pageDir = join(webBuild, 'page');
const scratch = mkdtempSync(join(tmpdir(), 'quillbeat-browser-'));
const downloads = join(scratch, 'downloads');
let server, origin, english, japanese;
let page;    // the page of the browser a test opened last

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

before(async () => {
  server = createServer((request, response) => {
    const name = new URL(request.url, 'http://127.0.0.1').pathname.replace(/^\/$/, '/index.html');
    const file = join(pageDir, name);
    if (!file.startsWith(pageDir) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  origin = `http://127.0.0.1:${server.address().port}`;
  english = await launch('en-US');
  japanese = await launch('ja');
});

// A browser whose languages (navigator.languages) are just `language`.
async function launch(language) {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: join(scratch, `profile-${language}`),
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      `--lang=${language}`, `--accept-lang=${language}`],
  });
  const tab = await browser.newPage();
  await tab.setViewport({ width: 1200, height: 1400 });
  return { browser, page: tab };
}

after(async () => {
  await english?.browser.close();
  await japanese?.browser.close();
  server?.close();
  rmSync(scratch, { recursive: true, force: true });
});

async function open(url, browser = english) {
  page = browser.page;
  await page.goto(url);
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
}

// Waits for the run after `action` to finish.
async function afterRun(action) {
  const runs = await page.evaluate(() => Number(document.body.dataset.runs));
  await action();
  await page.waitForFunction((n) => Number(document.body.dataset.runs) > n && document.body.dataset.state === 'done',
    { timeout: 60000 }, runs);
}

async function typeInto(id, text) {
  await page.click(`#${id}`, { clickCount: 3 });
  await page.keyboard.press('Backspace');
  if (text) await page.type(`#${id}`, text);
}

async function choose(file) {
  const input = await page.$('#file');
  await afterRun(() => input.uploadFile(file));
}

// Types both parameters and waits for the result of that parameter text:
// typing may start runs for the texts on the way.
async function setParameters(startMeasure, ratio) {
  await typeInto('start-measure', startMeasure);
  await typeInto('ratio', ratio);
  const text = startMeasure ? `${startMeasure}:${ratio}` : ratio;
  await page.waitForFunction((shown) => document.body.dataset.state === 'done' && document.body.dataset.shown === shown,
    { timeout: 60000 }, text);
}

// Waits for the result of the run the page shows as `shown`: a parameter
// text, the pieces of several ratios or the options of a run on a tap track.
async function shownRun(shown) {
  await page.waitForFunction((text) => document.body.dataset.state === 'done' && document.body.dataset.shown === text,
    { timeout: 60000 }, shown);
}

// Every text the page shows or names, but the program's messages, the file's
// name and the parameter text, which are shown as they are, the language
// switch's own names, and the list of tracks, which holds the file's names
// of its tracks (a test of its own reads it).
const pageWords = () => page.evaluate(() => {
  const shownAsIs = '#console, #file-name, #parameter-text, #download, #language-switch, #tap-track, script';
  const words = [document.title];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    if (!walker.currentNode.parentElement.closest(shownAsIs)) words.push(walker.currentNode.textContent);
  }
  for (const element of document.querySelectorAll('[aria-label]')) words.push(element.getAttribute('aria-label'));
  return words.join(' ');
});

// The page's words without the names Japanese keeps in Latin letters: of
// the program, of the format and its parts, of files and of keys.
const withoutNames = (words) => words.replace(/Quillbeat|MIDI|MThd|SMPTE|Web Audio|Alt|Delete|Insert|[\w-]*\.mid\b/g, '');

const outcome = () => page.$eval('#outcome', (e) => ({ kind: e.className, text: e.textContent }));
const messages = () => page.$eval('#console', (e) => e.textContent);

// Downloads what the link `id` offers. The link is clicked in the page, not
// at a point of the screen: a picture or a text laid out again after a run
// cannot take the click.
async function download(id = 'download') {
  rmSync(downloads, { recursive: true, force: true });
  const { name, href } = await page.$eval(`#${id}`, (e) => ({ name: e.download, href: e.href }));
  assert.ok(href, `#${id} offers nothing`);
  await page.$eval(`#${id}`, (e) => e.click());
  const file = join(downloads, name);
  const partial = () => existsSync(downloads) && readdirSync(downloads).some((n) => n.endsWith('.crdownload'));
  for (let i = 0; i < 600 && (!existsSync(file) || partial()); ++i) await new Promise((done) => setTimeout(done, 50));
  assert.ok(existsSync(file), `${name} was not downloaded`);
  return { name, bytes: readFileSync(file) };
}

function native(file, parameterText) {
  const input = join(scratch, 'native.mid');
  const output = join(scratch, 'native_.mid');
  copyFileSync(file, input);
  rmSync(output, { force: true });
  const done = spawnSync(nativeExe, [input, parameterText]);
  return { status: done.status, output: existsSync(output) ? readFileSync(output) : null };
}

test('typed parameters: the download holds the native program\'s bytes', async () => {
  await open(`${origin}/`);
  for (const [name, startMeasure, ratio] of [
    ['freedink__104.mid', '3', '1.5'],
    ['gh-seq66__click_7_8.midi', '2', '0.75'],
    ['pyo__mapleleafrag.mid', '', '2'],
  ]) {
    const file = dataFile(name);
    await choose(file);
    await setParameters(startMeasure, ratio);
    const expected = native(file, startMeasure ? `${startMeasure}:${ratio}` : ratio);
    assert.equal(expected.status, 0, name);
    assert.equal((await outcome()).kind, 'written', name);
    const got = await download();
    assert.equal(got.name, name.replace(/\.(\w+)$/, '_.$1'));
    assert.ok(got.bytes.equals(expected.output), `${name}: downloaded bytes`);
    assert.match(await messages(), /^; Quillbeat v2\.0\n[^]*done\.$/);
  }
});

test('a bar clicked in the picture becomes the start measure', async () => {
  await open(`${origin}/`);
  const file = dataFile('freedink__104.mid');
  await choose(file);
  await setParameters('1', '2');
  // The middle of bar 5 in the picture before.
  const x = await page.evaluate(() => {
    const view = state.result.loaded;
    const { extent } = state.result.pictures.bars;
    return position(view, tickAtBars(view, 4.5), 'bars') / extent.end * document.getElementById('before').clientWidth;
  });
  await page.$eval('#before', (e) => e.scrollIntoView());
  const box = await (await page.$('#before')).boundingBox();
  await afterRun(() => page.mouse.click(box.x + x, box.y + 100));
  assert.equal(await page.$eval('#start-measure', (e) => e.value), '5');
  const got = await download();
  assert.ok(got.bytes.equals(native(file, '5:2').output));

  // A preset, and the ratio from two tempos.
  await afterRun(() => page.click('[data-ratio="0.5"]'));
  assert.ok((await download()).bytes.equals(native(file, '5:0.5').output));
  await afterRun(() => page.click('#from-tempos'));
  assert.equal(await page.$eval('#ratio', (e) => e.value), '0.8333333');
  assert.ok((await download()).bytes.equals(native(file, '5:0.8333333').output));

  // In seconds the two pictures have the same length.
  await page.click('input[name=axis][value=seconds]');
  const lengths = await page.evaluate(() => [state.result.loaded.lengthSeconds, state.result.stretched.lengthSeconds]);
  assert.ok(Math.abs(lengths[0] - lengths[1]) < 0.01, `${lengths}`);
  await page.screenshot({ path: join(webBuild, 'page-screenshot.png'), fullPage: true });
});

test('a damaged file, a refused ratio and a file that is no MIDI file say what happened', async () => {
  await open(`${origin}/`);
  const damaged = dataFile('gh-jazz__test-corrupt-file-missing-byte.mid');
  await choose(damaged);
  await setParameters('', '2');
  assert.equal((await outcome()).kind, 'salvaged');
  assert.equal(native(damaged, '2').status, 255);
  assert.ok((await download()).bytes.equals(native(damaged, '2').output));

  await setParameters('', '-2');
  assert.deepEqual(await outcome(), {
    kind: 'refused', text: 'Refused: the ratio must be a number above 0. Nothing was written.' });
  assert.equal(await page.$eval('#download', (e) => e.hidden), true);
  assert.match(await messages(), /倍率が正しくないよ/);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.doesNotMatch(await pageWords(), /[\u3000-\u30ff\u4e00-\u9fff\uff00-\uffef]/);

  const text = join(scratch, 'notes.txt');
  writeFileSync(text, 'These are not MIDI bytes.\n');
  await setParameters('', '2');
  await choose(text);
  const said = await outcome();
  assert.equal(said.kind, 'refused');
  assert.match(said.text, /this is not a MIDI file/);
  assert.match(await messages(), /これ midiファイルじゃないよ/);
});

test('the page works when opened from the file system', async () => {
  await open(pathToFileURL(join(pageDir, 'index.html')).href);
  const file = dataFile('freedink__1003.mid');
  await choose(file);
  await setParameters('2', '2');
  assert.equal((await outcome()).kind, 'written');
  assert.ok((await download()).bytes.equals(native(file, '2:2').output));
});

test('in a browser that prefers Japanese the page is in Japanese, outcomes and summary included', async () => {
  await open(`${origin}/`, japanese);
  assert.deepEqual(await page.evaluate(() => [navigator.languages[0], document.documentElement.lang]), ['ja', 'ja']);
  assert.equal(await page.$eval('label[for=ratio]', (e) => e.textContent), '倍率');
  const file = dataFile('freedink__104.mid');
  await choose(file);
  await setParameters('3', '1.5');
  const expected = native(file, '3:1.5');
  assert.deepEqual(await outcome(), {
    kind: 'written', text: `書き出しました：freedink__104_.mid（${expected.output.length.toLocaleString('ja')} バイト）` });
  assert.equal(await page.$eval('#download', (e) => e.textContent), 'freedink__104_.mid をダウンロード');
  assert.ok((await download()).bytes.equals(expected.output));
  assert.match(await messages(), /^; Quillbeat v2\.0\n[^]*done\.$/);

  await setParameters('', '-2');
  assert.deepEqual(await outcome(), {
    kind: 'refused', text: '受け付けませんでした：倍率は0より大きい数にしてください。何も書き出していません。' });

  // The README's picture in Japanese: from measure 5, played at 100 into a 120 grid, in seconds.
  await setParameters('5', '1');
  await afterRun(() => page.click('#from-tempos'));
  assert.ok((await download()).bytes.equals(native(file, '5:0.8333333').output));
  await page.click('input[name=axis][value=seconds]');
  assert.match(await page.$eval('#summary', (e) => e.textContent), /四分音符あたり 480 ティック[^]*1 小節目：テンポ /);
  assert.doesNotMatch(withoutNames(await pageWords()), /[A-Za-z]/);
  await page.screenshot({ path: join(webBuild, 'page-screenshot-ja.png'), fullPage: true });
});

test('the language switch changes every text at once and the page remembers it', async () => {
  await open(`${origin}/`);
  const file = dataFile('freedink__1003.mid');
  await choose(file);
  await setParameters('', '-2');
  await page.click('[data-language=ja]');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
  assert.equal((await outcome()).text, '受け付けませんでした：倍率は0より大きい数にしてください。何も書き出していません。');
  assert.doesNotMatch(withoutNames(await pageWords()), /[A-Za-z]/);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  assert.equal(await page.$eval('label[for=start-measure]', (e) => e.textContent), '開始小節');
  assert.equal(await page.$eval('[data-language=ja]', (e) => e.getAttribute('aria-pressed')), 'true');
  await page.click('[data-language=en]');
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.state === 'ready');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await page.$eval('label[for=start-measure]', (e) => e.textContent), 'Start measure');
});

// A format 0 song of `bars` bars of 4/4, one note in each, its tempo
// changing every 100 bars so that bars differ in width in seconds.
function songOfBars(bars) {
  const vlq = (n) => {
    const bytes = [n & 0x7f];
    while ((n >>>= 7)) bytes.unshift((n & 0x7f) | 0x80);
    return bytes;
  };
  const events = [0, 0xff, 0x58, 4, 4, 2, 24, 8];
  let delta = 0;
  for (let bar = 0; bar < bars; ++bar) {
    if (bar % 100 === 0) {
      const tempo = bar % 200 === 0 ? 500000 : 1500000;
      events.push(...vlq(delta), 0xff, 0x51, 3, tempo >> 16, (tempo >> 8) & 0xff, tempo & 0xff);
      delta = 0;
    }
    const key = 60 + (bar % 12);
    events.push(...vlq(delta), 0x90, key, 80, ...vlq(960), 0x80, key, 0);
    delta = 960;
  }
  events.push(...vlq(delta), 0xff, 0x2f, 0);
  const size = events.length;
  return Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xe0, 0x4d, 0x54, 0x72, 0x6b,
    size >>> 24, (size >>> 16) & 0xff, (size >>> 8) & 0xff, size & 0xff, ...events]);
}

test('bar numbers of three and four digits never overlap, at any width and on both axes', async () => {
  await open(`${origin}/`);
  const song = join(scratch, 'long.mid');
  writeFileSync(song, songOfBars(700));
  await choose(song);
  // Bar lines, the closing one included; from bar 300 on twice as many bars.
  await setParameters('300', '2');
  assert.deepEqual(await page.evaluate(() => [state.result.loaded, state.result.stretched].map((v) => v.bars.tick.length)),
    [701, 1102]);
  for (const width of [1200, 700, 420]) {
    await page.setViewport({ width, height: 1400 });
    for (const axis of ['bars', 'seconds']) {
      await page.click(`input[name=axis][value=${axis}]`);
      await page.evaluate(() => drawPictures());
      for (const id of ['before', 'after']) {
        const { labels, canvasWidth } = await page.$eval(`#${id}`, (e) => ({ labels: e.barLabels, canvasWidth: e.width }));
        const what = `${id}, ${axis}, ${width} pixels`;
        assert.ok(labels.length >= 4, `${what}: ${labels.length} labels`);
        assert.ok(labels.some((label) => label.text.length >= 3), what);
        assert.ok(labels[0].left >= 0 && labels.at(-1).right <= canvasWidth, what);
        for (let i = 1; i < labels.length; ++i) {
          assert.ok(labels[i].left >= labels[i - 1].right + 2,
            `${what}: ${labels[i - 1].text} and ${labels[i].text} overlap`);
        }
      }
    }
  }
  await page.setViewport({ width: 1200, height: 1400 });
});

// The native program's output for the page's arguments on `file`.
const nativeOutput = (file, args) => runNativeArguments(scratch, file, args).output;

// How far the taps drawn in the picture after stand off the nearest beat
// of `beatTicks`, in ticks: the tap track's notes after the run.
const tapsOffTheBeat = (beatTicks) => page.$eval('#after', (canvas, beat) =>
  Array.from(canvas.tapTicks, (tick) => Math.abs(tick - Math.round(tick / beat) * beat)), beatTicks);

test('beats from a tap track: the track that looks like taps is chosen, and each download holds the native bytes',
  async () => {
    await open(`${origin}/`);
    await page.click('input[name=mode][value=beats]');
    assert.equal(await page.$eval('#start-measure', (e) => e.offsetParent), null);
    const take = join(root, 'examples/take.mid');
    await choose(take);
    assert.equal(await page.$eval('#tap-track', (e) => e.value), '3');
    assert.deepEqual(await page.$$eval('#tap-track option', (options) => options.map((o) => o.textContent)), [
      '0: Example score, 0 notes', '1: Melody, 26 notes', '2: Bass, 16 notes', '3: Taps, 33 notes, looks like taps',
      'find the beats from the notes', 'your taps (0)']);
    const expected = nativeOutput(take, ['--beats=3']);
    const said = await outcome();
    assert.equal(said.kind, 'written');
    assert.ok(said.text.startsWith(`Written: take_.mid, ${expected.length} bytes.\n`), said.text);
    assert.match(said.text, /\n33 taps set on 33 beats \(0 double taps merged, 0 missed beats filled in\)\.$/);
    assert.ok((await download()).bytes.equals(expected));
    assert.equal(await page.$eval('#parameter-text', (e) => e.textContent), 'Quillbeat --beats=3 take.mid');
    assert.deepEqual(await page.$$eval('canvas', (canvases) => canvases.map((c) => c.tapTicks.length)), [33, 33]);
    // Each tap stands on its beat, or as far off it as the run moved it onto
    // the note played with it: at most 9 ms, under 8 ticks at about 100 bpm.
    const offQuarters = await tapsOffTheBeat(480);
    assert.equal(offQuarters.length, 33);
    assert.ok(offQuarters.every((ticks) => ticks <= 8), `${offQuarters}`);

    // An eighth note a beat from measure 2, then without the tap track.
    await afterRun(() => page.select('#beat-unit', '8'));
    await typeInto('first-measure', '2');
    await shownRun('--beats=3 --beat=8 --first=2');
    assert.ok((await download()).bytes.equals(nativeOutput(take, ['--beats=3', '--beat=8', '--first=2'])));
    const offEighths = await tapsOffTheBeat(240);
    assert.ok(offEighths.every((ticks, i) => ticks <= offQuarters[i] / 2 + 1), `${offEighths}`);
    await afterRun(() => page.click('#drop-beats'));
    const dropped = nativeOutput(take, ['--beats=3', '--beat=8', '--first=2', '--drop-beats']);
    assert.ok((await download()).bytes.equals(dropped));
    assert.equal(await page.evaluate(() => state.result.stretched.trackCount), 3);
    assert.deepEqual(await page.$$eval('canvas', (canvases) => canvases.map((c) => c.tapTicks.length)), [33, 0]);
    assert.match(await page.$eval('#axis-hint', (e) => e.textContent), /the tap track left the output/);

    // A take with a double tap, a gap of two beats over a rest (its notes
    // and bars show no missed tap) and notes before the first tap: its
    // tracks are read anew, and the outcome says what the run did.
    await afterRun(() => page.click('#drop-beats'));
    await afterRun(() => page.select('#beat-unit', '4'));
    await typeInto('first-measure', '1');
    await shownRun('--beats=3');
    const generated = join(scratch, 'generated.mid');
    writeFileSync(generated, generatedTake());
    await choose(generated);
    assert.equal(await page.$eval('#tap-track', (e) => e.value), '2');
    assert.deepEqual(await outcome(), { kind: 'written',
      text: `Written: generated_.mid, ${nativeOutput(generated, ['--beats=2']).length} bytes.\n` +
        'The first tap went to the start of measure 2, so that no note comes before the start of the song.\n' +
        '2 taps moved onto the notes played with them (at most 65 ms).\n' +
        'Bar 3, beat 3: taps too close together merged as a double tap.\n' +
        'Bar 3, beat 4: a long gap kept as one beat, since the bar lines then fall on the strong beats.\n' +
        '18 taps set on 17 beats (1 double taps merged, 0 missed beats filled in).' });
    assert.ok((await download()).bytes.equals(nativeOutput(generated, ['--beats=2'])));
    const off = await tapsOffTheBeat(100);
    assert.equal(off.length, 18);
    // Every tap on a beat from measure 2 on, but the second of the double
    // tap and those moved onto a note (at most 65 ms, 10 ticks here).
    assert.ok(off[7] > 0 && off.every((ticks) => ticks <= 10), `${off}`);
    assert.equal(await page.$eval('#after', (canvas) => canvas.tapTicks[0]), 400);

    // Refusals in the page's words.
    await afterRun(() => page.select('#tap-track', '0'));
    assert.deepEqual(await outcome(), {
      kind: 'refused', text: 'Refused: the tap track has fewer than two taps (note-ons). Nothing was written.' });
    assert.equal(await page.$eval('#download', (e) => e.hidden), true);
    await afterRun(() => page.select('#tap-track', '2'));
    await typeInto('first-measure', 'x');
    await shownRun('--beats=2 --first=x');
    assert.deepEqual(await outcome(), {
      kind: 'refused', text: 'Refused: the value of --first=x cannot be used. Nothing was written.' });
  });

test('several ratios in the ratio field: the download holds the native bytes, and a refusal names the piece',
  async () => {
    await open(`${origin}/`);
    const file = dataFile('freedink__104.mid');
    await choose(file);
    await typeInto('start-measure', '4');
    await typeInto('ratio', '1:0.8  3:1.25 ');
    await shownRun('1:0.8 3:1.25');
    assert.equal(await page.$eval('#start-measure', (e) => e.disabled), true);
    assert.equal(await page.$eval('#parameter-text', (e) => e.textContent), 'Quillbeat freedink__104.mid 1:0.8 3:1.25');
    assert.equal((await outcome()).kind, 'written');
    assert.ok((await download()).bytes.equals(nativeOutput(file, ['--', '1:0.8', '3:1.25'])));
    assert.deepEqual(await page.evaluate(() => state.result.starts), [1, 3]);

    for (const [pieces, why] of [
      ['3:0.8 2:0.9', 'the start measure of the piece "2:0.9" does not come after the one of the piece before it'],
      ['1:0.8 2:1.5x', 'the piece "2:1.5x" is not wholly numbers as [measure:]ratio, which every piece must be ' +
        'when there are several'],
    ]) {
      await typeInto('ratio', pieces);
      await shownRun(pieces);
      assert.deepEqual(await outcome(), { kind: 'refused', text: `Refused: ${why}. Nothing was written.` });
      assert.equal(runNativeArguments(scratch, file, ['--', ...pieces.split(' ')]).status, 255);
    }

    // One piece again: the parameter text, with the start measure, as before.
    await typeInto('ratio', '2');
    await shownRun('4:2');
    assert.equal(await page.$eval('#start-measure', (e) => e.disabled), false);
    assert.ok((await download()).bytes.equals(native(file, '4:2').output));
  });

test('in Japanese the tap track, the outcome of a run on it and its refusals are in Japanese', async () => {
  await open(`${origin}/`, japanese);
  const take = join(root, 'examples/take.mid');
  await page.click('input[name=mode][value=beats]');
  await choose(take);
  assert.equal(await page.$eval('#tap-track option:checked', (e) => e.textContent), '3：Taps（音符 33 個、タップらしい）');
  const expected = nativeOutput(take, ['--beats=3']);
  const said = await outcome();
  assert.equal(said.kind, 'written');
  assert.ok(said.text.startsWith(`書き出しました：take_.mid（${expected.length} バイト）\n`), said.text);
  assert.match(said.text, /\nタップ 33 個を 33 拍に合わせました（二度打ちとしてまとめたタップ 0、抜けとして補った拍 0）。$/);
  assert.ok((await download()).bytes.equals(expected));
  assert.doesNotMatch(withoutNames(await pageWords()), /[A-Za-z]/);
  await afterRun(() => page.select('#tap-track', '0'));
  assert.deepEqual(await outcome(), { kind: 'refused',
    text: '受け付けませんでした：タップのトラックにタップ（ノートオン）が2つ以上ありません。何も書き出していません。' });
  // Back to a ratio: the mode the page was in before stays as it was.
  await afterRun(() => page.click('input[name=mode][value=ratio]'));
  assert.equal((await outcome()).kind, 'written');
});

// The onsets of the sound the page renders offline (an OfflineAudioContext)
// for the view `which` (0 before, 1 after) of the result shown: the notes,
// or with `clicks` the clicks alone. Each onset is the first sample above
// a small threshold after 50 ms of silence, with the loudest sample of the
// 20 ms from there.
const renderedOnsets = (which, clicks) => page.evaluate(async (which, clicks) => {
  const view = which === 1 ? state.result.stretched : state.result.loaded;
  const score = clicks ? { start: [], end: [], key: [], velocity: [], channel: [] } : await scoreFor(which);
  const buffer = await quillbeatRenderOffline(score, clicks ? clicksOf(view, which) : null, 0, view.lengthSeconds + 0.3);
  const data = buffer.getChannelData(0), rate = buffer.sampleRate;
  const onsets = [];
  let quiet = Infinity;
  for (let i = 0; i < data.length; ++i) {
    if (Math.abs(data[i]) > 0.002) {
      if (quiet > 0.05 * rate) {
        let peak = 0;
        for (let j = i; j < Math.min(i + 0.02 * rate, data.length); ++j) peak = Math.max(peak, Math.abs(data[j]));
        onsets.push({ seconds: i / rate, peak });
      }
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}, which, clicks);

// Each of `got` within `tolerance` seconds of the one of `expected` at its place.
function assertTimes(got, expected, tolerance, what) {
  assert.equal(got.length, expected.length, `${what}: ${got.map((s) => s.toFixed(4))}`);
  got.forEach((seconds, i) => assert.ok(Math.abs(seconds - expected[i]) <= tolerance,
    `${what}: ${seconds.toFixed(4)} s for ${expected[i]} s`));
}

test('the synthesizer sounds every note where the file has it, and the clicks fall on the output\'s beats',
  async () => {
    await open(`${origin}/`);
    // Notes of both kinds at known times: melodic notes at 120 bpm, then
    // at 60 bpm from tick 1920 (2 s), and drums on channel 10.
    const notes = [[480, 60], [720, 64], [1200, 40], [1920, 72], [2400, 55]];
    const melody = notes.flatMap(([tick, key]) => [[tick, 0x90, key, 100], [tick + 96, 0x80, key, 0]]);
    const drums = [[2880, 0x99, 38, 110], [2900, 0x89, 38, 0], [3360, 0x99, 36, 110], [3380, 0x89, 36, 0]];
    const song = join(scratch, 'onsets.mid');
    writeFileSync(song, smf(1, 480, [[[1920, 0xff, 0x51, 3, 0x0f, 0x42, 0x40]], melody, drums]));
    await choose(song);
    await setParameters('', '1');
    const onsets = await renderedOnsets(0, false);
    assertTimes(onsets.map((o) => o.seconds), [0.5, 0.75, 1.25, 2, 3, 4, 5], 0.002, 'notes');

    // The example doubled from measure 2: a bar at 120 bpm, then bars at
    // 240, each beat a quarter of a second, the closing downbeat at 4 s.
    await choose(join(root, 'examples/song.mid'));
    await setParameters('2', '2');
    const clicks = await renderedOnsets(1, true);
    const beats = [0, 0.5, 1, 1.5, 2, 2.25, 2.5, 2.75, 3, 3.25, 3.5, 3.75, 4];
    assertTimes(clicks.map((o) => o.seconds), beats, 0.002, 'clicks');
    const downbeat = (seconds) => [0, 2, 3, 4].includes(seconds);
    const strong = Math.min(...clicks.filter((_, i) => downbeat(beats[i])).map((o) => o.peak));
    const weak = Math.max(...clicks.filter((_, i) => !downbeat(beats[i])).map((o) => o.peak));
    assert.ok(strong > 1.4 * weak, `${strong} ${weak}`);
    // The summary counts the bars the song has: it ends on a bar line.
    assert.deepEqual(await page.$$eval('#summary tr', (rows) => rows.filter((row) => row.cells[0].textContent === 'Bars')
      .map((row) => [row.cells[1].textContent, row.cells[2].textContent])), [['2', '3']]);
    await setParameters('9', '2');
    assert.equal((await outcome()).text, 'Refused: the start measure lies after the end of the song, which has only ' +
      '2 bars. Nothing was written.');
    assert.equal(await page.$eval('#pictures', (e) => e.hidden), false);
  });

test('a ratio typed as a fraction or with a decimal comma is read; a warning looks like one; an empty field waits',
  async () => {
    await open(`${origin}/`);
    const file = dataFile('freedink__104.mid');
    await choose(file);
    await typeInto('start-measure', '3');
    for (const [typed, read] of [['1/1.2', '0.8333333'], ['1,5', '1.5'], ['100/120', '0.8333333']]) {
      await typeInto('ratio', typed);
      await shownRun(`3:${read}`);
      const said = await outcome();
      assert.equal(said.kind, 'written', typed);
      assert.match(said.text, new RegExp(`\n"${typed.replace(/[/.]/g, '\\$&')}" was read as ${read}\\.$`));
      assert.ok((await download()).bytes.equals(native(file, `3:${read}`).output), typed);
    }
    // What the program reads with a warning is written, and says so.
    await typeInto('ratio', '1.5x');
    await shownRun('3:1.5x');
    assert.deepEqual(await outcome(), { kind: 'warned', text: `Written, with a warning: freedink__104_.mid, ` +
      `${native(file, '3:1.5x').output.length.toLocaleString('en')} bytes.\n` +
      'The ratio "1.5x" is not wholly a number, so the run took it as 1.5.' });
    // A fraction that gives no number is refused by the page; an emptied
    // field waits for a ratio; the pictures stay where they are.
    const top = await page.$eval('#before', (e) => e.getBoundingClientRect().top + window.scrollY);
    for (const [typed, said] of [
      ['1/0', { kind: 'refused', text: 'Refused: the page cannot read "1/0" as a number (write a decimal such as ' +
        '0.8333, or a fraction such as 1/1.2). Nothing was written.' }],
      ['', { kind: 'waiting', text: 'Type a ratio to run.' }],
    ]) {
      await typeInto('ratio', typed);
      await page.waitForFunction((text) => document.getElementById('outcome').textContent === text, {}, said.text);
      assert.deepEqual(await outcome(), said);
      assert.equal(await page.$eval('#download', (e) => e.hidden), true);
      assert.equal(await page.$eval('#before', (e) => e.getBoundingClientRect().top + window.scrollY), top);
    }
  });

test('beats found from the notes where no track looks like taps; taps given at known times, nudged and removed, ' +
  'give the command line\'s bytes', async () => {
  await open(`${origin}/`);
  await page.click('input[name=mode][value=beats]');
  const take = join(scratch, 'take.mid');
  writeFileSync(take, takeWithoutTaps());
  await choose(take);
  assert.equal(await page.$eval('#tap-track', (e) => e.value), 'auto');
  assert.equal(await page.$eval('#parameter-text', (e) => e.textContent), 'Quillbeat --beats=auto take.mid');
  const found = await outcome();
  assert.equal(found.kind, 'written');
  const count = Number(/\n(\d+) beats found from the notes/.exec(found.text)[1]);
  assert.equal(await page.evaluate(() => marks().length), count);
  assert.ok((await download()).bytes.equals(nativeOutput(take, ['--beats=auto'])));
  await page.screenshot({ path: join(webBuild, 'page-screenshot-beats.png'), fullPage: true });
  // Each beat found stands on a note of the melody (960 ticks a second).
  const beatsFound = await page.evaluate(() => Array.from(state.result.found.seconds));
  assert.ok(beatsFound.every((seconds) => takeNoteTicks.some((tick) => Math.abs(tick / 960 - seconds) < 0.01)),
    `${beatsFound}`);
  await afterRun(() => page.click('#drop-beats'));
  assert.ok((await download()).bytes.equals(nativeOutput(take, ['--beats=auto', '--write-beats'])));
  await afterRun(() => page.click('#drop-beats'));

  // Taps at known times while the take plays: one a beat near the melody.
  const ticks = [240, 822, 1410, 2010, 2580, 3170, 3760, 4330, 4930, 5520, 6110];
  const tapAll = (seconds, from) => afterRun(() => page.evaluate((list, start) => {
    state.recording = { from: start, replaced: false };
    for (const at of list) recordTap(at);
    stopPlaying();
  }, seconds, from));
  await tapAll(ticks.map((tick) => tick / 960), 0);
  assert.equal(await page.$eval('#tap-track', (e) => e.value), 'taps');
  assert.equal(await page.$eval('#parameter-text', (e) => e.textContent),
    'Quillbeat --beats=2 --drop-beats take-taps.mid');
  const expectRun = async (list, what) => {
    const result = await download();
    assert.equal(result.name, 'take_.mid');
    assert.ok(result.bytes.equals(nativeOutput(takeWithTaps(list), ['--beats=2', '--drop-beats'])), what);
    const take = await download('download-take');
    assert.equal(take.name, 'take-taps.mid');
    assert.ok(nativeOutput(take.bytes, ['--beats=2', '--drop-beats']).equals(result.bytes),
      `${what}: the take with its taps`);
  };
  await expectRun(ticks, 'taps');

  // From the keyboard: the first beat chosen, nudged 10 ms later, then the
  // second removed; each change runs again.
  await page.focus('#before');
  await page.keyboard.press('Home');
  await page.keyboard.press(']');
  assert.equal(await page.evaluate(() => state.selected), 0);
  await page.keyboard.down('Alt');
  await afterRun(() => page.keyboard.press('ArrowRight'));
  await page.keyboard.up('Alt');
  await expectRun([250, ...ticks.slice(1)], 'nudged');
  await page.focus('#before');
  await page.keyboard.press(']');
  await afterRun(() => page.keyboard.press('Delete'));
  await expectRun([250, ...ticks.slice(2)], 'removed');

  // Tapping again from 3 s on replaces the taps from there.
  await tapAll([3.5, 4.1], 3);
  assert.deepEqual(await page.evaluate(() => state.taps.map((s) => Math.round(s * 960))),
    [250, ...ticks.slice(2).filter((tick) => tick < 2880), 3360, 3936]);
  await expectRun([250, ...ticks.slice(2).filter((tick) => tick < 2880), 3360, 3936], 'replaced');
});

test('at 390 pixels nothing runs off the page, the pictures are as sharp as the screen, the file chooser opens ' +
  'from the keyboard, and the page makes no request beyond its own files', async () => {
  for (const browser of [english, japanese]) {
    page = browser.page;
    const requests = [];
    const log = (request) => requests.push(request.url());
    page.on('request', log);
    await page.setViewport({ width: 390, height: 900, deviceScaleFactor: 2 });
    await open(pathToFileURL(join(pageDir, 'index.html')).href, browser);
    // The file chooser opens from the keyboard: Tab reaches its button, and
    // Enter opens the file input's chooser.
    await page.evaluate(() => {
      document.activeElement?.blur();
      document.getElementById('file').click = () => { document.body.dataset.chooser = 'open'; };
    });
    for (let i = 0; i < 10 && await page.evaluate(() => document.activeElement.id) !== 'choose-file'; ++i)
      await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.body.dataset.chooser), 'open');
    await page.setOfflineMode(true);
    await choose(join(root, 'examples/take.mid'));
    for (const mode of ['ratio', 'beats']) {
      if (mode === 'beats') await afterRun(() => page.click('input[name=mode][value=beats]'));
      assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 390, mode);
      const [width, clientWidth] = await page.$eval('#before', (e) => [e.width, e.clientWidth]);
      assert.equal(width, 2 * clientWidth);
    }
    // The take sounds, from the first note on.
    assert.ok((await renderedOnsets(0, false))[0].seconds < 0.1);
    await page.setOfflineMode(false);
    page.off('request', log);
    assert.deepEqual(requests.filter((url) => !/^(file|blob|data):/.test(url)), []);
    await page.click('input[name=mode][value=ratio]');
    await page.setViewport({ width: 1200, height: 1400, deviceScaleFactor: 1 });
  }
});
