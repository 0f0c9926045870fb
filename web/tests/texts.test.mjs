// The page's one table of texts: every text in both languages with the same
// values to put in, every key the page names is in the table, and the
// language the page starts in follows the browser's list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { root } from './support.mjs';

const require = createRequire(import.meta.url);
const texts = require(join(root, 'web/texts.js'));
const source = (name) => readFileSync(join(root, 'web', name), 'utf8');
const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every text is in both languages, with the same values put in', () => {
  assert.deepEqual(texts.quillbeatLanguages, ['en', 'ja']);
  for (const [key, entry] of Object.entries(texts.quillbeatTexts)) {
    assert.deepEqual(Object.keys(entry).sort(), ['en', 'ja'], key);
    for (const language of texts.quillbeatLanguages)
      assert.ok(typeof entry[language] === 'string' && entry[language].trim() !== '', `${key} ${language}`);
    assert.deepEqual(placeholders(entry.ja), placeholders(entry.en), key);
  }
  assert.equal(texts.quillbeatText('ja', 'outcome.file', { name: 'a_.mid', bytes: '1,024' }), 'a_.mid（1,024 バイト）');
  assert.throws(() => texts.quillbeatText('en', 'no.such.text'));
});

test('every key the page and its worker name is in the table', () => {
  const html = source('index.html');
  const named = [...html.matchAll(/data-text(?:-aria-label)?="([^"]+)"/g)].map((m) => m[1]);
  // In the scripts a key is a quoted word.word; the one other such string is
  // the name under which the chosen language is stored.
  for (const name of ['page.js', 'worker.js']) {
    for (const [, key] of source(name).matchAll(/'([a-z]+(?:\.[A-Za-z]+)+)'/g))
      if (key !== 'quillbeat.language') named.push(key);
  }
  assert.ok(named.length > 60);
  for (const key of named) assert.ok(key in texts.quillbeatTexts, `no text ${key}`);
  // No words in the page's HTML but the name.
  const words = html.replace(/<[^>]*>/g, ' ').replace(/Quillbeat|[\d/]+/g, ' ').trim();
  assert.equal(words, '');
});

test('the page starts in the first language of the browser\'s list that it speaks', () => {
  for (const [languages, expected] of [
    [['ja-JP', 'en-US'], 'ja'],
    [['ja'], 'ja'],
    [['en-GB', 'ja'], 'en'],
    [['fr-FR', 'de', 'JA-jp'], 'ja'],
    [['zh-CN', 'ko'], 'en'],
    [[], 'en'],
    [undefined, 'en'],
  ]) assert.equal(texts.quillbeatPreferredLanguage(languages), expected, `${languages}`);
});
