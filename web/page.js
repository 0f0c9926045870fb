// The page: what the user sees. The program itself runs in a worker (see
// worker.js), on the file's bytes; this script sends it the file and the
// parameter text, and draws what comes back.
'use strict';

const $ = (id) => document.getElementById(id);
const shiftJis = new TextDecoder('shift_jis');

const state = {
  file: null,         // the chosen File
  chosen: null,       // its name and size, as shown
  stage: null,        // the key of the stage of the run under way
  outcome: null,      // what the last run came to: { kind, text(), download }
  result: null,       // the last run's result
  axis: 'bars',
  busy: false,        // a run is under way in the worker
  lastRun: 0,         // the number of the run whose result counts
  pending: false,     // the parameters changed during it
  runs: 0,
  mode: 'ratio',      // 'ratio', or 'beats' from a tap track
  tracks: null,       // the chosen file's tracks, once a run has read them
  trackCount: 0,      // how many it has, listed or not
};

// The page's reasons (keys of texts.js) for the messages that end a run
// without a result, and for the reader's messages behind them. The keys
// here are the program's console lines as decoded.
const reasons = new Map([
  ["File Header チャンク'MThd'を認識できない、これ midiファイルじゃないよ", 'reason.notMidi'],
  ['File Header 読み込みでエラー', 'reason.tooShort'],
  ['トラックが1つも読み込めなかったので、何も出力しないよ', 'reason.noTrack'],
  ['倍率が正しくないよ、0より大きい数を指定して下さい', 'reason.ratio'],
  ['開始小節が正しくないよ、数を指定して下さい', 'reason.startTooLarge'],
  ['開始小節が大きすぎて、ティックで表せないよ', 'reason.startBeyondTicks'],
  ['伸ばした後のティックかテンポが範囲を超えるので、出力できないよ', 'reason.overflow'],
  ['メモリが足りなくなったので、何も出力しないよ', 'reason.outOfMemory'],
  ['フレーム単位(SMPTE)で時間を数えるファイルには、伸ばす拍も小節もないよ', 'reason.smpte'],
  ['--beats を使うときは倍率を指定できないので、何も出力しないよ', 'reason.beatsWithRatio'],
  ['拍のトラックにタップ(ノートオン)が2つ以上ないので、何も出力しないよ', 'reason.tooFewTaps'],
  ['形式2のファイルでは拍のトラックを使えないので、何も出力しないよ', 'reason.beatsFormatTwo'],
  ['この分解能では1拍の長さが整数のtickにならないので、何も出力しないよ(--division で分解能を上げてね)',
    'reason.beatNotWholeTicks'],
]);

// The program's lines that say why and name what: the page's reason, and
// the name of the value the quoted part of the line gives.
const namingReasons = [
  [/^開始小節が曲の終わりより後ろだよ、この曲は/, 'reason.startPastEnd'],
  [/^知らないオプションだよ: "(.*)"$/, 'reason.unknownOption', 'option'],
  [/^オプションの値が正しくないよ: "(.*)"$/, 'reason.optionValue', 'option'],
  [/^引数 "(.*)" は \[開始小節:\]倍率 の形の数だけで書いてね/, 'reason.pieceNotNumbers', 'piece'],
  [/^引数 "(.*)" の開始小節が前の引数の開始小節より後ろにない/, 'reason.pieceNotRising', 'piece'],
  [/^拍のトラック "(.*)" が見つからない/, 'reason.tapTrackMissing', 'track'],
];

// The summary of a run on a tap track, and the line that says the first tap moved.
const tapSummary = /^タップ(\d+)個を(\d+)拍に合わせたよ\(二度打ちとしてまとめたタップ(\d+)、抜けとして補った拍(\d+)\)$/;
const firstTapMoved = /^最初のタップより前の音が曲の頭より前に出ないように、最初のタップを(\d+)小節目の頭に置いたよ$/;

// The reason a line gives, as { key, values }, or null.
function reasonOf(line) {
  const key = reasons.get(line);
  if (key) return { key, values: {} };
  for (const [pattern, named, value] of namingReasons) {
    const match = pattern.exec(line);
    if (match) return { key: named, values: value ? { [value]: match[1] } : {} };
  }
  return null;
}

// ---- the language ------------------------------------------------------------

const languageKey = 'quillbeat.language';
let language = 'en';

// The text of `key` in the page's language.
const t = (key, values) => quillbeatText(language, key, values);

function storedLanguage() {
  try {
    const stored = localStorage.getItem(languageKey);
    return quillbeatLanguages.includes(stored) ? stored : null;
  } catch {
    return null;    // storage refused, as some browsers do for pages opened from files
  }
}

// Shows the page in `chosen`: the fixed texts named in index.html, and
// whatever the last run left on the page.
function setLanguage(chosen, remember) {
  language = chosen;
  if (remember) {
    try {
      localStorage.setItem(languageKey, chosen);
    } catch {
      // The choice then lasts until the page is left.
    }
  }
  document.documentElement.lang = language;
  for (const element of document.querySelectorAll('[data-text]')) element.textContent = t(element.dataset.text);
  for (const element of document.querySelectorAll('[data-text-aria-label]'))
    element.setAttribute('aria-label', t(element.dataset.textAriaLabel));
  for (const button of document.querySelectorAll('[data-language]'))
    button.setAttribute('aria-pressed', String(button.dataset.language === language));
  showChosen();
  showTracks();
  showArguments();
  if (state.stage) $('progress-stage').textContent = t(state.stage) + '…';
  renderOutcome();
  drawPictures();
}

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

// The pieces of the ratio field when it holds several ("1:0.8 9:0.85"),
// each naming its own start measure; null for one, which is read as it
// always was, together with the start measure.
function ratioPieces() {
  const pieces = $('ratio').value.trim().split(/\s+/);
  return pieces.length > 1 ? pieces : null;
}

// The options of a run on a tap track, as the command line takes them.
function beatOptions() {
  const options = [`--beats=${$('tap-track').value}`];
  if ($('beat-unit').value !== '4') options.push(`--beat=${$('beat-unit').value}`);
  const first = $('first-measure').value.trim();
  if (first !== '1') options.push(`--first=${first}`);
  if ($('drop-beats').checked) options.push('--drop-beats');
  return options;
}

// What the run is given, as the page shows it: the parameter text, or
// the command that would give the same result.
function argumentsShown() {
  const pieces = ratioPieces();
  if (state.mode === 'ratio' && !pieces) return { key: 'parameters.text', text: parameterText() };
  const file = state.chosen?.name ?? 'FILE';
  const quoted = (word) => (/^[\w.:=+-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);
  const words = state.mode === 'beats' ? [...beatOptions(), file] : [file, ...pieces];
  return { key: 'parameters.command', text: ['Quillbeat', ...words].map(quoted).join(' ') };
}

function showArguments() {
  const { key, text } = argumentsShown();
  $('parameter-label').dataset.text = key;
  $('parameter-label').textContent = t(key);
  $('parameter-text').textContent = text;
  $('start-measure').disabled = state.mode === 'ratio' && ratioPieces() !== null;
}

// Every call of the program goes through here: the message that asks the
// worker for a run, with what the run is given. A run on a tap track
// needs the file's tracks first: until a run has read them, a survey (a
// run at ratio 1) reads them.
function runMessage() {
  const message = { type: 'run', id: state.lastRun, width: pictureWidth() };
  if (state.mode === 'beats') {
    if (!state.tracks) return { ...message, survey: true, args: ['--', '1'] };
    const options = beatOptions();
    return { ...message, args: options, tapTrack: Number($('tap-track').value), shown: options.join(' ') };
  }
  const pieces = ratioPieces();
  if (pieces) return { ...message, args: ['--', ...pieces], pieces, shown: pieces.join(' ') };
  return { ...message, parameterText: parameterText(), shown: parameterText() };
}

// ---- the tracks, for a run on a tap track ------------------------------------

// The tracks a run read (as surveyTracks lists them), and the track to choose.
function setTracks({ tracks, trackCount, likeliest }) {
  state.tracks = tracks;
  state.trackCount = trackCount;
  const usual = tracks.find((track) => track.notes > 0) ?? tracks[0];
  showTracks(likeliest ?? usual?.number ?? 0);
}

// The list of tracks in the page's language, keeping the chosen one.
function showTracks(chosen = $('tap-track').value) {
  const select = $('tap-track');
  const option = (value, text, disabled) => {
    const element = document.createElement('option');
    element.value = value;
    element.textContent = text;
    element.disabled = !!disabled;
    return element;
  };
  if (!state.tracks) {
    select.replaceChildren(option('', t(state.file ? 'beats.readingTracks' : 'beats.noFile'), true));
    return;
  }
  const options = state.tracks.map((track) => option(String(track.number), t(
    track.tapLike ? 'beats.trackOptionTaps' : 'beats.trackOption', {
      number: track.number,
      name: track.name.length ? shiftJis.decode(track.name) : t('beats.unnamed'),
      notes: track.notes.toLocaleString(language),
    })));
  if (state.tracks.length < state.trackCount)
    options.push(option('', t('beats.moreTracks', { count: state.trackCount - state.tracks.length }), true));
  select.replaceChildren(...options);
  select.value = String(chosen);
}

function setMode(mode) {
  state.mode = mode;
  for (const element of document.querySelectorAll('[data-mode]')) element.hidden = element.dataset.mode !== mode;
  for (const radio of document.querySelectorAll('input[name=mode]')) radio.checked = radio.value === mode;
  requestRun();
}

function showChosen() {
  const chosen = state.chosen;
  $('file-name').textContent = chosen
    ? t('file.chosen', { name: chosen.name, bytes: chosen.size.toLocaleString(language) }) : '';
}

async function chooseFile(file) {
  state.file = file;
  state.chosen = { name: file.name, size: file.size };
  state.result = null;
  state.tracks = null;
  showChosen();
  showTracks();
  showProgress('progress.reading', 0.05);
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
  showArguments();
  if (!state.file) return;
  if (state.busy) {
    state.pending = true;
    return;
  }
  state.busy = true;
  state.pending = false;
  document.body.dataset.state = 'busy';
  state.lastRun += 1;
  worker.postMessage(runMessage());
}

function finishRun(result) {
  state.busy = false;
  if (result.id !== undefined && result.id !== state.lastRun) {
    // The result of a run for an earlier file.
    if (state.pending) requestRun();
    return;
  }
  if (result.tracks && !state.tracks) setTracks(result.tracks);
  if (result.survey && result.tracks) {
    // The tracks are known now: the run on the tap track follows.
    requestRun();
    return;
  }
  state.result = result;
  hideProgress();
  showOutcome(result);
  drawPictures();
  state.runs += 1;
  document.body.dataset.runs = String(state.runs);
  document.body.dataset.shown = result.shown ?? '';
  document.body.dataset.state = 'done';
  if (state.pending) requestRun();
}

// ---- progress, outcome and messages ----------------------------------------

// `stage` is the key of its text.
function showProgress(stage, fraction) {
  state.stage = stage;
  $('progress-zone').hidden = false;
  $('progress').value = fraction;
  $('progress-stage').textContent = t(stage) + '…';
}

function hideProgress() {
  state.stage = null;
  $('progress-zone').hidden = true;
  $('progress-stage').textContent = '';
}

function outputName(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name + '_' : name.slice(0, dot) + '_' + name.slice(dot);
}

// What the run came to, kept as texts to be put in the page's language
// whenever it is shown.
function showOutcome(result) {
  const lines = shiftJis.decode(result.console).split('\n').filter((line) => line !== '');
  $('console').textContent = lines.join('\n');
  $('result').hidden = false;

  const download = $('download');
  if (download.href) URL.revokeObjectURL(download.href);
  download.removeAttribute('href');

  if (result.failed) {
    state.outcome = { kind: 'refused', text: () => t('outcome.failed', { error: result.failed }) };
    state.file = null;
  } else if (result.outOfMemory) {
    state.outcome = { kind: 'refused', text: () => t('outcome.outOfMemory') };
  } else if (result.output) {
    const name = outputName(state.file.name);
    const file = () => t('outcome.file', { name, bytes: result.output.length.toLocaleString(language) });
    // What a run on a tap track did, in the words of its summary.
    const notes = [];
    for (const line of lines) {
      const taps = tapSummary.exec(line), moved = firstTapMoved.exec(line);
      if (taps) notes.push(() => t('outcome.taps', { taps: taps[1], beats: taps[2], doubles: taps[3], missed: taps[4] }));
      if (moved) notes.push(() => t('outcome.firstMoved', { measure: moved[1] }));
    }
    // Each on a line of its own beneath the outcome.
    const also = () => notes.map((note) => '\n' + note()).join('');
    state.outcome = result.status === 0
      ? { kind: 'written', text: () => t('outcome.written', { file: file() }) + also() }
      : { kind: 'salvaged', text: () => t('outcome.salvaged', { file: file() }) + also() };
    state.outcome.download = name;
    download.href = URL.createObjectURL(new Blob([result.output], { type: 'audio/midi' }));
    download.download = name;
  } else {
    const why = lines.map(reasonOf).filter((reason) => reason);
    // Without a reason of its own, the program's last line says why.
    const fallback = lines[lines.length - 1];
    state.outcome = {
      kind: 'refused',
      text: () => t('outcome.refused', {
        why: why.length ? why.map(({ key, values }) => t(key, values)).join(t('outcome.reasonJoin'))
          : fallback ?? t('outcome.noReason'),
      }),
    };
  }
  renderOutcome();
}

function renderOutcome() {
  const outcome = state.outcome;
  if (!outcome) return;
  $('outcome').className = outcome.kind;
  $('outcome').textContent = outcome.text();
  const download = $('download');
  download.hidden = !outcome.download;
  download.textContent = outcome.download ? t('download.named', { name: outcome.download }) : t('download.plain');
}

// The bar numbers above the bar lines: every bar's where the widest number
// fits between them, otherwise those of every 2nd, 5th, 10th, 20th… bar
// (and bar 1). Bars differ in width, in seconds most of all, so a number
// that would still touch the one before it, or run off the picture, is left
// out. The boxes drawn stay on the canvas as `barLabels`.
function drawBarNumbers(canvas, context, bars, x) {
  const count = bars.tick.length;
  const width = canvas.width;
  const gap = 6, baseline = 12;
  context.font = '11px sans-serif';
  context.fillStyle = '#444';
  const drawn = [];
  canvas.barLabels = drawn;
  if (count === 0) return;
  let highest = 0;
  for (const number of bars.number) highest = Math.max(highest, number);
  const widest = context.measureText(String(highest)).width + gap;
  const perBar = Math.max(x(bars.tick[count - 1]) - x(bars.tick[0]), 1) / Math.max(count - 1, 1);
  let every = 1;
  for (let unit = 1; every * perBar < widest; unit *= 10) {
    every = [1, 2, 5].map((m) => m * unit).find((step) => step * perBar >= widest) ?? 10 * unit;
  }
  let free = -Infinity;
  for (let i = 0; i < count; ++i) {
    const number = bars.number[i];
    if (i !== 0 && number % every !== 0) continue;
    const text = String(number);
    const metrics = context.measureText(text);
    const left = Math.round(x(bars.tick[i])) + 2.5;
    const right = left + metrics.width;
    if (left < free || right > width) continue;
    context.fillText(text, left, baseline);
    drawn.push({ text, left, right, top: baseline - metrics.actualBoundingBoxAscent,
      bottom: baseline + metrics.actualBoundingBoxDescent });
    free = right + gap;
  }
}

// The taps, where the run took its beats from a tap track: thin marks in a
// colour of their own, at the ticks `tapTicks` gives in this view.
function drawTaps(canvas, context, x, taps) {
  canvas.tapTicks = taps;
  if (!taps.length) return;
  const stride = Math.max(1, Math.ceil(taps.length * 3 / canvas.width));
  context.strokeStyle = 'rgba(200, 0, 160, 0.75)';
  context.beginPath();
  for (let i = 0; i < taps.length; i += stride) {
    const tx = Math.round(x(taps[i])) + 0.5;
    context.moveTo(tx, layout.labels);
    context.lineTo(tx, layout.labels + layout.roll);
  }
  context.stroke();
}

function drawView(canvas, view, extent, notes, startTicks, taps) {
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

  // Bar lines: where bars are narrower than a few pixels, every so many.
  const bars = view.bars;
  const count = bars.tick.length;
  const stride = Math.max(1, Math.ceil(count * 3 / width));
  context.strokeStyle = 'rgba(0, 0, 0, 0.25)';
  context.beginPath();
  for (let i = 0; i < count; i += stride) {
    const bx = Math.round(x(bars.tick[i])) + 0.5;
    context.moveTo(bx, layout.labels);
    context.lineTo(bx, layout.labels + layout.roll);
  }
  context.stroke();
  drawBarNumbers(canvas, context, bars, x);
  drawTaps(canvas, context, x, taps);

  // The tempo curve beneath, in beats per minute.
  const top = layout.labels + layout.roll + layout.gap;
  const y = (value) => top + layout.tempo - 4 - (value - extent.lowBpm) / (extent.highBpm - extent.lowBpm) *
    (layout.tempo - 8);
  context.fillStyle = '#f4f4f8';
  context.fillRect(0, top, width, layout.tempo);
  context.strokeStyle = '#a33';
  context.beginPath();
  view.tempos.forEach((tempo, i) => {
    const tx = x(tempo.tick), ty = y(bpm(tempo.microsecondsPerQuarter));
    if (i === 0) context.moveTo(tx, ty);
    else context.lineTo(tx, ty);
    const next = i + 1 < view.tempos.length ? view.tempos[i + 1].tick : view.endTick;
    context.lineTo(x(next), ty);
  });
  context.stroke();
  context.fillStyle = '#a33';
  context.fillText(t('picture.bpm', { bpm: extent.highBpm.toFixed(1) }), 4, top + 11);
  context.fillText(t('picture.bpm', { bpm: extent.lowBpm.toFixed(1) }), 4, top + layout.tempo - 3);

  // The start measures.
  for (const startTick of startTicks) {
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
  return (list.length > 8 ? [...list.slice(0, 8), t('summary.more', { count: list.length - 8 })] : list).join('\n');
}

const twoPlaces = (value) => value.toFixed(2).replace(/\.00$/, '');

function describeTempos(view) {
  return shortList(view.tempos.map((tempo) => t('summary.tempo', {
    bar: twoPlaces(barsAt(view, tempo.tick) + 1), bpm: twoPlaces(bpm(tempo.microsecondsPerQuarter)) })));
}

function describeTimeSignatures(view) {
  const list = view.timeSignatures.map((s) => t('summary.timeSignature', {
    bar: Math.round(barsAt(view, s.tick)) + 1, signature: `${s.numerator}/${2 ** (s.denominatorPower & 31)}` }));
  return list.length === 0 ? t('summary.noTimeSignature') : shortList(list);
}

function showSummary(before, after) {
  const rows = [
    ['summary.format', (v) => String(v.format)],
    ['summary.tracks', (v) => String(v.trackCount)],
    ['summary.division', (v) => t('summary.divisionValue', { ticks: v.division })],
    ['summary.bars', (v) => String(v.bars.tick.length)],
    ['summary.length', (v) => t('summary.lengthValue', { seconds: v.lengthSeconds.toFixed(3) })],
    ['summary.notes', (v) => v.noteCount.toLocaleString(language)],
    ['summary.tempos', describeTempos],
    ['summary.timeSignatures', describeTimeSignatures],
  ];
  const body = $('summary').tBodies[0];
  body.replaceChildren(...rows.map(([name, describe]) => {
    const row = document.createElement('tr');
    for (const text of [t(name), describe(before), after ? describe(after) : t('summary.none')]) {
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
  const startTicks = (result.starts ?? []).map((measure) => tickAtBars(before, measureIndex(measure)));
  const taps = result.taps ?? [];
  drawView($('before'), before, extent, notes[0], startTicks, taps);
  $('after').hidden = !after;
  $('after-empty').hidden = !!after;
  // The start measures after, found through the seconds, which the stretch
  // keeps: a piece after the first starts where the one before it moved it.
  if (after) {
    drawView($('after'), after, extent, notes[1],
      startTicks.map((tick) => tickAtSeconds(after, secondsAt(before, tick))), result.tapsAfter ?? []);
  }
  const hint = state.axis === 'seconds' ? 'axis.hintSeconds'
    : result.taps ? (after && !result.tapsAfter.length ? 'axis.hintTapsLeft' : 'axis.hintTaps')
    : result.starts?.length > 1 ? 'axis.hintPieces' : 'axis.hintBars';
  $('axis-hint').textContent = t(hint);
}

// A click on a picture chooses the bar under it as the start measure; a
// click on the picture after finds that bar through the seconds, which the
// stretch keeps.
function onPictureClick(event, which) {
  const result = state.result;
  const view = result && (which === 'before' ? result.loaded : result.stretched);
  if (!view || state.mode !== 'ratio' || ratioPieces()) return;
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
    showArguments();
    timer = setTimeout(requestRun, 250);
  };
  $('start-measure').addEventListener('input', soon);
  $('ratio').addEventListener('input', soon);
  $('first-measure').addEventListener('input', soon);
  for (const id of ['tap-track', 'beat-unit', 'drop-beats']) $(id).addEventListener('change', requestRun);
  for (const radio of document.querySelectorAll('input[name=mode]'))
    radio.addEventListener('change', () => setMode(radio.value));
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
  for (const button of document.querySelectorAll('[data-language]'))
    button.addEventListener('click', () => setLanguage(button.dataset.language, true));
  setLanguage(storedLanguage() ?? quillbeatPreferredLanguage(navigator.languages), false);
  setMode(state.mode);
  document.body.dataset.state = 'ready';
  document.body.dataset.runs = '0';
}

wire();
