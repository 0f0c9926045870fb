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
  findsBeats: false,  // the program finds beats from the notes (--beats=auto)
  source: '',         // where the beats come from: a track's number, 'auto' or 'taps'
  taps: null,         // the beats made in the page, in the input's seconds, in order
  selected: -1,       // the beat mark chosen for nudging
  recording: null,    // taps being made: { from, replaced }
  hear: 'before',     // which view plays
  scores: [null, null], // the notes of the views of the result shown, to be played
  blocked: null,      // why the parameters give no run: { kind, text() }
  notes: [],          // what the page itself says about the parameters (a fraction read)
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
  ['拍を見つけられるほどの音がないので、何も出力しないよ', 'reason.tooFewNotes'],
  ['音が11時間より長く続いて拍を見つけられないので、何も出力しないよ', 'reason.notesTooLong'],
]);

// The program's lines that say why and name what: the page's reason, and
// the name of the value the quoted part of the line gives.
const namingReasons = [
  [/^開始小節が曲の終わりより後ろだよ、この曲は(\d+)小節しかないよ/, 'reason.startPastEnd', 'count'],
  [/^知らないオプションだよ: "(.*)"$/, 'reason.unknownOption', 'option'],
  [/^オプションの値が正しくないよ: "(.*)"$/, 'reason.optionValue', 'option'],
  [/^引数 "(.*)" は \[開始小節:\]倍率 の形の数だけで書いてね/, 'reason.pieceNotNumbers', 'piece'],
  [/^引数 "(.*)" の開始小節が前の引数の開始小節より後ろにない/, 'reason.pieceNotRising', 'piece'],
  [/^拍のトラック "(.*)" が見つからない/, 'reason.tapTrackMissing', 'track'],
];

// The summary of a run on a tap track, and the line that says the first tap moved.
const tapSummary = /^タップ(\d+)個を(\d+)拍に合わせたよ\(二度打ちとしてまとめたタップ(\d+)、抜けとして補った拍(\d+)\)$/;
const firstTapMoved = /^最初のタップより前の音が曲の頭より前に出ないように、最初のタップを(\d+)小節目の頭に置いたよ$/;

// What else a run on beats says, each as the page says it in its language.
const beatLines = [
  [/^タップ(\d+)個を近くの音に合わせて動かしたよ\(最大(\d+)ミリ秒\)$/, (m) => t('outcome.tapsMoved', { taps: m[1], ms: m[2] })],
  [/^(\d+)小節目(\d+)拍目: 間隔が長いけれど、間の音が拍を刻んでいないので1拍のままにしたよ$/,
    (m) => t('outcome.beatKept', { bar: m[1], beat: m[2] })],
  [/^(\d+)小節目(\d+)拍目: 間の音が拍を刻んでいるので、抜けたタップの拍を補ったよ$/,
    (m) => t('outcome.beatFilled', { bar: m[1], beat: m[2] })],
  [/^(\d+)小節目(\d+)拍目: 近すぎるタップを二度打ちとしてまとめたよ$/,
    (m) => t('outcome.beatMerged', { bar: m[1], beat: m[2] })],
  [/^(\d+)小節目(\d+)拍目: 小節の頭が強い拍にそろうので、抜けたタップの拍を補ったよ$/,
    (m) => t('outcome.beatFilledByBars', { bar: m[1], beat: m[2] })],
  [/^(\d+)小節目(\d+)拍目: 間隔が長いけれど、小節の頭が強い拍にそろうので1拍のままにしたよ$/,
    (m) => t('outcome.beatKeptByBars', { bar: m[1], beat: m[2] })],
  [/^音から拍を(\d+)個見つけたよ\(1分あたり([\d.]+)[〜～~]([\d.]+)拍\)$/,
    (m) => t('outcome.found', { beats: m[1], low: m[2], high: m[3] })],
  [/^トラック(\d+)のタップを手がかりにしたよ$/, (m) => t('outcome.evidence', { track: m[1] })],
  [/^最初の拍より前の音と無音が入るように、最初の強拍を(\d+)小節目の頭に置いたよ$/,
    (m) => t('outcome.firstBeatMoved', { measure: m[1] })],
  [/^警告:倍率 "(.*)" に数として読めない部分があるので、(.*) として扱うよ$/,
    (m) => t('outcome.warnRatio', { piece: m[1], value: m[2] }), 'warning'],
  [/^警告:開始小節 "(.*)" に数として読めない部分があるので、(.*) として扱うよ$/,
    (m) => t('outcome.warnStart', { piece: m[1], value: m[2] }), 'warning'],
];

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
  for (const option of $('speed').options)
    option.textContent = t('play.speedValue', { percent: Math.round(Number(option.value) * 100) });
  showChosen();
  showTracks();
  showArguments();
  showPlaying();
  if (state.stage) $('progress-stage').textContent = t(state.stage) + '…';
  renderOutcome();
  drawPictures();
}

// ---- the worker ----------------------------------------------------------

let worker = null;
// The worker's script (the module inside), loaded after the page is shown.
let workerSource = null;

function loadWorkerSource() {
  workerSource ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = 'worker-source.js';
    script.onload = () => resolve(self.quillbeatWorkerSource);
    script.onerror = reject;
    document.body.append(script);
  });
  return workerSource;
}

// The worker, started once its script is there: messages wait for it.
let workerStarted = null;
function startWorker() {
  workerStarted = loadWorkerSource().then((source) => {
    // A page opened from the file system may start a worker only from a Blob URL.
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    worker = new Worker(url);
    URL.revokeObjectURL(url);
    worker.onmessage = (event) => onWorkerMessage(event.data);
    worker.onerror = (event) => onWorkerMessage({ type: 'failed', error: event.message });
  });
}

function toWorker(message, transfer = []) {
  workerStarted.then(() => worker.postMessage(message, transfer));
}

function onWorkerMessage(message) {
  switch (message.type) {
  case 'progress':
    showProgress(message.stage, message.fraction);
    break;
  case 'file':
    state.findsBeats = !!message.findsBeats;
    if (!message.ok) finishRun({ outOfMemory: true, console: new Uint8Array(), output: null, status: -1 });
    break;
  case 'score':
    scoreWaits.get(message.id)?.(message.score);
    scoreWaits.delete(message.id);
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

// The pictures' width in the screen's pixels, at which the worker draws the notes.
function pictureWidth() {
  return Math.min(Math.max(200, Math.round($('file-zone').clientWidth * pixelRatio())), 6000);
}

// A number as a musician may type it: with a decimal comma ("1,5") or as
// a fraction ("1/1.2", "100/120"), given to the program as the decimal it
// reads, `typed` then saying what was typed; any other text goes to the
// program as it is, which reads it as it always has. Null for a fraction
// that gives no number ("1/0", "1/x"), which the page refuses.
function readNumber(text) {
  const trimmed = text.trim();
  const number = /^[+-]?(\d+([.,]\d*)?|[.,]\d+)$/;
  const decimal = (part) => Number(part.replace(',', '.'));
  const fraction = /^([^/]*)\/([^/]*)$/.exec(trimmed);
  if (fraction) {
    const [a, b] = [fraction[1].trim(), fraction[2].trim()];
    const value = number.test(a) && number.test(b) ? decimal(a) / decimal(b) : NaN;
    return Number.isFinite(value) ? { text: String(Number(value.toPrecision(7))), typed: trimmed } : null;
  }
  if (/^[+-]?\d+,\d+$/.test(trimmed)) return { text: String(decimal(trimmed)), typed: trimmed };
  return { text };
}

// What the ratio mode's fields ask for: one parameter text (`text`), as the
// program has always been run, or several pieces (`pieces`) when the ratio
// field holds more than one ("1:0.8 9:0.85"), each naming its own start
// measure; `read` lists the numbers the page read for the program. Or
// `refused` (the piece the page cannot read), or `empty` while the ratio
// field is empty.
function ratioRequest() {
  const read = [];
  const number = (typed) => {
    const result = readNumber(typed);
    if (!result) throw { refused: typed.trim() };
    if (result.typed) read.push({ typed: result.typed, value: result.text });
    return result.text;
  };
  const piece = (text) => {
    const colon = text.indexOf(':');
    return colon < 0 ? number(text) : `${number(text.slice(0, colon))}:${number(text.slice(colon + 1))}`;
  };
  const ratio = $('ratio').value;
  if (ratio.trim() === '') return { empty: true, read };
  try {
    const pieces = ratio.trim().split(/\s+/);
    if (pieces.length > 1) return { pieces: pieces.map(piece), read };
    const start = $('start-measure').value;
    const ratioText = ratio.includes(':') ? ratio : number(ratio);
    return { text: start.trim() === '' ? ratioText : `${number(start)}:${ratioText}`, read };
  } catch (error) {
    if (error.refused !== undefined) return { refused: error.refused, read };
    throw error;
  }
}

// The parameter text of one piece as the page gives it, for the hint of
// the command.
function parameterText() {
  return ratioRequest().text ?? '';
}

// The pieces when the ratio field holds several, null for one.
function ratioPieces() {
  return ratioRequest().pieces ?? ($('ratio').value.trim().split(/\s+/).length > 1 ? [] : null);
}

// The length of a beat as the run takes it (--beat), in the view's ticks.
function beatTicksOf(view) {
  const unit = $('beat-unit').value;
  const note = Number(unit.replace('.', ''));
  return 4 * view.division / note * (unit.endsWith('.') ? 1.5 : 1);
}

// The options of a run on beats, as the command line takes them, for the
// chosen source: a track, the beats found from the notes, or the taps made
// in the page (a track appended last to the take).
function beatOptions() {
  const source = state.source === 'taps' ? String(state.trackCount) : state.source;
  const options = [`--beats=${source}`];
  // The beat a run counts without --beat: a quarter, or for the beats found
  // in the notes the one the time signature counts.
  const unsaid = state.source === 'auto' ? state.countedBeat ?? '4' : '4';
  if ($('beat-unit').value !== unsaid) options.push(`--beat=${$('beat-unit').value}`);
  const first = $('first-measure').value.trim();
  if (first !== '1') options.push(`--first=${first}`);
  if ($('drop-beats').checked && state.source !== 'auto') options.push('--drop-beats');
  if (!$('drop-beats').checked && state.source === 'auto') options.push('--write-beats');
  return options;
}

// The name of the take with the taps made in the page.
function takeName(name) {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name + '-taps' : name.slice(0, dot) + '-taps' + name.slice(dot);
}

// What the run is given, as the page shows it: the parameter text, or
// the command that would give the same result.
function argumentsShown() {
  const request = ratioRequest();
  if (state.mode === 'ratio' && !request.pieces) return { key: 'parameters.text', text: request.text ?? '' };
  const name = state.chosen?.name ?? 'FILE';
  const file = state.mode === 'beats' && state.source === 'taps' ? takeName(name) : name;
  const quoted = (word) => (/^[\w.:=+-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`);
  const words = state.mode === 'beats' ? [...beatOptions(), file] : [file, ...request.pieces];
  return { key: 'parameters.command', text: ['Quillbeat', ...words].map(quoted).join(' ') };
}

function showArguments() {
  const { key, text } = argumentsShown();
  $('parameter-label').dataset.text = key;
  $('parameter-label').textContent = t(key);
  $('parameter-text').textContent = text;
  $('start-measure').disabled = state.mode === 'ratio' && ratioPieces() !== null;
}

// Why the parameters give no run, as an outcome, or null when they give one.
function blockedRun() {
  if (state.mode === 'ratio') {
    const request = ratioRequest();
    if (request.empty) return { kind: 'waiting', text: () => t('outcome.typeRatio') };
    if (request.refused !== undefined) {
      return { kind: 'refused', text: () => t('outcome.refused', { why: t('reason.pageNumber', { piece: request.refused }) }) };
    }
    return null;
  }
  if (!state.tracks) return null;
  if (state.source === 'auto' && !state.findsBeats)
    return { kind: 'refused', text: () => t('outcome.refused', { why: t('reason.noAuto') }) };
  if (state.source === 'taps' && (state.taps?.length ?? 0) < 2)
    return { kind: 'waiting', text: () => t('beats.noBeatsYet') };
  return null;
}

// Every call of the program goes through here: the message that asks the
// worker for a run, with what the run is given. A run on beats needs the
// file's tracks first: until a run has read them, a survey (a run at
// ratio 1) reads them. Parameters that give no run still give the
// pictures of the file, from a run at ratio 1 whose result is not shown.
function runMessage() {
  const message = { type: 'run', id: state.lastRun, width: pictureWidth() };
  if (state.mode === 'beats' && !state.tracks) return { ...message, survey: true, args: ['--', '1'] };
  if (state.blocked) return { ...message, preview: true, args: ['--', '1'] };
  if (state.mode === 'beats') {
    const options = beatOptions();
    const shown = options.join(' ');
    if (state.source === 'auto')
      return { ...message, args: options.filter((o) => o !== '--write-beats'), findBeats: true,
        keepBeats: options.includes('--write-beats'), shown };
    if (state.source === 'taps') {
      const view = state.result?.loaded;
      const ticks = state.taps.map((seconds) => Math.round(tickAtSeconds(view, seconds)));
      return { ...message, args: options, tapTrack: state.trackCount, taps: ticks, shown };
    }
    return { ...message, args: options, tapTrack: Number(state.source), shown };
  }
  const request = ratioRequest();
  if (request.pieces) return { ...message, args: ['--', ...request.pieces], pieces: request.pieces,
    shown: request.pieces.join(' ') };
  return { ...message, parameterText: request.text, shown: request.text };
}

// ---- the tracks, for a run on a tap track ------------------------------------

// The tracks a run read (as surveyTracks lists them), and where the beats
// come from: the track that looks most like taps; where none does, the
// beats found from the notes, or taps made in the page where the program
// cannot find beats.
function setTracks({ tracks, trackCount, likeliest, countedBeat }) {
  state.tracks = tracks;
  state.trackCount = trackCount;
  state.countedBeat = countedBeat ?? '4';
  state.noTapTrack = likeliest === null || likeliest === undefined;
  const source = !state.noTapTrack ? String(likeliest) : state.findsBeats ? 'auto' : 'taps';
  chooseSource(source);
}

// Chooses where the beats come from; the beats made in the page are left
// out of the output unless asked for, a tap track of the file stays in it.
function chooseSource(source) {
  const made = (value) => value === 'auto' || value === 'taps';
  if (made(source) !== made(state.source) || !state.source) $('drop-beats').checked = made(source);
  state.source = source;
  state.selected = -1;
  showTracks();
}

// The list of sources in the page's language, keeping the chosen one.
function showTracks() {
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
  options.push(option('auto', t(state.findsBeats ? 'beats.auto' : 'beats.autoMissing'), !state.findsBeats));
  options.push(option('taps', t('beats.yourTaps', { count: state.taps?.length ?? 0 })));
  select.replaceChildren(...options);
  select.value = state.source;
  const made = state.source === 'auto' || state.source === 'taps';
  $('drop-beats-label').dataset.text = made ? 'beats.dropMade' : 'beats.drop';
  $('drop-beats-label').textContent = t($('drop-beats-label').dataset.text);
  const hint = state.source === 'auto' ? (state.noTapTrack ? 'beats.noTapTrack' : 'beats.hint')
    : state.source === 'taps' && !(state.taps?.length) ? 'beats.noTapTrackNoAuto' : 'beats.hint';
  $('beats-hint').dataset.text = hint;
  $('beats-hint').textContent = t(hint);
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
  stopPlaying();
  state.file = file;
  state.fileSerial = (state.fileSerial ?? 0) + 1;
  state.chosen = { name: file.name, size: file.size };
  state.result = null;
  state.tracks = null;
  state.taps = null;
  state.source = '';
  state.selected = -1;
  state.scores = [null, null];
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
  toWorker({ type: 'file', buffer }, [buffer]);
  state.busy = false;
  requestRun();
}

function requestRun() {
  showArguments();
  if (!state.file) return;
  state.blocked = blockedRun();
  // Parameters that give no run leave the pictures as they are.
  if (state.blocked && state.result?.loaded && state.result.fileSerial === state.fileSerial && !state.busy) {
    state.pending = false;
    state.outcome = { ...state.blocked };
    renderOutcome();
    $('download').hidden = true;
    $('download-take').hidden = true;
    document.body.dataset.shown = '';
    return;
  }
  if (state.busy) {
    state.pending = true;
    return;
  }
  state.busy = true;
  state.pending = false;
  document.body.dataset.state = 'busy';
  state.lastRun += 1;
  toWorker(runMessage());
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
    // The tracks are known now: the run on the beats follows.
    requestRun();
    return;
  }
  const previous = state.result;
  result.fileSerial = state.fileSerial;
  if (result.preview) {
    result.stretched = null;
    result.output = null;
  }
  // A run refused before it read the song keeps the picture before.
  if (!result.loaded && !result.failed && previous?.loaded && previous.fileSerial === state.fileSerial) {
    Object.assign(result, { loaded: previous.loaded, pictures: previous.pictures, stretched: null, kept: true });
  }
  state.result = result;
  state.scores = [null, null];
  state.selected = Math.min(state.selected, marks().length - 1);
  hideProgress();
  showOutcome(result);
  drawPictures();
  refreshPlayer();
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

// A download link for `bytes` named `name`, or none.
function offerDownload(link, bytes, name) {
  if (link.href) URL.revokeObjectURL(link.href);
  link.removeAttribute('href');
  if (!bytes) return;
  link.href = URL.createObjectURL(new Blob([bytes], { type: 'audio/midi' }));
  link.download = name;
}

// What the run came to, kept as texts to be put in the page's language
// whenever it is shown.
function showOutcome(result) {
  const lines = shiftJis.decode(result.console).split('\n').filter((line) => line !== '');
  $('console').textContent = lines.join('\n');
  $('result').hidden = false;
  // The last lines say how the run ended: they are the ones in view (set
  // once the page is laid out anyway, so the run does not wait for it).
  requestAnimationFrame(() => { $('console').scrollTop = $('console').scrollHeight; });

  offerDownload($('download'), null);
  offerDownload($('download-take'), result.take ?? null, state.file && takeName(state.file.name));
  state.takeName = result.take && state.file ? takeName(state.file.name) : null;

  // What the page itself read of the parameters.
  const read = state.mode === 'ratio' && !result.preview ? ratioRequest().read : [];
  const readNotes = read.map(({ typed, value }) => () => t('outcome.readAs', { typed, value }));

  if (result.preview) {
    state.outcome = { ...state.blocked };
  } else if (result.failed) {
    state.outcome = { kind: 'refused', text: () => t('outcome.failed', { error: result.failed }) };
    state.file = null;
  } else if (result.outOfMemory) {
    state.outcome = { kind: 'refused', text: () => t('outcome.outOfMemory') };
  } else if (result.tapsRefused) {
    state.outcome = { kind: 'refused', text: () => t('outcome.refused', { why: t('reason.tapsNotAdded') }) };
  } else if (result.output) {
    const name = outputName(state.file.name);
    const file = () => t('outcome.file', { name, bytes: result.output.length.toLocaleString(language) });
    // What a run on beats did, in the words of its summary, and warnings.
    const notes = [...readNotes];
    let warned = false;
    for (const line of lines) {
      const taps = tapSummary.exec(line), moved = firstTapMoved.exec(line);
      if (taps) notes.push(() => t('outcome.taps', { taps: taps[1], beats: taps[2], doubles: taps[3], missed: taps[4] }));
      if (moved) notes.push(() => t('outcome.firstMoved', { measure: moved[1] }));
      for (const [pattern, say, warning] of beatLines) {
        const match = pattern.exec(line);
        if (match) {
          notes.push(() => say(match));
          warned ||= warning === 'warning';
        }
      }
    }
    // Each on a line of its own beneath the outcome.
    const also = () => notes.map((note) => '\n' + note()).join('');
    state.outcome = result.status !== 0
      ? { kind: 'salvaged', text: () => t('outcome.salvaged', { file: file() }) + also() }
      : warned ? { kind: 'warned', text: () => t('outcome.warned', { file: file() }) + also() }
        : { kind: 'written', text: () => t('outcome.written', { file: file() }) + also() };
    state.outcome.download = name;
    offerDownload($('download'), result.output, name);
  } else {
    const why = lines.map(reasonOf).filter((reason) => reason);
    // Without a reason of its own, the program's last line says why.
    const fallback = lines[lines.length - 1];
    state.outcome = {
      kind: 'refused',
      text: () => t('outcome.refused', {
        why: why.length ? why.map(({ key, values }) => t(key, values)).join(t('outcome.reasonJoin'))
          : fallback ?? t('outcome.noReason'),
      }) + readNotes.map((note) => '\n' + note()).join(''),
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
  const take = $('download-take');
  take.hidden = !state.takeName || !outcome.download;
  if (state.takeName) take.textContent = t('download.take', { name: state.takeName });
}

// The bar numbers above the bar lines: every bar's where the widest number
// fits between them, otherwise those of every 2nd, 5th, 10th, 20th… bar
// (and bar 1). Bars differ in width, in seconds most of all, so a number
// that would still touch the one before it, or run off the picture, is left
// out. The boxes drawn stay on the canvas as `barLabels`.
function drawBarNumbers(canvas, context, bars, x, width) {
  const count = bars.tick.length;
  const gap = 6, baseline = 13;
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

// Vertical lines through the notes at `ticks`, every so many where they
// would stand closer than `spacing` pixels.
function drawLines(context, x, ticks, style, width, spacing, lineWidth = 1) {
  if (!ticks.length) return;
  const span = Math.abs(x(ticks[ticks.length - 1]) - x(ticks[0])) / Math.max(ticks.length - 1, 1);
  const stride = Math.max(1, Math.ceil(spacing / Math.max(span, 1e-9)));
  context.strokeStyle = style;
  context.lineWidth = lineWidth;
  context.beginPath();
  for (let i = 0; i < ticks.length; i += stride) {
    const lx = Math.round(x(ticks[i])) + 0.5;
    context.moveTo(lx, layout.labels);
    context.lineTo(lx, layout.labels + layout.roll);
  }
  context.stroke();
  context.lineWidth = 1;
}

// The beats as marks of a colour of their own, at the ticks `ticks` gives
// in this view (kept on the canvas as `tapTicks`); the chosen one stands out.
function drawMarks(canvas, context, x, ticks, colour, selected) {
  canvas.tapTicks = ticks;
  drawLines(context, x, ticks, colour, canvas.cssWidth, 3);
  if (selected >= 0 && selected < ticks.length) {
    const sx = Math.round(x(ticks[selected])) + 0.5;
    context.fillStyle = '#111';
    context.fillRect(sx - 1.5, layout.labels, 3, layout.roll);
    context.beginPath();
    context.moveTo(sx - 5, layout.labels);
    context.lineTo(sx + 5, layout.labels);
    context.lineTo(sx, layout.labels + 7);
    context.fill();
  }
}

// The picture's pixels match the screen's, on a high-density screen too.
function pixelRatio() {
  return Math.min(Math.max(window.devicePixelRatio || 1, 1), 3);
}

function drawView(canvas, view, extent, notes, startTicks, marks) {
  const width = canvas.clientWidth || canvas.width;
  const height = layout.labels + layout.roll + layout.gap + layout.tempo;
  const ratio = pixelRatio();
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  canvas.style.height = `${height}px`;
  canvas.cssWidth = width;
  const context = canvas.getContext('2d');
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  const x = (tick) => position(view, tick, state.axis) / extent.end * (width - 1);
  canvas.xOf = x;

  // The notes, drawn by the worker at its width and scaled to this one.
  const image = new ImageData(new Uint8ClampedArray(notes.buffer), notes.length / layout.roll, layout.roll);
  const drawn = document.createElement('canvas');
  drawn.width = image.width;
  drawn.height = image.height;
  drawn.getContext('2d').putImageData(image, 0, 0);
  context.drawImage(drawn, 0, layout.labels, width, layout.roll);

  // The beat grid, the beats marked, then the bar lines over them.
  drawLines(context, x, view.beats?.tick ?? [], 'rgba(0, 0, 0, 0.08)', width, 6);
  for (const { ticks, colour, selected } of marks) drawMarks(canvas, context, x, ticks, colour, selected);
  if (!marks.length) canvas.tapTicks = [];
  drawLines(context, x, view.bars.tick, 'rgba(0, 0, 0, 0.45)', width, 3);
  drawBarNumbers(canvas, context, view.bars, x, width);

  // The tempo curve beneath, in beats per minute, its labels on a ground of their own.
  const top = layout.labels + layout.roll + layout.gap;
  const y = (value) => top + layout.tempo - 4 - (Math.min(Math.max(value, extent.lowBpm), extent.highBpm) -
    extent.lowBpm) / (extent.highBpm - extent.lowBpm) * (layout.tempo - 8);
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
  context.font = '11px sans-serif';
  for (const [value, baseline] of [[extent.highBpm, top + 12], [extent.lowBpm, top + layout.tempo - 4]]) {
    const label = t('picture.bpm', { bpm: value.toFixed(1) });
    const labelWidth = context.measureText(label).width;
    context.fillStyle = 'rgba(244, 244, 248, 0.9)';
    context.fillRect(2, baseline - 11, labelWidth + 6, 14);
    context.fillStyle = '#a33';
    context.fillText(label, 5, baseline);
  }

  // The start measures.
  for (const startTick of startTicks) {
    const sx = Math.round(x(startTick)) + 0.5;
    context.strokeStyle = '#d00';
    context.lineWidth = 2;
    context.beginPath();
    context.moveTo(sx, 0);
    context.lineTo(sx, height);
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
    ['summary.bars', (v) => String(barCount(v))],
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

// ---- the beats: marks to check, nudge, remove and tap ----------------------

// The beats marked in the picture before, in the input's seconds: the
// taps made in the page, the beats found from the notes, or the taps of
// the tap track.
function marks() {
  const result = state.result;
  if (state.mode !== 'beats' || !result?.loaded) return [];
  if (state.source === 'taps') return state.taps ?? [];
  if (state.source === 'auto') return result.found ? Array.from(result.found.seconds) : [];
  if (result.taps) return Array.from(result.taps, (tick) => secondsAt(result.loaded, tick));
  return [];
}

// The marks as they are, to be changed: from now on they are taps made in
// the page. `change` gets the list and the chosen index, and returns the
// index to choose.
function editMarks(change) {
  const list = [...marks()];
  state.selected = change(list, state.selected);
  list.sort((a, b) => a - b);
  state.taps = list;
  if (state.source !== 'taps') chooseSource('taps');
  else showTracks();
  drawPictures();
  showMarks();
  clearTimeout(state.editTimer);
  state.editTimer = setTimeout(requestRun, 400);
}

function selectMark(index) {
  const count = marks().length;
  state.selected = count ? Math.max(0, Math.min(index, count - 1)) : -1;
  drawPictures();
  showMarks();
}

function nudgeMark(seconds) {
  if (state.selected < 0) return;
  editMarks((list, i) => {
    const low = i > 0 ? list[i - 1] + 0.01 : 0, high = i + 1 < list.length ? list[i + 1] - 0.01 : Infinity;
    list[i] = Math.max(low, Math.min(high, list[i] + seconds));
    return i;
  });
}

function removeMark() {
  if (state.selected < 0) return;
  editMarks((list, i) => {
    list.splice(i, 1);
    return Math.min(i, list.length - 1);
  });
}

function addMark(seconds) {
  editMarks((list) => {
    list.push(seconds);
    return list.filter((s) => s < seconds).length;
  });
}

function showMarks() {
  const list = marks();
  const i = state.selected;
  $('mark-selected').textContent = i >= 0 && i < list.length
    ? t('marks.selected', { number: i + 1, count: list.length, seconds: list[i].toFixed(3) }) : t('marks.none');
  for (const id of ['mark-earlier', 'mark-later', 'mark-remove']) $(id).disabled = !(i >= 0 && i < list.length);
  const recording = state.recording;
  $('tap-count').textContent = recording ? t('tap.recording', { count: state.taps?.length ?? 0 })
    : state.taps?.length ? t('tap.count', { count: state.taps.length }) : '';
}

// A tap at `seconds` of the take. The first tap of a pass replaces the
// beats from where the pass began.
function recordTap(seconds) {
  const recording = state.recording;
  if (!recording) return;
  if (!recording.replaced) {
    state.taps = marks().filter((s) => s < recording.from - 0.02);
    recording.replaced = true;
    if (state.source !== 'taps') chooseSource('taps');
  }
  if (seconds < 0) return;
  state.taps.push(seconds);
  state.taps.sort((a, b) => a - b);
  state.selected = -1;
  showMarks();
  drawPictures();
}

// ---- the pictures ------------------------------------------------------------

function drawPictures() {
  const result = state.result;
  const before = result && result.loaded;
  $('pictures').hidden = !before;
  if (!before) return;
  const after = result.stretched;
  showSummary(before, after);
  before.beats ??= beatsOf(before);
  if (after) after.beats ??= beatsOf(after, state.mode === 'beats' && !result.preview ? beatTicksOf(after) : 0);
  const { extent, notes } = result.pictures[state.axis];
  const startTicks = (result.starts ?? []).map((measure) => tickAtBars(before, measureIndex(measure)));
  const beatMarks = marks();
  const colour = state.source === 'auto' ? 'rgba(40, 50, 190, 0.8)' : 'rgba(200, 0, 160, 0.75)';
  const marksBefore = beatMarks.length
    ? [{ ticks: beatMarks.map((s) => tickAtSeconds(before, s)), colour, selected: state.selected }] : [];
  drawView($('before'), before, extent, notes[0], startTicks, marksBefore);
  $('after').hidden = !after;
  $('after-empty').hidden = !!after;
  // The start measures after, found through the seconds, which the stretch
  // keeps: a piece after the first starts where the one before it moved it.
  const found = result.found && !result.preview ? result.found.ticks : null;
  if (after) {
    const marksAfter = result.tapsAfter?.length ? result.tapsAfter : found ?? [];
    drawView($('after'), after, extent, notes[1],
      startTicks.map((tick) => tickAtSeconds(after, secondsAt(before, tick))),
      marksAfter.length ? [{ ticks: marksAfter, colour, selected: -1 }] : []);
  }
  $('axis-hint').textContent = pictureHint(result, before, after) + ' ' + t('axis.hintPlay');
  showMarks();
  drawCursor();
}

// What the pictures show, as is true of them: in seconds they coincide,
// unless a run on beats moved the output's start.
function pictureHint(result, before, after) {
  if (state.axis === 'seconds') {
    const shift = after && result.shift ? result.shift : 0;
    if (Math.abs(shift) < 0.005) return t('axis.hintSeconds');
    return t(shift > 0 ? 'axis.hintSecondsLater' : 'axis.hintSecondsEarlier', { seconds: Math.abs(shift).toFixed(3) });
  }
  if (state.mode === 'beats' && marks().length) {
    const which = state.source === 'auto' ? 'axis.hintFound' : state.source === 'taps' ? 'axis.hintYourTaps'
      : after && !result.tapsAfter?.length ? 'axis.hintTapsLeft' : 'axis.hintTaps';
    return t(which) + ' ' + t('axis.hintEdit');
  }
  if (result.taps) return t(after && !result.tapsAfter.length ? 'axis.hintTapsLeft' : 'axis.hintTaps');
  return t(result.starts?.length > 1 ? 'axis.hintPieces' : 'axis.hintBars');
}

// Where in the picture the pointer is, as ticks of the view.
function tickAtPointer(event, view) {
  const { extent } = state.result.pictures[state.axis];
  const at = (event.offsetX / event.currentTarget.clientWidth) * extent.end;
  return state.axis === 'bars' ? tickAtBars(view, at) : tickAtSeconds(view, at);
}

// A click on a picture chooses the bar under it as the start measure; a
// click on the picture after finds that bar through the seconds, which the
// stretch keeps.
function onPictureClick(event, which) {
  const result = state.result;
  const view = result && (which === 'before' ? result.loaded : result.stretched);
  if (!view || state.mode !== 'ratio' || ratioPieces() || event.offsetY < layout.labels) return;
  let tick = tickAtPointer(event, view);
  if (which === 'after') tick = tickAtSeconds(result.loaded, secondsAt(view, tick));
  const bar = Math.floor(barsAt(result.loaded, tick)) + 1;
  $('start-measure').value = String(Math.max(1, Math.min(bar, barCount(result.loaded) || bar)));
  requestRun();
}

// A press on a picture: on the row of bar numbers it moves the cursor
// there; in Beats mode it chooses the mark under it (and drags it) or moves
// the cursor.
function onPicturePress(event, which) {
  const result = state.result;
  const view = result && (which === 'before' ? result.loaded : result.stretched);
  if (!view) return;
  const seconds = () => secondsAt(view, tickAtPointer(event, view));
  if (event.offsetY < layout.labels) {
    seekTo(seconds());
    return;
  }
  if (state.mode !== 'beats') return;
  const canvas = event.currentTarget;
  if (which === 'before') {
    const list = marks();
    let nearest = -1, distance = 6;
    list.forEach((s, i) => {
      const d = Math.abs(canvas.xOf(tickAtSeconds(view, s)) - event.offsetX);
      if (d <= distance) [nearest, distance] = [i, d];
    });
    if (nearest >= 0) {
      selectMark(nearest);
      const from = list[nearest];
      canvas.setPointerCapture?.(event.pointerId);
      const move = (moved) => {
        const to = secondsAt(view, tickAtPointer(moved, view));
        canvas.dragTo = to;
      };
      const up = () => {
        canvas.removeEventListener('pointermove', move);
        canvas.removeEventListener('pointerup', up);
        if (canvas.dragTo !== undefined && Math.abs(canvas.dragTo - from) > 0.001) nudgeMark(canvas.dragTo - from);
        canvas.dragTo = undefined;
      };
      canvas.addEventListener('pointermove', move);
      canvas.addEventListener('pointerup', up);
      return;
    }
  }
  seekTo(seconds());
}

// The keys of a picture: the cursor by a beat, Home and End, the marks.
function onPictureKey(event, which) {
  const result = state.result;
  const view = result && (which === 'before' ? result.loaded : result.stretched);
  if (!view) return;
  const beatTimes = Array.from(view.beats?.tick ?? [], (tick) => secondsAt(view, tick));
  const now = player.position();
  const step = (direction) => {
    const later = beatTimes.find((s) => s > now + 0.001), earlier = beatTimes.findLast((s) => s < now - 0.001);
    return direction > 0 ? later ?? now : earlier ?? 0;
  };
  const list = marks();
  let handled = true;
  if (event.altKey && (event.key === 'ArrowLeft' || event.key === 'ArrowRight') && state.mode === 'beats')
    nudgeMark(event.key === 'ArrowLeft' ? -0.01 : 0.01);
  else if (event.key === 'ArrowLeft' || event.key === 'ArrowRight') seekTo(step(event.key === 'ArrowLeft' ? -1 : 1));
  else if (event.key === 'Home') seekTo(0);
  else if (event.key === 'End') seekTo(view.lengthSeconds);
  else if (event.key === 'Enter') togglePlay();
  else if (state.mode === 'beats' && (event.key === '[' || event.key === ']')) {
    const at = state.selected >= 0 ? state.selected : list.findIndex((s) => s >= now);
    selectMark(event.key === '[' ? at - 1 : state.selected >= 0 ? at + 1 : at);
  } else if (state.mode === 'beats' && (event.key === 'Delete' || event.key === 'Backspace')) removeMark();
  else if (state.mode === 'beats' && event.key === 'Insert') addMark(now);
  else handled = false;
  if (handled) event.preventDefault();
}

// ---- playing -------------------------------------------------------------------

const player = new QuillbeatPlayer();

// The view heard, and its index (0 before, 1 after).
function heardView() {
  const result = state.result;
  if (!result) return [null, 0];
  if (state.hear === 'after' && result.stretched) return [result.stretched, 1];
  return [result.loaded, 0];
}

// The clicks of the view heard: after a run, on the output's beats, the
// downbeats strong; before it in Beats mode, on the beats marked.
function clicksOf(view, which) {
  if (which === 1) {
    const beats = view.beats ?? beatsOf(view);
    return { time: Float64Array.from(beats.tick, (tick) => secondsAt(view, tick)), strong: beats.strong };
  }
  if (state.mode === 'beats' && !state.recording) {
    const list = marks();
    return { time: Float64Array.from(list), strong: new Uint8Array(list.length) };
  }
  return null;
}

// The notes of the view heard, asked of the worker once for each result.
const scoreWaits = new Map();
function scoreFor(which) {
  const result = state.result;
  if (state.scores[which]) return Promise.resolve(state.scores[which]);
  return new Promise((resolve) => {
    const id = (state.scoreRequests = (state.scoreRequests ?? 0) + 1);
    scoreWaits.set(id, (score) => {
      if (state.result === result) state.scores[which] = score;
      resolve(state.result === result ? score : null);
    });
    toWorker({ type: 'score', id, which });
  });
}

// The player's score and clicks for what is heard now. The notes are
// asked of the worker only to be played: a run does not wait for them.
async function refreshPlayer(toPlay = false) {
  const [view, which] = heardView();
  $('play').disabled = !view;
  if (!view) return;
  for (const radio of document.querySelectorAll('input[name=hear]')) {
    radio.disabled = radio.value === 'after' && !state.result.stretched;
    radio.checked = radio.value === (which === 1 ? 'after' : 'before');
  }
  if (!toPlay && !player.playing) return;
  const score = await scoreFor(which);
  if (!score) return;
  const [now, nowWhich] = heardView();
  if (now !== view || nowWhich !== which) return;
  player.setScore(score, clicksOf(view, which), view.lengthSeconds);
  drawCursor();
}

async function togglePlay() {
  if (player.playing) {
    stopPlaying();
    return;
  }
  const [view] = heardView();
  if (!view) return;
  await refreshPlayer(true);
  const from = player.from >= view.lengthSeconds ? 0 : player.from;
  if (!(await player.play(from, Number($('speed').value)))) {
    $('play-time').textContent = t('play.noSound');
    return;
  }
  showPlaying();
  animate();
}

// Taps along the take: it plays (before) from the cursor, and every tap
// counts until it stops.
async function startTapping() {
  if (state.hear !== 'before') {
    state.hear = 'before';
    await refreshPlayer();
  }
  state.recording = { from: player.from, replaced: false };
  await refreshPlayer();
  await togglePlay();
  if (!player.playing) state.recording = null;
  showPlaying();
}

function stopPlaying() {
  player.pause();
  const recording = state.recording;
  state.recording = null;
  showPlaying();
  if (recording?.replaced) {
    state.selected = -1;
    showTracks();
    requestRun();
  } else if (recording) {
    refreshPlayer();
  }
}

function showPlaying() {
  $('play').textContent = t(player.playing ? 'play.pause' : 'play.play');
  $('play').setAttribute('aria-pressed', String(player.playing));
  const tapping = !!state.recording && player.playing;
  $('tap').textContent = t(tapping ? 'tap.button' : 'tap.start');
  $('tap').classList.toggle('recording', tapping);
  document.body.dataset.playing = String(player.playing);
  showMarks();
  drawCursor();
}

function seekTo(seconds) {
  const [view] = heardView();
  player.seek(Math.max(0, Math.min(seconds, view?.lengthSeconds ?? 0)));
  drawCursor();
}

// The cursor over both pictures, where the sound heard now stands.
function drawCursor() {
  const result = state.result;
  const seconds = player.position();
  const { extent } = result?.pictures?.[state.axis] ?? {};
  for (const [id, view] of [['before', result?.loaded], ['after', result?.stretched]]) {
    const cursor = $(`cursor-${id}`);
    const canvas = $(id);
    if (!view || !extent || canvas.hidden) {
      cursor.hidden = true;
      continue;
    }
    const tick = tickAtSeconds(view, seconds);
    const x = position(view, tick, state.axis) / extent.end * ((canvas.cssWidth ?? canvas.clientWidth) - 1);
    cursor.hidden = false;
    cursor.style.transform = `translateX(${Math.round(x)}px)`;
  }
  const [view] = heardView();
  $('play-time').textContent = view ? t('play.time', { seconds: seconds.toFixed(1),
    bar: Math.floor(barsAt(view, tickAtSeconds(view, seconds))) + 1 }) : '';
}

function animate() {
  if (!player.playing) return;
  drawCursor();
  requestAnimationFrame(animate);
}

// ---- wiring ---------------------------------------------------------------------

function wire() {
  startWorker();
  $('file').addEventListener('change', (event) => {
    if (event.target.files.length) chooseFile(event.target.files[0]);
  });
  $('choose-file').addEventListener('click', () => $('file').click());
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
  for (const id of ['beat-unit', 'drop-beats']) $(id).addEventListener('change', requestRun);
  $('tap-track').addEventListener('change', () => {
    chooseSource($('tap-track').value);
    requestRun();
  });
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
    const played = readNumber($('played-tempo').value), grid = readNumber($('grid-tempo').value);
    const ratio = Number(played?.text) / Number(grid?.text);
    if (ratio > 0 && Number.isFinite(ratio)) $('ratio').value = String(Number(ratio.toPrecision(7)));
    requestRun();
  });
  for (const radio of document.querySelectorAll('input[name=axis]')) {
    radio.addEventListener('change', () => {
      state.axis = radio.value;
      drawPictures();
    });
  }
  for (const which of ['before', 'after']) {
    $(which).addEventListener('click', (event) => onPictureClick(event, which));
    $(which).addEventListener('pointerdown', (event) => onPicturePress(event, which));
    $(which).addEventListener('keydown', (event) => onPictureKey(event, which));
  }

  // Playing.
  $('play').addEventListener('click', togglePlay);
  $('to-start').addEventListener('click', () => seekTo(0));
  for (const radio of document.querySelectorAll('input[name=hear]')) {
    radio.addEventListener('change', () => {
      state.hear = radio.value;
      if (state.recording && state.hear === 'after') stopPlaying();
      refreshPlayer();
    });
  }
  $('speed').addEventListener('change', () => {
    if (player.playing) {
      const at = player.position();
      player.play(at, Number($('speed').value));
    }
  });
  for (const [id, key] of [['click-beats', 'clickBeats'], ['click-bars', 'clickBars']])
    $(id).addEventListener('change', () => { player[key] = $(id).checked; });
  player.onEnd = () => {
    stopPlaying();
    drawCursor();
  };

  // Tapping: the button (a touch or a click taps at once, on pointer down),
  // Enter on the button, and the space bar anywhere while the take plays.
  const tap = (event) => {
    if (state.recording && player.playing) {
      recordTap(player.tapTime(event.timeStamp));
      return true;
    }
    return false;
  };
  $('tap').addEventListener('pointerdown', (event) => {
    if (tap(event)) event.preventDefault();
  });
  $('tap').addEventListener('click', (event) => {
    if (state.recording && player.playing) {
      if (event.detail === 0) tap(event);   // from the keyboard; a pointer tapped on pointer down
      return;
    }
    startTapping();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== ' ' || !state.recording || !player.playing) return;
    event.preventDefault();
    if (!event.repeat) tap(event);
  }, true);
  document.addEventListener('keyup', (event) => {
    if (event.key === ' ' && state.recording) event.preventDefault();
  }, true);
  $('mark-previous').addEventListener('click', () => selectMark(state.selected < 0 ? 0 : state.selected - 1));
  $('mark-next').addEventListener('click', () => selectMark(state.selected + 1));
  $('mark-earlier').addEventListener('click', () => nudgeMark(-0.01));
  $('mark-later').addEventListener('click', () => nudgeMark(0.01));
  $('mark-remove').addEventListener('click', removeMark);
  $('mark-add').addEventListener('click', () => addMark(player.position()));

  window.addEventListener('resize', drawPictures);
  for (const button of document.querySelectorAll('[data-language]'))
    button.addEventListener('click', () => setLanguage(button.dataset.language, true));
  setLanguage(storedLanguage() ?? quillbeatPreferredLanguage(navigator.languages), false);
  setMode(state.mode);
  document.body.dataset.state = 'ready';
  document.body.dataset.runs = '0';
}

wire();
