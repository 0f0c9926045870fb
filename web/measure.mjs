// Times the page in Debian's chromium, opened from the file system: the
// first contentful paint, and how long a run takes from choosing a file to
// its result (the median of several). Not a test: the README keeps its
// figures.   node web/measure.mjs PAGE_DIR [RUNS]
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
const paints = [], ratioRuns = [], beatRuns = [];
try {
  for (let i = 0; i < runs; ++i) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1200, height: 1400 });
    await page.goto(pathToFileURL(join(pageDir, 'index.html')).href);
    await page.waitForFunction(() => document.body.dataset.state === 'ready');
    paints.push(await page.evaluate(() =>
      performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
    for (const [file, beats, list] of [['tests/data/freedink__104.mid', false, ratioRuns],
      ['examples/take.mid', true, beatRuns]]) {
      if (beats) await page.click('input[name=mode][value=beats]');
      const before = await page.evaluate(() => Number(document.body.dataset.runs));
      const started = await page.evaluate(() => performance.now());
      await (await page.$('#file')).uploadFile(join(root, file));
      await page.waitForFunction((n) => Number(document.body.dataset.runs) > n && document.body.dataset.state === 'done',
        { timeout: 60000 }, before);
      list.push(await page.evaluate((t) => performance.now() - t, started));
    }
    await page.close();
  }
} finally {
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`first contentful paint ${median(paints).toFixed(0)} ms; a run of 1:2 on freedink__104.mid ` +
  `${median(ratioRuns).toFixed(0)} ms (file chosen to result shown); --beats on examples/take.mid ` +
  `${median(beatRuns).toFixed(0)} ms; medians of ${runs}`);
