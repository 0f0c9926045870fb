// Times the page in Debian's chromium, opened from the file system: the
// first contentful paint, how long the first run takes from choosing a
// file to its result, and the runs after it on the same file, each the
// median over RUNS fresh tabs. Not a test: the README keeps its figures.
//   node web/measure.mjs PAGE_DIR [RUNS]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const pageDir = resolve(process.argv[2] ?? 'build-web/page');
const runs = Number(process.argv[3] ?? 7);
const root = resolve(new URL('..', import.meta.url).pathname);
const profile = mkdtempSync(join(tmpdir(), 'quillbeat-measure-'));
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--lang=en-US'] });
const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
const paints = [], ratioRuns = [], beatRuns = [], againRatio = [], againBeats = [];
try {
  for (let i = 0; i < runs; ++i) {
    // Each in a page of its own: the first paint, then the first run on a
    // file, the worker and its module started by that run.
    for (const [file, beats, list, again] of [['tests/data/freedink__104.mid', false, ratioRuns, againRatio],
      ['examples/take.mid', true, beatRuns, againBeats]]) {
      const page = await browser.newPage();
      await page.setViewport({ width: 1200, height: 1400 });
      await page.goto(pathToFileURL(join(pageDir, 'index.html')).href);
      await page.waitForFunction(() => document.body.dataset.state === 'ready');
      if (!beats) paints.push(await page.evaluate(() =>
        performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
      if (beats) await page.click('input[name=mode][value=beats]');
      const started = await page.evaluate(() => performance.now());
      await (await page.$('#file')).uploadFile(join(root, file));
      await page.waitForFunction(() => Number(document.body.dataset.runs) > 0 && document.body.dataset.state === 'done',
        { timeout: 60000 });
      list.push(await page.evaluate((t) => performance.now() - t, started));
      // Runs on the file already chosen: other ratios, other beats.
      again.push(...await page.evaluate(async (beats) => {
        const times = [];
        for (let i = 0; i < 6; ++i) {
          const t = performance.now();
          const runs = Number(document.body.dataset.runs);
          if (beats) {
            document.getElementById('beat-unit').value = i % 2 ? '4' : '8';
            document.getElementById('beat-unit').dispatchEvent(new Event('change'));
          } else {
            document.querySelector(`[data-ratio="${i % 2 ? '2' : '0.5'}"]`).click();
          }
          while (!(Number(document.body.dataset.runs) > runs && document.body.dataset.state === 'done'))
            await new Promise((done) => setTimeout(done, 2));
          times.push(performance.now() - t);
        }
        return times;
      }, beats));
      await page.close();
    }
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`first contentful paint ${median(paints).toFixed(0)} ms; from the file chosen to the result shown: ` +
  `1:2 on freedink__104.mid ${median(ratioRuns).toFixed(0)} ms, then 1:0.5 and 1:2 ${median(againRatio).toFixed(0)} ms; ` +
  `--beats on examples/take.mid ${median(beatRuns).toFixed(0)} ms, then --beat=8 and 4 ${median(againBeats).toFixed(0)} ms; ` +
  `medians of ${runs}`);
