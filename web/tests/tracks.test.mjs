// The tracks the page lists for a run on a tap track, and the one it
// chooses among those the program judges to look like taps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { picture } from './support.mjs';

// A view of tracks, each a list of [key, start tick] notes, named as given,
// the program's judgement of which look like taps given with them.
function viewOf(tracks, names = [], tapLike = []) {
  const notes = tracks.flatMap((list, track) => list.map(([key, start]) => ({ track, key, start })));
  return {
    trackCount: tracks.length,
    trackNames: tracks.map((_, t) => Buffer.from(names[t] ?? '', 'latin1')),
    notes: {
      track: Uint32Array.from(notes, (n) => n.track), key: Uint8Array.from(notes, (n) => n.key),
      start: Uint32Array.from(notes, (n) => n.start),
    },
    tapLike: Uint8Array.from(tracks, (_, t) => (tapLike.includes(t) ? 1 : 0)),
  };
}

const atGaps = (key, gaps) => {
  let tick = 0;
  return [[key, 0], ...gaps.map((gap) => [key, (tick += gap)])];
};

test('the tracks that look like taps are marked; the likeliest is the first, one named as taps first', () => {
  const steady = atGaps(37, Array(10).fill(480));
  for (const [what, tracks, names, tapLike, likeliest] of [
    ['none looks like taps', [[[60, 0]], steady], [], [], null],
    ['one does', [[[60, 0]], steady], [], [1], 1],
    ['the first of two', [[[60, 0]], steady, steady], [], [1, 2], 1],
    ['named as taps', [steady, steady], ['Hats', 'Taps'], [0, 1], 1],
    ['named in Japanese', [steady, steady], ['', '\x83\x5E\x83\x62\x83\x76'], [0, 1], 1],
  ]) {
    const survey = picture.surveyTracks(viewOf(tracks, names, tapLike));
    assert.deepEqual(survey.tracks.map((track) => track.tapLike), tracks.map((_, t) => tapLike.includes(t)), what);
    assert.equal(survey.likeliest, likeliest, what);
  }
});

test('a file of a great many tracks lists the first thousand, and a tap-like track beyond them', () => {
  const tracks = Array.from({ length: 1500 }, (_, t) => (t === 1200 ? atGaps(37, Array(8).fill(120)) : [[60, t]]));
  const survey = picture.surveyTracks(viewOf(tracks, [], [1200]));
  assert.equal(survey.trackCount, 1500);
  assert.equal(survey.tracks.length, 1001);
  assert.deepEqual(survey.tracks.at(-1), { number: 1200, name: Buffer.from(''), notes: 9, tapLike: true });
  assert.equal(survey.likeliest, 1200);
  assert.deepEqual([...picture.tapTicks(viewOf(tracks), 1200)], [0, 120, 240, 360, 480, 600, 720, 840, 960]);
});
