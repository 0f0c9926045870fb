// The page's worker: holds the module and the chosen file in the module's
// memory, and runs the program on it whenever the page asks, so a large file
// never freezes the page. Follows the module's script, run.js and picture.js
// in one text.

let modulePromise = null;
let input = null;
// The views of the last run shown, their notes kept for playing.
let lastViews = [null, null];

// `stage` is the key of its text in texts.js, which the page shows.
function progress(stage, fraction) {
  self.postMessage({ type: 'progress', stage, fraction });
}

// The notes of both views drawn for both time axes at the page's width.
// The notes stay here, for playing: the page needs only their pictures.
function drawPictures(result, width) {
  const views = [result.loaded, result.stretched].filter((view) => view);
  for (const view of views) keyRange(view);
  result.pictures = {};
  for (const axis of ['bars', 'seconds']) {
    const extent = extentOf(views, axis);
    result.pictures[axis] = { extent, notes: views.map((view) => rasterNotes(view, axis, extent, width, layout.roll)) };
  }
  lastViews = [result.loaded, result.stretched];
  // How much later the output's first note sounds than the input's: none
  // where the run keeps every note's time.
  if (result.loaded && result.stretched) {
    const first = (view) => {
      let lowest = Infinity;
      for (const tick of view.notes.start) if (tick < lowest) lowest = tick;
      return lowest === Infinity ? 0 : secondsAt(view, lowest);
    };
    result.shift = first(result.stretched) - first(result.loaded);
  }
  result.loaded = result.loaded && withoutNotes(result.loaded);
  result.stretched = result.stretched && withoutNotes(result.stretched);
}

// What the page gets of a view: everything but the notes, and their count.
function withoutNotes(view) {
  const { notes, ...rest } = view;
  return { ...rest, noteCount: notes.key.length };
}

function transferablesOf(result) {
  const list = [result.console.buffer];
  if (result.output) list.push(result.output.buffer);
  if (result.take) list.push(result.take.buffer);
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
  lastViews = [null, null];
  input = quillbeatPlaceInput(module, new Uint8Array(message.buffer));
  // Whether this build finds beats from the notes: it then writes them.
  self.postMessage({ type: 'file', ok: input !== null, findsBeats: quillbeatKnowsOption(module, '--write-beats') });
}

// The beats the run wrote into its output as the last track, "Beats", in
// output ticks, with their seconds (which the input's notes keep).
function writtenBeats(view) {
  const last = view ? view.trackCount - 1 : -1;
  if (last < 1 || new TextDecoder().decode(view.trackNames[last]) !== 'Beats') return null;
  const ticks = tapTicks(view, last);
  return { ticks, seconds: Float64Array.from(ticks, (tick) => secondsAt(view, tick)) };
}

// A run on one parameter text (`parameterText`), as the program has always
// been run, or on the command line's arguments less the file (`args`). The
// song as loaded tells the page its tracks, and with `tapTrack` the ticks of
// that track's taps, before and after; a `survey` is a run for the tracks
// alone. With `taps` (input ticks) the run is on the take with a track of
// those taps appended, whose bytes come back as `take`. With `findBeats`
// the beats the program found are read from a run that writes them
// (--write-beats), and come back as `found`.
async function onRun(message) {
  const module = await modulePromise;
  if (!input) return;
  progress(message.survey ? 'progress.reading' : 'progress.stretching', 0.5);
  let result, take = null, runInput = input, found = null;
  try {
    if (message.taps) {
      take = quillbeatAddTaps(module, input, message.taps);
      if (!take) {
        self.postMessage({ type: 'result', id: message.id, tapsRefused: true, console: new Uint8Array(),
          output: null, status: -1 });
        return;
      }
      runInput = quillbeatPlaceInput(module, take);
    }
    try {
      if (message.findBeats) {
        const written = quillbeatRunArguments(module, runInput, [...message.args, '--write-beats'], true);
        found = written.stretched ? writtenBeats(written.stretched) : null;
        result = message.keepBeats ? written : quillbeatRunArguments(module, runInput, message.args, true);
      } else {
        result = message.args ? quillbeatRunArguments(module, runInput, message.args, true)
          : quillbeatRun(module, runInput, message.parameterText, true);
      }
    } finally {
      if (runInput !== input) quillbeatReleaseInput(module, runInput);
    }
  } catch (error) {
    // Running out of memory while the results are copied out of the module.
    module._qbRelease();
    self.postMessage({ type: 'result', id: message.id, outOfMemory: true, error: String(error) });
    return;
  }
  result.shown = message.shown;
  result.survey = !!message.survey;
  if (take) result.take = take;
  if (found) result.found = found;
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
  if (message.preview) {
    result.stretched = null;
    result.output = null;
    result.preview = true;
  }
  progress('progress.drawing', 0.8);
  if (result.loaded) drawPictures(result, message.width);
  self.postMessage({ type: 'result', id: message.id, ...result }, transferablesOf(result));
}

// The notes of a view of the last run (0 before, 1 after) to be played.
function onScore(message) {
  const view = lastViews[message.which];
  const score = view ? scoreOf(view) : null;
  self.postMessage({ type: 'score', id: message.id, which: message.which, score },
    score ? [score.start.buffer, score.end.buffer, score.key.buffer, score.velocity.buffer, score.channel.buffer] : []);
}

// One message at a time, in the order they came.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const message = event.data;
  const handle = message.type === 'file' ? onFile : message.type === 'score' ? onScore : onRun;
  queue = queue.then(() => handle(message)).catch((error) => {
    // The module stopped (it cannot go on after an abort): the page starts a new worker.
    self.postMessage({ type: 'failed', error: String(error) });
  });
};
