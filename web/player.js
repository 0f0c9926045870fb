// Plays a score on the page's synthesizer: from a place in the song, at a
// speed, with or without clicks, and says where in the song the sound
// that is heard now stands. Song time is in seconds from the song's start;
// at a speed below 1 the song plays slower, every note at its own pitch.
'use strict';

// Where in the song a sound heard at `heard` (on the audio clock) stands,
// when the song's `from` was scheduled at `startedAt` at `speed`.
function quillbeatSongTime(heard, from, startedAt, speed) {
  return from + (heard - startedAt) * speed;
}

class QuillbeatPlayer {
  constructor() {
    this.context = null;
    this.synth = null;
    this.score = null;        // as scoreOf gives it
    this.clicks = null;       // { time (seconds), strong }, or null
    this.clickBeats = true;   // a click on every beat...
    this.clickBars = true;    // ...and a stronger one on every downbeat
    this.speed = 1;
    this.from = 0;            // the song's seconds where playing starts (or stopped)
    this.startedAt = 0;       // the audio clock's time at which `from` sounds
    this.playing = false;
    this.end = 0;             // the song's length in seconds
    this.onEnd = null;
    this.timer = null;
  }

  // The audio context, made on the first play (a browser lets a page start
  // sound only after the user did something).
  ready() {
    if (!this.context) {
      const Context = self.AudioContext ?? self.webkitAudioContext;
      if (!Context) return null;
      this.context = new Context({ latencyHint: 'interactive' });
      this.synth = new QuillbeatSynth(this.context);
    }
    return this.context;
  }

  // Where the song stands now, in its seconds.
  position() {
    if (!this.playing) return this.from;
    return Math.max(this.from, quillbeatSongTime(this.context.currentTime - this.latency(), this.from,
      this.startedAt, this.speed));
  }

  // How long a sound takes from the audio clock to the ear: the output's
  // latency as the browser reports it.
  latency() {
    const context = this.context;
    return context ? (context.outputLatency || 0) + (context.baseLatency || 0) : 0;
  }

  // The song time of a tap made at `eventTime` (an event's timeStamp, on
  // the page's clock): the audio clock's time then, less what the sound
  // takes to be heard, read back through the speed.
  tapTime(eventTime = performance.now()) {
    const context = this.context;
    let heard;
    const stamp = context.getOutputTimestamp?.();
    if (stamp && stamp.performanceTime > 0 && stamp.contextTime > 0) {
      // The time of the sound leaving the speakers at performanceTime.
      heard = stamp.contextTime + (eventTime - stamp.performanceTime) / 1000;
    } else {
      heard = context.currentTime - (performance.now() - eventTime) / 1000 - this.latency();
    }
    return quillbeatSongTime(heard, this.from, this.startedAt, this.speed);
  }

  async play(from, speed) {
    const context = this.ready();
    if (!context) return false;
    this.stop();
    await context.resume();
    this.from = Math.max(0, from);
    this.speed = speed;
    this.startedAt = context.currentTime + 0.06;
    this.playing = true;
    this.index();
    this.schedule();
    this.timer = setInterval(() => this.schedule(), 25);
    return true;
  }

  // The next note and click to schedule, from `from`.
  index() {
    this.nextNote = this.score ? quillbeatFirstAtOrAfter(this.score.start, this.from) : 0;
    this.nextClick = this.clicks ? quillbeatFirstAtOrAfter(this.clicks.time, this.from) : 0;
  }

  // Everything that starts within the next quarter of a second.
  schedule() {
    if (!this.playing) return;
    const context = this.context, synth = this.synth;
    const horizon = quillbeatSongTime(context.currentTime + 0.25, this.from, this.startedAt, this.speed);
    const at = (seconds) => this.startedAt + (seconds - this.from) / this.speed;
    const score = this.score;
    if (score) {
      // More than a few hundred notes at once is more than anyone hears apart.
      let budget = 400;
      for (; this.nextNote < score.start.length && score.start[this.nextNote] < horizon; ++this.nextNote) {
        const i = this.nextNote;
        if (synth.voices.size > 256 || budget-- <= 0) continue;
        synth.play(at(score.start[i]), (score.end[i] - score.start[i]) / this.speed, score.key[i],
          score.velocity[i], score.channel[i]);
      }
    }
    const clicks = this.clicks;
    if (clicks) {
      for (; this.nextClick < clicks.time.length && clicks.time[this.nextClick] < horizon; ++this.nextClick) {
        const strong = clicks.strong[this.nextClick] === 1;
        if (strong ? this.clickBars || this.clickBeats : this.clickBeats)
          synth.click(at(clicks.time[this.nextClick]), strong && this.clickBars);
      }
    }
    if (this.position() > this.end + 0.3) {
      this.pause();
      this.from = 0;
      this.onEnd?.();
    }
  }

  // Stops where the song stands; play goes on from there.
  pause() {
    if (!this.playing) return;
    this.from = this.position();
    this.stop();
  }

  stop() {
    clearInterval(this.timer);
    this.timer = null;
    this.playing = false;
    this.synth?.silence();
  }

  // Another score (the other view, or clicks switched), going on from the
  // same place in the song while playing.
  setScore(score, clicks, end) {
    this.score = score;
    this.clicks = clicks;
    this.end = end;
    if (this.playing) {
      const position = this.position();
      this.synth.silence();
      this.from = position;
      this.startedAt = this.context.currentTime + 0.03;
      this.index();
      this.schedule();
    }
  }

  seek(seconds) {
    if (this.playing) {
      this.synth.silence();
      this.from = Math.max(0, seconds);
      this.startedAt = this.context.currentTime + 0.03;
      this.index();
      this.schedule();
    } else {
      this.from = Math.max(0, seconds);
    }
  }
}

if (typeof module !== 'undefined' && module.exports) module.exports = { QuillbeatPlayer, quillbeatSongTime };
