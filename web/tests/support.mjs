// What the tests of the page share: the module, the native program, the files.
import { createRequire } from 'node:module';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const run = require(join(root, 'web/run.js'));

// Built by `web/build.sh` (build-web) and by the native build (build-ci);
// other builds are named in QUILLBEAT_WEB_BUILD and QUILLBEAT_EXE.
export const webBuild = resolve(root, process.env.QUILLBEAT_WEB_BUILD ?? 'build-web');
export const nativeExe = resolve(root, process.env.QUILLBEAT_EXE ?? 'build-ci/Quillbeat');

export async function loadModule() {
  const createQuillbeat = require(join(webBuild, 'web/quillbeat.js'));
  return createQuillbeat();
}

// Every file of the shared corpus (when it is there) and every MIDI file of tests/data.
export function corpusFiles() {
  const files = [];
  const shared = resolve(root, '../shared/corpus');
  if (existsSync(shared))
    for (const name of readdirSync(shared).sort())
      if (statSync(join(shared, name)).isFile()) files.push(join(shared, name));
  const data = join(root, 'tests/data');
  for (const name of readdirSync(data).sort())
    if (/\.(mid|midi|kar)$/i.test(name)) files.push(join(data, name));
  return files;
}
