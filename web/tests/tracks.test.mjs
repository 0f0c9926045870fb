// The tracks the page lists for a run on a tap track, and the one it
// chooses: the tap-like track is one key at steady gaps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { picture } from './support.mjs';

// A view of tracks, each a list of [key, start tick] notes, named as given.
function viewOf(tracks, names = []) {
  const notes = tracks.flatMap((list, track) => list.map(([key, start]) => ({ track, key, start })));
  return {
    trackCount: tracks.length,
    trackNames: tracks.map((_, t) => Buffer.from(names[t] ?? '', 'latin1')),
    notes: {
      track: Uint32Array.from(notes, (n) => n.track), key: Uint8Array.from(notes, (n) => n.key),
      start: Uint32Array.from(notes, (n) => n.start),
    },
  };
}

const atGaps = (key, gaps) => {
  let tick = 0;
  return [[key, 0], ...gaps.map((gap) => [key, (tick += gap)])];
};

test('a track of one key at steady gaps looks like taps; the likeliest is chosen', () => {
  const played = [118, 121, 125, 119, 117, 124, 3, 126, 240, 122, 120];
  for (const [what, tracks, names, tapLike, likeliest] of [
    ['played taps, a double tap and a missed beat among them', [[], atGaps(37, played)], [], [false, true], 1],
    ['two keys', [atGaps(37, played).map(([, tick], i) => [i % 2 ? 36 : 37, tick])], [], [false], null],
    ['gaps that wander far', [atGaps(37, [100, 200, 60, 300, 90, 150, 400])], [], [false], null],
    ['too few notes to tell', [atGaps(37, [120, 120])], [], [false], null],
    ['chords on one tick are one tap', [atGaps(37, [0, 120, 0, 121, 120, 119])], [], [true], 0],
    // A steady programmed track varies less than played taps, but a track
    // named as taps goes first.
    ['the steadiest', [atGaps(42, Array(10).fill(240)), atGaps(37, played)], [], [true, true], 0],
    ['named as taps', [atGaps(42, Array(10).fill(240)), atGaps(37, played)], ['Hats', 'Taps'], [true, true], 1],
    ['named in Japanese', [atGaps(42, Array(10).fill(240)), atGaps(37, played)], ['', '\x83\x5E\x83\x62\x83\x76'],
      [true, true], 1],
  ]) {
    const survey = picture.surveyTracks(viewOf(tracks, names));
    assert.deepEqual(survey.tracks.map((track) => track.tapLike), tapLike, what);
    assert.equal(survey.likeliest, likeliest, what);
  }
});

test('a file of a great many tracks lists the first thousand, and a tap-like track beyond them', () => {
  const tracks = Array.from({ length: 1500 }, (_, t) => (t === 1200 ? atGaps(37, Array(8).fill(120)) : [[60, t]]));
  const survey = picture.surveyTracks(viewOf(tracks));
  assert.equal(survey.trackCount, 1500);
  assert.equal(survey.tracks.length, 1001);
  assert.deepEqual(survey.tracks.at(-1), { number: 1200, name: Buffer.from(''), notes: 9, tapLike: true, spread: 0 });
  assert.equal(survey.likeliest, 1200);
  assert.deepEqual([...picture.tapTicks(viewOf(tracks), 1200)], [0, 120, 240, 360, 480, 600, 720, 840, 960]);
});
