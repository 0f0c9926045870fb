// The page's worker: holds the module and the chosen file in the module's
// memory, and runs the program on it whenever the page asks, so a large file
// never freezes the page. Follows run.js and the module's script in one text.

let modulePromise = null;
let input = null;

function progress(stage, fraction) {
  self.postMessage({ type: 'progress', stage, fraction });
}

function transferablesOf(result) {
  const list = [result.console.buffer];
  if (result.output) list.push(result.output.buffer);
  for (const view of [result.loaded, result.stretched]) {
    if (!view) continue;
    for (const array of Object.values(view.notes)) list.push(array.buffer);
    list.push(view.bars.tick.buffer, view.bars.number.buffer);
  }
  return list;
}

async function onFile(message) {
  progress('Starting the program', 0.1);
  modulePromise ??= createQuillbeat();
  const module = await modulePromise;
  progress('Copying the file into the program', 0.3);
  quillbeatReleaseInput(module, input);
  input = null;
  input = quillbeatPlaceInput(module, new Uint8Array(message.buffer));
  self.postMessage({ type: 'file', ok: input !== null });
}

async function onRun(message) {
  const module = await modulePromise;
  if (!input) return;
  progress('Stretching', 0.5);
  let result;
  try {
    result = quillbeatRun(module, input, message.parameterText, true);
  } catch (error) {
    // Running out of memory while the results are copied out of the module.
    module._qbRelease();
    self.postMessage({ type: 'result', id: message.id, outOfMemory: true, error: String(error) });
    return;
  }
  result.parameters = quillbeatParameters(module, message.parameterText);
  progress('Drawing', 0.9);
  self.postMessage({ type: 'result', id: message.id, ...result }, transferablesOf(result));
}

// One message at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const message = event.data;
  const handle = message.type === 'file' ? onFile : onRun;
  queue = queue.then(() => handle(message)).catch((error) => {
    // The module stopped (it cannot go on after an abort): the page starts a new worker.
    self.postMessage({ type: 'failed', error: String(error) });
  });
};
