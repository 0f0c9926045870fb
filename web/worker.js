// The page's worker: holds the module and the chosen file in the module's
// memory, and runs the program on it whenever the page asks, so a large file
// never freezes the page. Follows the module's script, run.js and picture.js
// in one text.

let modulePromise = null;
let input = null;

// `stage` is the key of its text in texts.js, which the page shows.
function progress(stage, fraction) {
  self.postMessage({ type: 'progress', stage, fraction });
}

// The notes of both views drawn for both time axes at the page's width.
// The notes themselves stay here: the page needs only their pictures.
function drawPictures(result, width) {
  const views = [result.loaded, result.stretched].filter((view) => view);
  for (const view of views) keyRange(view);
  result.pictures = {};
  for (const axis of ['bars', 'seconds']) {
    const extent = extentOf(views, axis);
    result.pictures[axis] = { extent, notes: views.map((view) => rasterNotes(view, axis, extent, width, layout.roll)) };
  }
  for (const view of views) {
    view.noteCount = view.notes.key.length;
    delete view.notes;
  }
}

function transferablesOf(result) {
  const list = [result.console.buffer];
  if (result.output) list.push(result.output.buffer);
  for (const view of [result.loaded, result.stretched]) {
    if (view) list.push(view.bars.tick.buffer, view.bars.number.buffer);
  }
  if (result.pictures) {
    for (const picture of Object.values(result.pictures)) list.push(...picture.notes.map((notes) => notes.buffer));
  }
  return list;
}

async function onFile(message) {
  progress('progress.starting', 0.1);
  modulePromise ??= createQuillbeat();
  const module = await modulePromise;
  progress('progress.copying', 0.3);
  quillbeatReleaseInput(module, input);
  input = null;
  input = quillbeatPlaceInput(module, new Uint8Array(message.buffer));
  self.postMessage({ type: 'file', ok: input !== null });
}

// A run on one parameter text (`parameterText`), as the program has always
// been run, or on the command line's arguments less the file (`args`). The
// song as loaded tells the page its tracks, and with `tapTrack` the ticks of
// that track's taps, before and after; a `survey` is a run for the tracks
// alone.
async function onRun(message) {
  const module = await modulePromise;
  if (!input) return;
  progress(message.survey ? 'progress.reading' : 'progress.stretching', 0.5);
  let result;
  try {
    result = message.args ? quillbeatRunArguments(module, input, message.args, true)
      : quillbeatRun(module, input, message.parameterText, true);
  } catch (error) {
    // Running out of memory while the results are copied out of the module.
    module._qbRelease();
    self.postMessage({ type: 'result', id: message.id, outOfMemory: true, error: String(error) });
    return;
  }
  result.shown = message.shown;
  result.survey = !!message.survey;
  // The start measures the red lines mark: of the parameter text, or of each piece.
  result.starts = (message.pieces ?? (message.args ? [] : [message.parameterText]))
    .map((piece) => quillbeatParameters(module, piece).startMeasure);
  if (result.loaded) {
    result.tracks = surveyTracks(result.loaded);
    // The taps after are the tap track's own notes, unless it left the output.
    if (message.tapTrack !== undefined) {
      result.taps = tapTicks(result.loaded, message.tapTrack);
      result.tapsAfter = result.stretched && !message.args.includes('--drop-beats')
        ? tapTicks(result.stretched, message.tapTrack) : [];
    }
  }
  if (result.survey) {
    self.postMessage({ type: 'result', id: message.id, survey: true, tracks: result.tracks,
      ...(result.tracks ? {} : result) });
    return;
  }
  progress('progress.drawing', 0.8);
  if (result.loaded) drawPictures(result, message.width);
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
