// Every text of the page, in English and in Japanese side by side. The page
// names a text by its key, never by its words; `{name}` in a text stands for
// a value put in where it is shown. The program's own console lines are not
// here: they are shown as the program prints them.
'use strict';

const quillbeatLanguages = ['en', 'ja'];

const quillbeatTexts = {
  'title': {
    en: 'Quillbeat: stretch the notated time of a MIDI file',
    ja: 'Quillbeat: MIDI ファイルの記譜上の時間を伸び縮みさせる',
  },
  'intro': {
    en: 'Stretch the notated time of a MIDI file without changing how it sounds: from a chosen measure on, ' +
      'every note moves to more (or fewer) ticks, bars and beats, and every tempo changes by the same ratio.',
    ja: '聞こえ方はそのままに、MIDI ファイルの記譜上の時間を伸び縮みさせます。選んだ小節から後ろのすべての音符が' +
      'より多い（または少ない）ティック・拍・小節に移り、すべてのテンポが同じ倍率で変わります。',
  },
  'language.label': { en: 'Language', ja: '言語' },
  'language.en': { en: 'English', ja: 'English' },
  'language.ja': { en: '日本語', ja: '日本語' },

  'file.choose': { en: 'Choose a .mid file', ja: '.mid ファイルを選ぶ' },
  'file.drop': { en: 'or drop it here.', ja: 'または、ここにドロップしてください。' },
  'file.private': {
    en: 'The file stays on this computer: it is read and stretched inside this page, and nothing is uploaded.',
    ja: 'ファイルはこのコンピューターから出ません。このページの中で読み込んで伸縮し、どこにもアップロードしません。',
  },
  'file.chosen': { en: '{name}, {bytes} bytes', ja: '{name}（{bytes} バイト）' },

  'start.label': { en: 'Start measure', ja: '開始小節' },
  'start.hint': { en: 'or click a bar in the pictures', ja: 'または図の小節をクリック' },
  'ratio.label': { en: 'Ratio', ja: '倍率' },
  'tempos.before': { en: 'Played at', ja: '演奏テンポ' },
  'tempos.between': { en: 'into a', ja: 'を' },
  'tempos.after': { en: 'grid', ja: 'のグリッドに' },
  'tempos.played': { en: 'played tempo', ja: '演奏テンポ' },
  'tempos.grid': { en: 'grid tempo', ja: 'グリッドのテンポ' },
  'tempos.set': { en: 'Set the ratio', ja: '倍率にする' },
  'ratio.hint': { en: 'or several: 1:0.8 9:0.85', ja: '複数なら 1:0.8 9:0.85 のように' },
  'parameters.text': { en: 'Parameter text:', ja: 'パラメーター：' },
  'parameters.command': { en: 'As a command:', ja: 'コマンドでは：' },

  'mode.label': { en: 'Stretch by', ja: '伸縮のしかた' },
  'mode.ratio': { en: 'Ratio', ja: '倍率' },
  'mode.beats': { en: 'Beats', ja: '拍（タップ）' },
  'beats.track': { en: 'Tap track', ja: 'タップのトラック' },
  'beats.noFile': { en: 'choose a file first', ja: '先にファイルを選んでください' },
  'beats.readingTracks': { en: 'reading the tracks', ja: 'トラックを読み込んでいます' },
  'beats.trackOption': { en: '{number}: {name}, {notes} notes', ja: '{number}：{name}（音符 {notes} 個）' },
  'beats.trackOptionTaps': {
    en: '{number}: {name}, {notes} notes, looks like taps',
    ja: '{number}：{name}（音符 {notes} 個、タップらしい）',
  },
  'beats.unnamed': { en: 'no name', ja: '名前なし' },
  'beats.moreTracks': { en: '… {count} more tracks not listed', ja: '…ほか {count} トラックは一覧にありません' },
  'beats.unit': { en: 'Beat', ja: '1拍' },
  'beats.half': { en: 'half note', ja: '2分音符' },
  'beats.dottedQuarter': { en: 'dotted quarter note', ja: '付点4分音符' },
  'beats.quarter': { en: 'quarter note', ja: '4分音符' },
  'beats.eighth': { en: 'eighth note', ja: '8分音符' },
  'beats.sixteenth': { en: 'sixteenth note', ja: '16分音符' },
  'beats.first': { en: 'First tap at measure', ja: '最初のタップを置く小節' },
  'beats.drop': { en: 'Leave the tap track out', ja: 'タップのトラックを出力に入れない' },
  'beats.hint': {
    en: 'Every note of the tap track is one tap, and each tap lands exactly on the next beat.',
    ja: 'タップのトラックの音符1つが1タップで、タップは1つずつ、ぴったり次の拍に来ます。',
  },

  'progress.reading': { en: 'Reading the file', ja: 'ファイルを読み込んでいます' },
  'progress.starting': { en: 'Starting the program', ja: 'プログラムを起動しています' },
  'progress.copying': { en: 'Copying the file into the program', ja: 'ファイルをプログラムに渡しています' },
  'progress.stretching': { en: 'Stretching', ja: '伸縮しています' },
  'progress.drawing': { en: 'Drawing', ja: '描画しています' },

  'outcome.failed': {
    en: 'The program stopped ({error}). Nothing was written; choose the file again.',
    ja: 'プログラムが止まりました（{error}）。何も書き出していません。ファイルをもう一度選んでください。',
  },
  'outcome.outOfMemory': {
    en: 'Out of memory: this browser could not give the page enough memory for this file, so nothing was ' +
      'written. The page keeps working: try again, or a smaller file.',
    ja: 'メモリ不足：このブラウザーはこのファイルに十分なメモリをページに割り当てられなかったので、何も書き出して' +
      'いません。ページはこのまま使えます。もう一度試すか、もっと小さなファイルを選んでください。',
  },
  'outcome.file': { en: '{name}, {bytes} bytes', ja: '{name}（{bytes} バイト）' },
  'outcome.written': { en: 'Written: {file}.', ja: '書き出しました：{file}' },
  'outcome.salvaged': {
    en: 'Salvaged from a damaged file: the tracks read before the damage were stretched and written ({file}). ' +
      'The messages below say where reading stopped.',
    ja: '壊れたファイルから救い出しました：壊れた箇所より前に読めたトラックを伸縮して書き出しました（{file}）。' +
      'どこで読み込みが止まったかは下のメッセージにあります。',
  },
  'outcome.refused': {
    en: 'Refused: {why}. Nothing was written.',
    ja: '受け付けませんでした：{why}。何も書き出していません。',
  },
  'outcome.taps': {
    en: '{taps} taps set on {beats} beats ({doubles} double taps merged, {missed} missed beats filled in).',
    ja: 'タップ {taps} 個を {beats} 拍に合わせました（二度打ちとしてまとめたタップ {doubles}、抜けとして補った拍 {missed}）。',
  },
  'outcome.firstMoved': {
    en: 'The first tap went to the start of measure {measure}, so that no note comes before the start of the song.',
    ja: '最初のタップより前の音が曲の頭より前に出ないように、最初のタップを {measure} 小節目の頭に置きました。',
  },
  'outcome.reasonJoin': { en: ', so ', ja: '。そのため、' },
  'outcome.noReason': { en: 'no reason given', ja: '理由は示されていません' },
  'download.plain': { en: 'Download', ja: 'ダウンロード' },
  'download.named': { en: 'Download {name}', ja: '{name} をダウンロード' },
  'messages': { en: 'Messages', ja: 'メッセージ' },

  'reason.notMidi': {
    en: 'this is not a MIDI file (it does not begin with an MThd header)',
    ja: 'MIDI ファイルではありません（MThd ヘッダーで始まっていません）',
  },
  'reason.tooShort': { en: 'the file is too short to be a MIDI file', ja: 'MIDI ファイルとしては短すぎます' },
  'reason.noTrack': { en: 'not a single track could be read', ja: 'トラックが1つも読み込めませんでした' },
  'reason.ratio': { en: 'the ratio must be a number above 0', ja: '倍率は0より大きい数にしてください' },
  'reason.startTooLarge': { en: 'the start measure is too large a number', ja: '開始小節の数が大きすぎます' },
  'reason.startBeyondTicks': {
    en: 'the start measure lies beyond what a MIDI file can count in ticks',
    ja: '開始小節が、MIDI ファイルがティックで数えられる範囲を超えています',
  },
  'reason.startPastEnd': {
    en: 'the start measure lies after the end of the song',
    ja: '開始小節が曲の終わりより後ろにあります',
  },
  'reason.overflow': {
    en: 'after stretching, a tick or a tempo would not fit its field in a MIDI file',
    ja: '伸縮した後のティックかテンポが、MIDI ファイルに書ける範囲に収まりません',
  },
  'reason.outOfMemory': {
    en: 'the browser ran out of memory for this file',
    ja: 'このファイルにはブラウザーのメモリが足りませんでした',
  },
  'reason.smpte': {
    en: 'the file counts time in SMPTE frames, so it has no beats or bars to stretch',
    ja: 'このファイルは時間を SMPTE のフレームで数えるので、伸縮する拍も小節もありません',
  },
  'reason.unknownOption': {
    en: 'the program knows no option {option}',
    ja: 'プログラムは {option} というオプションを知りません',
  },
  'reason.optionValue': { en: 'the value of {option} cannot be used', ja: '{option} の値は使えません' },
  'reason.pieceNotNumbers': {
    en: 'the piece "{piece}" is not wholly numbers as [measure:]ratio, which every piece must be when there are several',
    ja: '「{piece}」が [開始小節:]倍率 の形の数だけで書かれていません。倍率を2つ以上並べるときは、どれも数だけで書きます',
  },
  'reason.pieceNotRising': {
    en: 'the start measure of the piece "{piece}" does not come after the one of the piece before it',
    ja: '「{piece}」の開始小節が、その前の倍率の開始小節より後ろにありません',
  },
  'reason.beatsWithRatio': {
    en: 'beats from a tap track and a ratio cannot be used together',
    ja: 'タップのトラックの拍と倍率は一緒に使えません',
  },
  'reason.tapTrackMissing': { en: 'the file has no track "{track}"', ja: 'ファイルに「{track}」というトラックがありません' },
  'reason.tooFewTaps': {
    en: 'the tap track has fewer than two taps (note-ons)',
    ja: 'タップのトラックにタップ（ノートオン）が2つ以上ありません',
  },
  'reason.beatsFormatTwo': {
    en: 'a format 2 file holds independent sequences, so its beats cannot come from one tap track',
    ja: 'フォーマット2のファイルは独立したシーケンスの集まりなので、1つのタップのトラックから拍を取れません',
  },
  'reason.beatNotWholeTicks': {
    en: 'at this file\'s division that beat is not a whole number of ticks (choose another beat, or raise the ' +
      'division with --division on the command line)',
    ja: 'このファイルの分解能では、その1拍が整数のティックになりません（別の拍を選ぶか、コマンドの --division で' +
      '分解能を上げてください）',
  },

  'axis.label': { en: 'Time axis:', ja: '時間軸：' },
  'axis.bars': { en: 'bars', ja: '小節' },
  'axis.seconds': { en: 'seconds', ja: '秒' },
  'axis.hintBars': { en: 'Click a bar to start the stretch there.', ja: '小節をクリックすると、そこから伸縮します。' },
  'axis.hintTaps': {
    en: 'The taps are the thin magenta lines: after the run each stands on a beat.',
    ja: 'タップは細い赤紫の線です。伸縮後はどれも拍の上に来ます。',
  },
  'axis.hintTapsLeft': {
    en: 'The taps are the thin magenta lines; the tap track left the output, so the picture after has none.',
    ja: 'タップは細い赤紫の線です。タップのトラックは出力に入れていないので、伸縮後の図にはありません。',
  },
  'axis.hintPieces': {
    en: 'The red lines mark where each piece starts.',
    ja: '赤い線は、それぞれの倍率が始まる小節です。',
  },
  'axis.hintSeconds': {
    en: 'In seconds the two pictures coincide: the stretch changes the notation, not the sound.',
    ja: '秒で見ると2つの図は重なります。伸縮で変わるのは記譜で、音は変わりません。',
  },
  'before': { en: 'Before', ja: '伸縮前' },
  'after': { en: 'After', ja: '伸縮後' },
  'after.empty': {
    en: 'Nothing was written, so there is no picture after.',
    ja: '何も書き出していないので、伸縮後の図はありません。',
  },
  'picture.bpm': { en: '{bpm} bpm', ja: 'テンポ {bpm}' },

  'summary.format': { en: 'Format', ja: 'フォーマット' },
  'summary.tracks': { en: 'Tracks', ja: 'トラック数' },
  'summary.division': { en: 'Division', ja: '分解能' },
  'summary.divisionValue': { en: '{ticks} ticks per quarter note', ja: '四分音符あたり {ticks} ティック' },
  'summary.bars': { en: 'Bars', ja: '小節数' },
  'summary.length': { en: 'Length', ja: '長さ' },
  'summary.lengthValue': { en: '{seconds} s', ja: '{seconds} 秒' },
  'summary.notes': { en: 'Notes', ja: '音符数' },
  'summary.tempos': { en: 'Tempo changes', ja: 'テンポ変更' },
  'summary.tempo': { en: 'bar {bar}: {bpm} bpm', ja: '{bar} 小節目：テンポ {bpm}' },
  'summary.timeSignatures': { en: 'Time signatures', ja: '拍子' },
  'summary.timeSignature': { en: 'bar {bar}: {signature}', ja: '{bar} 小節目：{signature} 拍子' },
  'summary.noTimeSignature': { en: 'none (4/4)', ja: 'なし（4/4 拍子）' },
  'summary.more': { en: '… {count} more', ja: '…ほか {count} 件' },
  'summary.none': { en: '—', ja: '—' },
};

// The text of `key` in `language`, with its values put in.
function quillbeatText(language, key, values = {}) {
  const entry = quillbeatTexts[key];
  if (!entry) throw new Error(`the page has no text ${key}`);
  return entry[language].replace(/\{(\w+)\}/g, (_, name) => String(values[name]));
}

// The first of the browser's languages (navigator.languages) that the page
// speaks, by its primary tag; English when it speaks none of them.
function quillbeatPreferredLanguage(languages) {
  for (const tag of languages ?? []) {
    const primary = String(tag).toLowerCase().split('-')[0];
    if (quillbeatLanguages.includes(primary)) return primary;
  }
  return 'en';
}

if (typeof module !== 'undefined' && module.exports)
  module.exports = { quillbeatLanguages, quillbeatTexts, quillbeatText, quillbeatPreferredLanguage };
