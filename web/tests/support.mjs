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
