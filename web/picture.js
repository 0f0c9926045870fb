// Where ticks stand in a picture, in bars or in seconds, and the notes
// drawn into pixels. Shared by the page and its worker, which draws the
// notes so that a file of millions of them never holds up the page.
'use strict';

// ---- time: ticks, bars and seconds ----------------------------------------

// The last index i with array[i] <= value, or -1.
function lastAtOrBelow(array, value, key = (x) => x) {
  let low = 0, high = array.length - 1, found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (key(array[middle]) <= value) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

function barLength(view, i) {
  const ticks = view.bars.tick;
  if (i + 1 < ticks.length) return ticks[i + 1] - ticks[i];
  if (i > 0) return ticks[i] - ticks[i - 1];
  return 4 * view.division || 1;
}

// Bars from the start of the song to tick: 0 at bar line 1, 1.5 half way through bar 2.
function barsAt(view, tick) {
  const i = lastAtOrBelow(view.bars.tick, tick);
  if (i < 0) return tick / (4 * view.division || 1);
  return i + (tick - view.bars.tick[i]) / barLength(view, i);
}

function tickAtBars(view, bars) {
  if (view.bars.tick.length === 0) return bars * 4 * view.division;
  const i = Math.min(Math.max(Math.floor(bars), 0), view.bars.tick.length - 1);
  return view.bars.tick[i] + (bars - i) * barLength(view, i);
}

function secondsAt(view, tick) {
  const t = view.tempos[Math.max(lastAtOrBelow(view.tempos, tick, (x) => x.tick), 0)];
  return view.division ? t.seconds + (tick - t.tick) * t.microsecondsPerQuarter / 1e6 / view.division : 0;
}

function tickAtSeconds(view, seconds) {
  const t = view.tempos[Math.max(lastAtOrBelow(view.tempos, seconds, (x) => x.seconds), 0)];
  return t.tick + (seconds - t.seconds) * 1e6 * view.division / t.microsecondsPerQuarter;
}

function position(view, tick, axis) {
  return axis === 'bars' ? barsAt(view, tick) : secondsAt(view, tick);
}

// The measure index the locator starts from: the sign ignored, 0 and 1 both the first bar.
function measureIndex(startMeasure) {
  const a = Math.abs(startMeasure);
  return a >= 1 ? a - 1 : a;
}

const palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#d62728', '#9467bd', '#8c564b', '#e377c2', '#7f7f7f',
  '#bcbd22', '#17becf', '#393b79', '#637939'];
const paletteWords = palette.map((hex) => {
  const n = parseInt(hex.slice(1), 16);
  // ImageData is RGBA in memory: little-endian words read ABGR.
  return (0xff << 24 | (n & 0xff) << 16 | (n >> 8 & 0xff) << 8 | n >> 16) >>> 0;
});

const layout = { labels: 18, roll: 200, gap: 8, tempo: 64 };

function bpm(microsecondsPerQuarter) {
  return microsecondsPerQuarter ? 60e6 / microsecondsPerQuarter : 0;
}

// What the pictures of the views share: the length of the axis, the keys
// and the tempos shown.
function extentOf(views, axis) {
  let end = 0, lowKey = 127, highKey = 0, lowBpm = Infinity, highBpm = 0;
  for (const view of views) {
    end = Math.max(end, position(view, view.endTick, axis));
    lowKey = Math.min(lowKey, view.lowKey);
    highKey = Math.max(highKey, view.highKey);
    // The tempos that hold for 10 ms at least: one that lasts next to no
    // time (a run on beats may set one for a bar squeezed in front of the
    // first tap) would squash the curve.
    const lasting = view.tempos.filter((t, i) => {
      const next = view.tempos[i + 1];
      return (next ? next.seconds : view.lengthSeconds) - t.seconds >= 0.01;
    });
    for (const t of lasting.length ? lasting : view.tempos) {
      lowBpm = Math.min(lowBpm, bpm(t.microsecondsPerQuarter));
      highBpm = Math.max(highBpm, bpm(t.microsecondsPerQuarter));
    }
  }
  if (lowKey > highKey) [lowKey, highKey] = [48, 72];
  if (highBpm - lowBpm < 1) [lowBpm, highBpm] = [lowBpm - 10, highBpm + 10];
  return { end: end || 1, lowKey, highKey, lowBpm, highBpm };
}


// The lowest and highest key of the view's notes.
function keyRange(view) {
  let lowKey = 127, highKey = 0;
  for (const key of view.notes.key) {
    if (key < lowKey) lowKey = key;
    if (key > highKey) highKey = key;
  }
  view.lowKey = lowKey;
  view.highKey = highKey;
}

function tickAt(view, at, axis) {
  return axis === 'bars' ? tickAtBars(view, at) : tickAtSeconds(view, at);
}

// Every note of the view as pixels of a width × height picture: a row per
// key, coloured by track, in RGBA. The tick at each column's left edge is
// worked out once; the notes of a track come in order of their start, so
// the column of one note is found from the column of the note before.
function rasterNotes(view, axis, extent, width, height) {
  const pixels = new Uint32Array(width * height);
  const edges = new Float64Array(width + 1);
  for (let c = 0; c <= width; ++c) edges[c] = tickAt(view, c / (width - 1) * extent.end, axis);
  const rowHeight = height / (extent.highKey - extent.lowKey + 1);
  const { track, key, start, end } = view.notes;
  let x0 = 0;
  for (let i = 0; i < key.length; ++i) {
    while (x0 > 0 && edges[x0] > start[i]) --x0;
    while (x0 + 1 < width && edges[x0 + 1] <= start[i]) ++x0;
    let x1 = x0 + 1;
    while (x1 < width && edges[x1] < end[i]) ++x1;
    const y0 = Math.floor((extent.highKey - key[i]) * rowHeight);
    const y1 = Math.min(height, Math.max(y0 + 1, Math.floor((extent.highKey - key[i] + 1) * rowHeight)));
    const word = paletteWords[track[i] % paletteWords.length];
    for (let row = y0 * width; row < y1 * width; row += width) {
      for (let p = row + x0; p < row + x1; ++p) pixels[p] = word;
    }
  }
  return pixels;
}

// ---- the tracks: which of them looks like a tap track -----------------------

// Tracks listed at most; a tap-like track beyond them is listed all the same.
const listedTracks = 1000;

// The tracks of the view, with their notes, and whether those look like
// taps as the program judges them when it finds the beats in the notes
// (the view's `tapLike`: one or two keys, tapping along over most of the
// take at a steady pace). `likeliest` is the first tap-like track, one
// named like a tap track first; null when none looks like taps. A file of
// a great many tracks lists the first `listedTracks`. `countedBeat` is the
// beat beats found in the notes are counted in without --beat.
function surveyTracks(view) {
  const count = view.trackCount;
  const notes = new Uint32Array(count);
  for (const t of view.notes.track) ++notes[t];
  const tracks = [];
  for (let t = 0; t < count; ++t) {
    const tapLike = !!view.tapLike[t];
    if (t < listedTracks || tapLike) tracks.push({ number: t, name: view.trackNames[t], notes: notes[t], tapLike });
  }
  const named = (entry) => /tap|beat|click|タップ|拍/i.test(new TextDecoder('shift_jis').decode(entry.name));
  const candidates = tracks.filter((entry) => entry.tapLike).sort((a, b) => named(b) - named(a) || a.number - b.number);
  return { tracks, trackCount: count, likeliest: candidates.length ? candidates[0].number : null,
    countedBeat: view.countedBeat };
}

// The ticks of the track's note-ons in the view, in order, each once.
function tapTicks(view, number) {
  const { track, start } = view.notes;
  const ticks = [];
  for (let i = 0; i < start.length; ++i) if (track[i] === number) ticks.push(start[i]);
  return Uint32Array.from(new Set(ticks)).sort();
}

// How many bars the view holds: its bar lines before its last tick, so a
// song that ends on a bar line does not count the bar that would begin
// there (the bar lines include that closing one).
function barCount(view) {
  const ticks = view.bars.tick;
  let count = 0;
  while (count < ticks.length && ticks[count] < view.endTick) ++count;
  return Math.max(count, Math.min(ticks.length, 1));
}

// The beats of the view: every beat of every bar, the beat being
// `beatTicks` long where the run said so (a beat map's beat), otherwise
// the time signature's (a dotted quarter in 6/8, 9/8 and 12/8). `strong`
// marks a downbeat. At most `limit` beats.
function beatsOf(view, beatTicks = 0, limit = 1 << 20) {
  const bars = view.bars.tick;
  const signatures = view.timeSignatures;
  const ticks = [], strong = [];
  let s = -1;
  for (let i = 0; i < bars.length && ticks.length < limit; ++i) {
    while (s + 1 < signatures.length && signatures[s + 1].tick <= bars[i]) ++s;
    const end = i + 1 < bars.length ? bars[i + 1] : view.endTick;
    let beat = beatTicks;
    if (!beat) {
      const numerator = s >= 0 ? signatures[s].numerator : 4;
      const power = s >= 0 ? signatures[s].denominatorPower & 31 : 2;
      beat = 4 * view.division / 2 ** power;
      if (numerator > 3 && numerator % 3 === 0 && power >= 3) beat *= 3;
    }
    if (!(beat >= 1)) beat = end - bars[i] || 1;
    for (let tick = bars[i]; (tick < end || (i + 1 === bars.length && tick === bars[i])) && ticks.length < limit;
      tick += beat) {
      ticks.push(Math.round(tick));
      strong.push(tick === bars[i] ? 1 : 0);
    }
  }
  return { tick: Float64Array.from(ticks), strong: Uint8Array.from(strong) };
}

// The view's notes to be played: seconds from the song's start, in order
// of their start, with key, velocity and channel.
function scoreOf(view) {
  const { key, velocity, channel, start, end } = view.notes;
  const count = key.length;
  const starts = new Float64Array(count), ends = new Float64Array(count);
  for (let i = 0; i < count; ++i) {
    starts[i] = secondsAt(view, start[i]);
    ends[i] = secondsAt(view, end[i]);
  }
  const order = Uint32Array.from({ length: count }, (_, i) => i).sort((a, b) => starts[a] - starts[b]);
  return {
    start: Float64Array.from(order, (i) => starts[i]), end: Float64Array.from(order, (i) => ends[i]),
    key: Uint8Array.from(order, (i) => key[i]), velocity: Uint8Array.from(order, (i) => velocity[i]),
    channel: Uint8Array.from(order, (i) => channel[i]),
  };
}

if (typeof module !== 'undefined' && module.exports)
  module.exports = { surveyTracks, tapTicks, barCount, beatsOf, scoreOf, secondsAt, tickAtSeconds };
