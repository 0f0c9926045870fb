// The page: what the user sees. The program itself runs in a worker (see
// worker.js), on the file's bytes; this script sends it the file and the
// parameter text, and draws what comes back.
'use strict';

const $ = (id) => document.getElementById(id);
const shiftJis = new TextDecoder('shift_jis');

const state = {
  file: null,         // the chosen File
  result: null,       // the last run's result
  axis: 'bars',
  busy: false,        // a run is under way in the worker
  lastRun: 0,         // the number of the run whose result counts
  pending: false,     // the parameters changed during it
  runs: 0,
};

// Plain words for the messages that end a run without a result, and for the
// reader's reasons behind them. The keys are the program's texts as decoded.
const reasons = new Map([
  ["File Header チャンク'MThd'を認識できない、これ midiファイルじゃないよ",
    'this is not a MIDI file (it does not begin with an MThd header)'],
  ['File Header 読み込みでエラー', 'the file is too short to be a MIDI file'],
  ['トラックが1つも読み込めなかったので、何も出力しないよ', 'not a single track could be read'],
  ['倍率が正しくないよ、0より大きい数を指定して下さい', 'the ratio must be a number above 0'],
  ['開始小節が正しくないよ、数を指定して下さい', 'the start measure is too large a number'],
  ['開始小節が大きすぎて、ティックで表せないよ', 'the start measure lies beyond what a MIDI file can count in ticks'],
  ['伸ばした後のティックかテンポが範囲を超えるので、出力できないよ',
    'after stretching, a tick or a tempo would not fit its field in a MIDI file'],
  ['メモリが足りなくなったので、何も出力しないよ', 'the browser ran out of memory for this file'],
  ['フレーム単位(SMPTE)で時間を数えるファイルには、伸ばす拍も小節もないよ',
    'the file counts time in SMPTE frames, so it has no beats or bars to stretch'],
]);

// A message that begins with this text says the start measure lies after the song's end.
const startPastEnd = '開始小節が曲の終わりより後ろだよ、この曲は';

// ---- the worker ----------------------------------------------------------

let worker = null;

function startWorker() {
  // A page opened from the file system may start a worker only from a Blob URL.
  const url = URL.createObjectURL(new Blob([self.quillbeatWorkerSource], { type: 'text/javascript' }));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  worker.onmessage = (event) => onWorkerMessage(event.data);
  worker.onerror = (event) => onWorkerMessage({ type: 'failed', error: event.message });
}

function onWorkerMessage(message) {
  switch (message.type) {
  case 'progress':
    showProgress(message.stage, message.fraction);
    break;
  case 'file':
    if (!message.ok) finishRun({ outOfMemory: true, console: new Uint8Array(), output: null, status: -1 });
    break;
  case 'result':
    finishRun(message);
    break;
  case 'failed':
    // The module cannot go on after it stopped: a new worker takes over,
    // and the file is to be chosen again.
    worker.terminate();
    startWorker();
    finishRun({ failed: message.error, console: new Uint8Array(), output: null, status: -1 });
    break;
  }
}

// The pictures' width in pixels, at which the worker draws the notes.
function pictureWidth() {
  return Math.max(200, Math.round($('file-zone').clientWidth));
}

function parameterText() {
  const start = $('start-measure').value;
  const ratio = $('ratio').value;
  return start.trim() === '' ? ratio : `${start}:${ratio}`;
}

async function chooseFile(file) {
  state.file = file;
  state.result = null;
  $('file-name').textContent = `${file.name}, ${file.size.toLocaleString('en')} bytes`;
  showProgress('Reading the file', 0.05);
  let buffer;
  try {
    buffer = await file.arrayBuffer();
  } catch (error) {
    finishRun({ outOfMemory: true, console: new Uint8Array(), output: null, status: -1 });
    return;
  }
  worker.postMessage({ type: 'file', buffer }, [buffer]);
  state.busy = false;
  requestRun();
}

function requestRun() {
  $('parameter-text').textContent = parameterText();
  if (!state.file) return;
  if (state.busy) {
    state.pending = true;
    return;
  }
  state.busy = true;
  state.pending = false;
  document.body.dataset.state = 'busy';
  state.lastRun += 1;
  worker.postMessage({ type: 'run', id: state.lastRun, parameterText: parameterText(), width: pictureWidth() });
}

function finishRun(result) {
  state.busy = false;
  if (result.id !== undefined && result.id !== state.lastRun) {
    // The result of a run for an earlier file.
    if (state.pending) requestRun();
    return;
  }
  state.result = result;
  hideProgress();
  showOutcome(result);
  drawPictures();
  state.runs += 1;
  document.body.dataset.runs = String(state.runs);
  document.body.dataset.shown = result.parameterText ?? '';
  document.body.dataset.state = 'done';
  if (state.pending) requestRun();
}

// ---- progress, outcome and messages ----------------------------------------

function showProgress(stage, fraction) {
  $('progress-zone').hidden = false;
  $('progress').value = fraction;
  $('progress-stage').textContent = stage + '…';
}

function hideProgress() {
  $('progress-zone').hidden = true;
}

function outputName(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name + '_' : name.slice(0, dot) + '_' + name.slice(dot);
}

function showOutcome(result) {
  const lines = shiftJis.decode(result.console).split('\n').filter((line) => line !== '');
  $('console').textContent = lines.join('\n');
  $('result').hidden = false;

  const outcome = $('outcome');
  const download = $('download');
  if (download.href) URL.revokeObjectURL(download.href);
  download.hidden = true;
  download.removeAttribute('href');

  if (result.failed) {
    outcome.className = 'refused';
    outcome.textContent = `The program stopped (${result.failed}). Nothing was written; choose the file again.`;
    state.file = null;
    return;
  }
  if (result.outOfMemory) {
    outcome.className = 'refused';
    outcome.textContent = 'Out of memory: this browser could not give the page enough memory for this file, ' +
      'so nothing was written. The page keeps working: try again, or a smaller file.';
    return;
  }
  const name = outputName(state.file.name);
  if (result.output) {
    const size = `${name}, ${result.output.length.toLocaleString('en')} bytes`;
    if (result.status === 0) {
      outcome.className = 'written';
      outcome.textContent = `Written: ${size}.`;
    } else {
      outcome.className = 'salvaged';
      outcome.textContent = `Salvaged from a damaged file: the tracks read before the damage were stretched ` +
        `and written (${size}). The messages below say where reading stopped.`;
    }
    download.href = URL.createObjectURL(new Blob([result.output], { type: 'audio/midi' }));
    download.download = name;
    download.textContent = `Download ${name}`;
    download.hidden = false;
    return;
  }
  const why = lines.map((line) => (line.startsWith(startPastEnd)
    ? 'the start measure lies after the end of the song' : reasons.get(line))).filter((reason) => reason);
  outcome.className = 'refused';
  outcome.textContent = `Refused: ${why.length ? why.join(', so ') : lines[lines.length - 1] ?? 'no reason given'}. ` +
    'Nothing was written.';
}

function drawView(canvas, view, extent, notes, startTick) {
  const width = canvas.clientWidth || canvas.width;
  canvas.width = width;
  canvas.height = layout.labels + layout.roll + layout.gap + layout.tempo;
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, canvas.width, canvas.height);
  const x = (tick) => position(view, tick, state.axis) / extent.end * (width - 1);

  // The notes, drawn by the worker at its width and scaled to this one.
  const image = new ImageData(new Uint8ClampedArray(notes.buffer), notes.length / layout.roll, layout.roll);
  const drawn = document.createElement('canvas');
  drawn.width = image.width;
  drawn.height = image.height;
  drawn.getContext('2d').putImageData(image, 0, 0);
  context.drawImage(drawn, 0, layout.labels, width, layout.roll);

  // Bar lines with their numbers: where bars are narrower than a few
  // pixels, every so many of them, and as many labels as fit.
  const bars = view.bars;
  const count = bars.tick.length;
  const stride = Math.max(1, Math.ceil(count * 3 / width));
  const labelEvery = stride * Math.max(1, Math.ceil(36 * count / width / stride));
  context.font = '11px sans-serif';
  context.fillStyle = '#444';
  context.strokeStyle = 'rgba(0, 0, 0, 0.25)';
  context.beginPath();
  for (let i = 0; i < count; i += stride) {
    const bx = Math.round(x(bars.tick[i])) + 0.5;
    context.moveTo(bx, layout.labels);
    context.lineTo(bx, layout.labels + layout.roll);
    if (i % labelEvery === 0) context.fillText(String(bars.number[i]), bx + 2, 12);
  }
  context.stroke();

  // The tempo curve beneath, in beats per minute.
  const top = layout.labels + layout.roll + layout.gap;
  const y = (value) => top + layout.tempo - 4 - (value - extent.lowBpm) / (extent.highBpm - extent.lowBpm) *
    (layout.tempo - 8);
  context.fillStyle = '#f4f4f8';
  context.fillRect(0, top, width, layout.tempo);
  context.strokeStyle = '#a33';
  context.beginPath();
  view.tempos.forEach((t, i) => {
    const tx = x(t.tick), ty = y(bpm(t.microsecondsPerQuarter));
    if (i === 0) context.moveTo(tx, ty);
    else context.lineTo(tx, ty);
    const next = i + 1 < view.tempos.length ? view.tempos[i + 1].tick : view.endTick;
    context.lineTo(x(next), ty);
  });
  context.stroke();
  context.fillStyle = '#a33';
  context.fillText(`${extent.highBpm.toFixed(1)} bpm`, 4, top + 11);
  context.fillText(`${extent.lowBpm.toFixed(1)} bpm`, 4, top + layout.tempo - 3);

  // The start measure.
  if (startTick !== null) {
    const sx = Math.round(x(startTick)) + 0.5;
    context.strokeStyle = '#d00';
    context.lineWidth = 2;
    context.beginPath();
    context.moveTo(sx, 0);
    context.lineTo(sx, canvas.height);
    context.stroke();
    context.lineWidth = 1;
  }
}

// At most eight lines, and how many more there are.
function shortList(list) {
  return (list.length > 8 ? [...list.slice(0, 8), `… ${list.length - 8} more`] : list).join('\n');
}

function describeTempos(view) {
  const list = view.tempos.map((t) => `bar ${(barsAt(view, t.tick) + 1).toFixed(2).replace(/\.00$/, '')}: ` +
    `${bpm(t.microsecondsPerQuarter).toFixed(2).replace(/\.00$/, '')} bpm`);
  return shortList(list);
}

function describeTimeSignatures(view) {
  const list = view.timeSignatures.map((s) => `bar ${Math.round(barsAt(view, s.tick)) + 1}: ` +
    `${s.numerator}/${2 ** (s.denominatorPower & 31)}`);
  return list.length === 0 ? 'none (4/4)' : shortList(list);
}

function showSummary(before, after) {
  const rows = [
    ['Format', (v) => String(v.format)],
    ['Tracks', (v) => String(v.trackCount)],
    ['Division', (v) => `${v.division} ticks per quarter note`],
    ['Bars', (v) => String(v.bars.tick.length)],
    ['Length', (v) => `${v.lengthSeconds.toFixed(3)} s`],
    ['Notes', (v) => v.noteCount.toLocaleString('en')],
    ['Tempo changes', describeTempos],
    ['Time signatures', describeTimeSignatures],
  ];
  const body = $('summary').tBodies[0];
  body.replaceChildren(...rows.map(([name, describe]) => {
    const row = document.createElement('tr');
    for (const text of [name, describe(before), after ? describe(after) : '—']) {
      const cell = document.createElement(row.children.length ? 'td' : 'th');
      cell.textContent = text;
      cell.style.whiteSpace = 'pre-line';
      row.append(cell);
    }
    return row;
  }));
}

function drawPictures() {
  const result = state.result;
  const before = result && result.loaded;
  $('pictures').hidden = !before;
  if (!before) return;
  const after = result.stretched;
  showSummary(before, after);
  const { extent, notes } = result.pictures[state.axis];
  const startTick = result.parameters ? tickAtBars(before, measureIndex(result.parameters.startMeasure)) : null;
  drawView($('before'), before, extent, notes[0], startTick);
  $('after').hidden = !after;
  $('after-empty').hidden = !!after;
  if (after) drawView($('after'), after, extent, notes[1], startTick);
  $('axis-hint').textContent = state.axis === 'seconds'
    ? 'In seconds the two pictures coincide: the stretch changes the notation, not the sound.'
    : 'Click a bar to start the stretch there.';
}

// A click on a picture chooses the bar under it as the start measure; a
// click on the picture after finds that bar through the seconds, which the
// stretch keeps.
function onPictureClick(event, which) {
  const result = state.result;
  const view = result && (which === 'before' ? result.loaded : result.stretched);
  if (!view) return;
  const canvas = event.currentTarget;
  const { extent } = result.pictures[state.axis];
  const at = (event.offsetX / canvas.clientWidth) * extent.end;
  let tick = state.axis === 'bars' ? tickAtBars(view, at) : tickAtSeconds(view, at);
  if (which === 'after') tick = tickAtSeconds(result.loaded, secondsAt(view, tick));
  const bar = Math.floor(barsAt(result.loaded, tick)) + 1;
  $('start-measure').value = String(Math.max(1, Math.min(bar, result.loaded.bars.tick.length || bar)));
  requestRun();
}

// ---- wiring ---------------------------------------------------------------------

function wire() {
  startWorker();
  $('file').addEventListener('change', (event) => {
    if (event.target.files.length) chooseFile(event.target.files[0]);
  });
  const zone = $('file-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    if (event.dataTransfer.files.length) chooseFile(event.dataTransfer.files[0]);
  });

  let timer = null;
  const soon = () => {
    clearTimeout(timer);
    $('parameter-text').textContent = parameterText();
    timer = setTimeout(requestRun, 250);
  };
  $('start-measure').addEventListener('input', soon);
  $('ratio').addEventListener('input', soon);
  for (const button of document.querySelectorAll('[data-ratio]')) {
    button.addEventListener('click', () => {
      $('ratio').value = button.dataset.ratio;
      requestRun();
    });
  }
  $('from-tempos').addEventListener('click', () => {
    // Played at 100 beats a minute into a 120 grid: each played beat spans
    // 1.2 grid beats, and a ratio of 100/120 puts it on one.
    const played = Number($('played-tempo').value), grid = Number($('grid-tempo').value);
    if (played > 0 && grid > 0) $('ratio').value = String(Number((played / grid).toPrecision(7)));
    requestRun();
  });
  for (const radio of document.querySelectorAll('input[name=axis]')) {
    radio.addEventListener('change', () => {
      state.axis = radio.value;
      drawPictures();
    });
  }
  $('before').addEventListener('click', (event) => onPictureClick(event, 'before'));
  $('after').addEventListener('click', (event) => onPictureClick(event, 'after'));
  window.addEventListener('resize', drawPictures);
  $('parameter-text').textContent = parameterText();
  document.body.dataset.state = 'ready';
  document.body.dataset.runs = '0';
}

wire();
