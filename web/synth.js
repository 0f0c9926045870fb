// The page's synthesizer: a few oscillators and a noise buffer on the Web
// Audio API, enough to hear whether the notes stand where they should. A
// melodic note is a plucked tone (a triangle and a softer octave through a
// low-pass filter, struck in 3 ms and dying away); channel 10 is a drum kit
// of filtered noise and falling sines; the click is a short high sine, its
// downbeat higher and louder. Every sound starts at the time it is given
// on the audio clock, so a note sounds within a sample of its time.
'use strict';

class QuillbeatSynth {
  // `context` is an AudioContext or an OfflineAudioContext.
  constructor(context) {
    this.context = context;
    this.output = context.createGain();
    this.output.gain.value = 0.3;
    // Many notes at once are rounded off softly instead of clipping; a
    // curve has no delay, so every sound keeps its time.
    const soft = context.createWaveShaper();
    soft.curve = Float32Array.from({ length: 1025 }, (_, i) => Math.tanh((i - 512) / 256));
    this.output.connect(soft).connect(context.destination);
    // The sounds scheduled and not yet over, so that a pause silences them.
    this.voices = new Set();
    const length = Math.round(context.sampleRate * 0.5);
    this.noise = context.createBuffer(1, length, context.sampleRate);
    const samples = this.noise.getChannelData(0);
    let seed = 22222;
    for (let i = 0; i < length; ++i) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      samples[i] = seed / 0x3fffffff - 1;
    }
  }

  // Keeps `nodes` (sources) until `end`, when they are over.
  keep(nodes, end) {
    const voice = { nodes, end };
    this.voices.add(voice);
    nodes[0].onended = () => this.voices.delete(voice);
    return voice;
  }

  // An envelope: silent until `at`, up to `peak` in 3 ms, then down to
  // `sustain` of it with the time constant `decay`; from `release` it dies
  // within about 60 ms.
  envelope(at, peak, sustain, decay, release) {
    const gain = this.context.createGain();
    const g = gain.gain;
    g.setValueAtTime(0, 0);
    g.setValueAtTime(0, at);
    g.linearRampToValueAtTime(peak, at + 0.003);
    g.setTargetAtTime(peak * sustain, at + 0.003, decay);
    g.setTargetAtTime(0, release, 0.02);
    return gain;
  }

  // A melodic note of `key` (MIDI key) at `velocity` (1 to 127), sounding
  // from `at` for `duration` seconds.
  note(at, duration, key, velocity) {
    const context = this.context;
    const frequency = 440 * 2 ** ((key - 69) / 12);
    const loud = (velocity / 127) ** 1.5 * 0.5;
    const release = at + Math.max(duration, 0.02);
    const end = release + 0.15;
    const gain = this.envelope(at, loud, 0.25, 0.35 + 60 / frequency, release);
    const filter = context.createBiquadFilter();
    filter.type = 'lowpass';
    filter.frequency.value = Math.min(frequency * (3 + 5 * velocity / 127), 16000);
    filter.connect(gain).connect(this.output);
    const nodes = [];
    for (const [type, multiple, level] of [['triangle', 1, 1], ['sine', 2, key < 48 ? 0.15 : 0.35]]) {
      const oscillator = context.createOscillator();
      oscillator.type = type;
      oscillator.frequency.value = frequency * multiple;
      const mix = context.createGain();
      mix.gain.value = level;
      oscillator.connect(mix).connect(filter);
      oscillator.start(at);
      oscillator.stop(end);
      nodes.push(oscillator);
    }
    return this.keep(nodes, end);
  }

  // Filtered noise from `at`: a band around `frequency` of quality `q`.
  noiseBurst(at, length, level, type, frequency, q = 1) {
    const context = this.context;
    const source = context.createBufferSource();
    source.buffer = this.noise;
    const filter = context.createBiquadFilter();
    filter.type = type;
    filter.frequency.value = frequency;
    filter.Q.value = q;
    const gain = this.envelope(at, level, 0, length / 3, at + length);
    source.connect(filter).connect(gain).connect(this.output);
    source.start(at, 0, Math.min(length + 0.1, 0.5));
    return source;
  }

  // A sine falling from `high` to `low` Hz from `at`.
  drop(at, length, level, high, low) {
    const oscillator = this.context.createOscillator();
    oscillator.frequency.setValueAtTime(high, at);
    oscillator.frequency.exponentialRampToValueAtTime(low, at + length);
    const gain = this.envelope(at, level, 0, length / 3, at + length);
    oscillator.connect(gain).connect(this.output);
    oscillator.start(at);
    oscillator.stop(at + length + 0.1);
    return oscillator;
  }

  // A drum of the General MIDI kit (channel 10) by its key.
  drum(at, key, velocity) {
    const loud = (velocity / 127) * 0.7;
    let nodes;
    if (key === 35 || key === 36) nodes = [this.drop(at, 0.25, loud * 1.4, 160, 45)];
    else if (key === 38 || key === 40) nodes = [this.noiseBurst(at, 0.18, loud, 'bandpass', 1800, 0.7),
      this.drop(at, 0.08, loud * 0.6, 330, 180)];
    else if (key === 37 || key === 39) nodes = [this.noiseBurst(at, 0.05, loud, 'bandpass', 2500, 2)];
    else if (key === 42 || key === 44) nodes = [this.noiseBurst(at, 0.05, loud * 0.5, 'highpass', 7000)];
    else if (key === 46) nodes = [this.noiseBurst(at, 0.3, loud * 0.5, 'highpass', 7000)];
    else if (key === 49 || key === 52 || key === 55 || key === 57) nodes = [this.noiseBurst(at, 0.45, loud * 0.5, 'highpass', 5000)];
    else if (key === 51 || key === 53 || key === 59) nodes = [this.noiseBurst(at, 0.35, loud * 0.3, 'bandpass', 6000, 1.5)];
    else if (key >= 41 && key <= 50) nodes = [this.drop(at, 0.25, loud, 60 + (key - 41) * 18, 40 + (key - 41) * 12)];
    else nodes = [this.noiseBurst(at, 0.08, loud * 0.6, 'bandpass', 400 + (key % 24) * 200, 3)];
    return this.keep(nodes, at + 0.6);
  }

  // One note of the file: on channel 10 (9 counted from 0) a drum.
  play(at, duration, key, velocity, channel) {
    return channel === 9 ? this.drum(at, key, velocity) : this.note(at, duration, key, velocity);
  }

  // A click of the metronome: `strong` on a downbeat.
  click(at, strong) {
    const oscillator = this.context.createOscillator();
    oscillator.frequency.value = strong ? 1760 : 1320;
    const gain = this.envelope(at, strong ? 0.9 : 0.5, 0, 0.012, at + 0.04);
    oscillator.connect(gain).connect(this.output);
    oscillator.start(at);
    oscillator.stop(at + 0.1);
    return this.keep([oscillator], at + 0.1);
  }

  // Silences every sound at once (a pause).
  silence() {
    const now = this.context.currentTime;
    for (const voice of this.voices) {
      for (const node of voice.nodes) {
        try {
          node.stop(now);
        } catch {
          // Not started yet and stopped anyway: nothing to do.
        }
      }
    }
    this.voices.clear();
  }
}

// The notes of a score in time order from `from` seconds: those whose
// start lies in [from, to). A score is { start, end (seconds, in order of
// start), key, velocity, channel }, and clicks { time, strong }.
function quillbeatFirstAtOrAfter(times, from) {
  let low = 0, high = times.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (times[middle] < from) low = middle + 1;
    else high = middle;
  }
  return low;
}

// Renders `score` (and `clicks`, when given) from `from` to `to` seconds of
// the song into an OfflineAudioContext at `speed`: the sound the page plays.
async function quillbeatRenderOffline(score, clicks, from, to, speed = 1, sampleRate = 44100) {
  const length = Math.ceil(((to - from) / speed + 0.5) * sampleRate);
  const context = new OfflineAudioContext(1, length, sampleRate);
  const synth = new QuillbeatSynth(context);
  const at = (seconds) => (seconds - from) / speed;
  for (let i = quillbeatFirstAtOrAfter(score.start, from); i < score.start.length && score.start[i] < to; ++i)
    synth.play(at(score.start[i]), (score.end[i] - score.start[i]) / speed, score.key[i], score.velocity[i], score.channel[i]);
  if (clicks) {
    for (let i = quillbeatFirstAtOrAfter(clicks.time, from); i < clicks.time.length && clicks.time[i] < to; ++i)
      synth.click(at(clicks.time[i]), clicks.strong[i] === 1);
  }
  return context.startRendering();
}
