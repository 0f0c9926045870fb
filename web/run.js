// Calls the module's run on bytes and copies what it returns out of the
// module's memory. Shared by the page's worker and the tests under node.

// Copies `bytes` into the module's memory once, for any number of runs.
function quillbeatPlaceInput(module, bytes) {
  // Addresses above 2 GB come back negative from the module: >>> 0 makes them unsigned.
  const at = module._malloc(Math.max(bytes.length, 1)) >>> 0;
  if (!at) return null;
  module.HEAPU8.set(bytes, at);
  return { at, size: bytes.length };
}

function quillbeatReleaseInput(module, input) {
  if (input) module._free(input.at);
}

function quillbeatWithText(module, text, use) {
  const size = module.lengthBytesUTF8(text) + 1;
  const at = module._malloc(size) >>> 0;
  module.stringToUTF8(text, at, size);
  try {
    return use(at);
  } finally {
    module._free(at);
  }
}

// The records of a view, as SongView.h lays them out (the module's exports
// check the layout when they are built).
function quillbeatView(module, which) {
  if (!module._qbHasView(which)) return null;
  const u8 = module.HEAPU8, u32 = module.HEAPU32, f64 = module.HEAPF64;
  const noteCount = (module._qbNoteCount(which) >>> 0), notesAt = (module._qbNotes(which) >>> 0);
  const notes = {
    track: new Uint32Array(noteCount), channel: new Uint8Array(noteCount), key: new Uint8Array(noteCount),
    velocity: new Uint8Array(noteCount), start: new Uint32Array(noteCount), end: new Uint32Array(noteCount),
  };
  for (let i = 0, p = notesAt; i < noteCount; ++i, p += 16) {
    notes.track[i] = u32[p >>> 2];
    notes.channel[i] = u8[p + 4];
    notes.key[i] = u8[p + 5];
    notes.velocity[i] = u8[p + 6];
    notes.start[i] = u32[(p + 8) >>> 2];
    notes.end[i] = u32[(p + 12) >>> 2];
  }
  const tempos = [];
  for (let i = 0, p = (module._qbTempos(which) >>> 0); i < module._qbTempoCount(which); ++i, p += 16)
    tempos.push({ tick: u32[p >>> 2], microsecondsPerQuarter: u32[(p + 4) >>> 2], seconds: f64[(p + 8) >>> 3] });
  const timeSignatures = [];
  for (let i = 0, p = (module._qbTimeSignatures(which) >>> 0); i < module._qbTimeSignatureCount(which); ++i, p += 8)
    timeSignatures.push({ tick: u32[p >>> 2], numerator: u8[p + 4], denominatorPower: u8[p + 5] });
  const barCount = (module._qbBarCount(which) >>> 0), barsAt = (module._qbBars(which) >>> 0);
  const bars = { tick: new Uint32Array(barCount), number: new Uint32Array(barCount) };
  for (let i = 0, p = barsAt; i < barCount; ++i, p += 8) {
    bars.tick[i] = u32[p >>> 2];
    bars.number[i] = u32[(p + 4) >>> 2];
  }
  return {
    format: module._qbFormat(which), division: module._qbDivision(which), trackCount: module._qbTrackCount(which),
    endTick: module._qbEndTick(which) >>> 0, lengthSeconds: module._qbLengthSeconds(which),
    notes, tempos, timeSignatures, bars,
    trackNames: Array.from({ length: module._qbTrackCount(which) }, (_, t) => {
      const at = module._qbTrackName(which, t) >>> 0;
      return module.HEAPU8.slice(at, at + (module._qbTrackNameSize(which, t) >>> 0));
    }),
    tapLike: Uint8Array.from({ length: module._qbTrackCount(which) }, (_, t) => module._qbTapLike(which, t)),
    countedBeat: ((code) => `${code >> 1}${code & 1 ? '.' : ''}`)(module._qbCountedBeat(which)),
  };
}

// One run, as the command line runs on a file: the output bytes (null when
// nothing was written), the console bytes (Shift-JIS), the status, whether
// memory ran out, and with `withViews` the pictures of the song as loaded
// and as stretched.
function quillbeatRun(module, input, parameterText, withViews) {
  return quillbeatResult(module, withViews, quillbeatWithText(module, parameterText,
    (text) => module._qbRun(input.at, input.size, text, withViews ? 1 : 0)) !== 0);
}

// The same with the command line's arguments less the file (options, then
// pieces), as an array of strings.
function quillbeatRunArguments(module, input, args, withViews) {
  return quillbeatResult(module, withViews, quillbeatWithText(module, args.join('\n'),
    (text) => module._qbRunArguments(input.at, input.size, text, withViews ? 1 : 0)) !== 0);
}

function quillbeatResult(module, withViews, outOfMemory) {
  const copy = (at, size) => module.HEAPU8.slice(at, at + size);
  const result = {
    status: module._qbStatus(),
    output: module._qbWritten() ? copy((module._qbOutput() >>> 0), (module._qbOutputSize() >>> 0)) : null,
    console: copy((module._qbConsole() >>> 0), (module._qbConsoleSize() >>> 0)),
    outOfMemory,
    loaded: withViews ? quillbeatView(module, 0) : null,
    stretched: withViews ? quillbeatView(module, 1) : null,
  };
  module._qbRelease();
  return result;
}

// The start measure and ratio a parameter text gives, as the run reads it.
function quillbeatParameters(module, parameterText) {
  return quillbeatWithText(module, parameterText, (text) => {
    const at = (module._qbParseParameters(text) >>> 0) >>> 2;
    const u32 = module.HEAPU32;
    const f32 = new Float32Array(new Uint32Array([u32[at + 1], u32[at + 3]]).buffer);
    return {
      startMeasureValid: u32[at] === 1, startMeasureBits: u32[at + 1], startMeasure: f32[0],
      ratioValid: u32[at + 2] === 1, ratioBits: u32[at + 3], ratio: f32[1],
    };
  });
}

// The take at `input` with a track "Taps" of a note at each of `ticks`
// (input ticks), as the program writes it: its bytes, or null when the
// input cannot be read whole.
function quillbeatAddTaps(module, input, ticks) {
  const count = ticks.length;
  const at = module._malloc(Math.max(count, 1) * 4) >>> 0;
  if (!at) return null;
  try {
    module.HEAPU32.set(Uint32Array.from(ticks, (tick) => Math.max(0, Math.round(tick))), at >>> 2);
    const size = module._qbAddTaps(input.at, input.size, at, count);
    if (size < 0) return null;
    const take = (module._qbTake() >>> 0);
    return module.HEAPU8.slice(take, take + size);
  } finally {
    module._free(at);
    module._qbReleaseTake();
  }
}

// Whether the program takes `option` as it stands ("--write-beats").
function quillbeatKnowsOption(module, option) {
  return quillbeatWithText(module, option, (text) => module._qbKnowsOption(text) === 1);
}

if (typeof module !== 'undefined' && module.exports)
  module.exports = {
    quillbeatPlaceInput, quillbeatReleaseInput, quillbeatRun, quillbeatRunArguments, quillbeatParameters,
    quillbeatAddTaps, quillbeatKnowsOption,
  };
