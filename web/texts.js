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
    en: 'Re-bar a MIDI file without changing how it sounds. Stretch its notated time by a ratio from a chosen ' +
      'measure on, or take the bars from the beats of a take played without a click: from a track of taps, from ' +
      'the beats found in the notes, or from taps you make here while the take plays. Listen before and after, ' +
      'with a click on every beat, and download the result.',
    ja: '聞こえ方はそのままに、MIDI ファイルの小節線を引き直します。選んだ小節から後ろの記譜上の時間を倍率で' +
      '伸び縮みさせるか、クリックなしで演奏したテイクの拍から小節を作ります。拍は、タップのトラック、音から' +
      '見つけた拍、またはテイクを再生しながらここで打つタップから取ります。前後を拍ごとのクリック付きで聞き比べて、' +
      '結果をダウンロードできます。',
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
  'beats.track': { en: 'Beats from', ja: '拍の取り方' },
  'beats.auto': { en: 'find the beats from the notes', ja: '音から拍を見つける' },
  'beats.autoMissing': {
    en: 'find the beats from the notes (not in this version yet)',
    ja: '音から拍を見つける（このバージョンではまだ使えません）',
  },
  'beats.yourTaps': { en: 'your taps ({count})', ja: 'あなたのタップ（{count} 個）' },
  'beats.noTapTrack': {
    en: 'No track looks like taps, so the beats are found from the notes. Check the marks while the take plays: ' +
      'nudge or remove a wrong one, or tap along to replace them from a point on.',
    ja: 'タップらしいトラックがないので、音から拍を見つけます。テイクを再生しながら印を確かめてください。' +
      'ずれた印は動かすか消し、ある所から先はタップし直して置き換えられます。',
  },
  'beats.noTapTrackNoAuto': {
    en: 'No track looks like taps. Play the take and tap along: press Tap or the space bar on every beat.',
    ja: 'タップらしいトラックがありません。テイクを再生して、拍ごとに「タップ」かスペースキーを押してください。',
  },
  'beats.noBeatsYet': {
    en: 'No beats yet: play the take and tap along.',
    ja: 'まだ拍がありません。テイクを再生してタップしてください。',
  },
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
  'beats.dropMade': { en: 'Leave the beats out of the output', ja: '拍のトラックを出力に入れない' },
  'beats.hint': {
    en: 'Every note of the tap track is one tap, and each tap lands exactly on the next beat; the program ' +
      'moves a tap onto a note played with it.',
    ja: 'タップのトラックの音符1つが1タップで、タップは1つずつ、ぴったり次の拍に来ます。一緒に弾いた音があれば、' +
      'タップはその音に合わせて動きます。',
  },

  'play.play': { en: 'Play', ja: '再生' },
  'play.pause': { en: 'Pause', ja: '一時停止' },
  'play.toStart': { en: 'To the start', ja: '先頭へ' },
  'play.speed': { en: 'Speed', ja: '速さ' },
  'play.speedValue': { en: '{percent}%', ja: '{percent}%' },
  'play.time': { en: '{seconds} s, bar {bar}', ja: '{seconds} 秒・{bar} 小節目' },
  'play.noSound': {
    en: 'This browser gives the page no sound (no Web Audio).',
    ja: 'このブラウザーではページから音を出せません（Web Audio がありません）。',
  },
  'hear.label': { en: 'Hear', ja: '聞く' },
  'hear.before': { en: 'before', ja: '伸縮前' },
  'hear.after': { en: 'after', ja: '伸縮後' },
  'click.beats': { en: 'Click on every beat', ja: '拍ごとにクリック' },
  'click.bars': { en: 'Stronger click on every bar', ja: '小節の頭は強いクリック' },
  'click.hint': { en: 'The clicks sound with the result (after).', ja: 'クリックは伸縮後を聞くときに鳴ります。' },
  'tap.button': { en: 'Tap', ja: 'タップ' },
  'tap.start': { en: 'Tap along', ja: '再生してタップ' },
  'tap.hint': {
    en: 'While the take plays, press Tap, the space bar or touch the button on every beat. Taps from where you ' +
      'start replace those after it; a slower speed makes tapping easier.',
    ja: 'テイクの再生中に、拍ごとに「タップ」かスペースキーを押すか、ボタンに触れてください。打ち始めた所から' +
      '後ろのタップは置き換わります。速さを落とすと打ちやすくなります。',
  },
  'tap.onlyBefore': {
    en: 'Taps count while the take itself (before) plays.',
    ja: 'タップは伸縮前のテイクを聞いているときに数えます。',
  },
  'tap.count': { en: '{count} taps', ja: 'タップ {count} 個' },
  'tap.recording': { en: '{count} taps so far', ja: 'ここまでタップ {count} 個' },
  'marks.label': { en: 'Beat marks', ja: '拍の印' },
  'marks.previous': { en: 'Previous beat', ja: '前の拍' },
  'marks.next': { en: 'Next beat', ja: '次の拍' },
  'marks.earlier': { en: '10 ms earlier', ja: '10ミリ秒前へ' },
  'marks.later': { en: '10 ms later', ja: '10ミリ秒後ろへ' },
  'marks.remove': { en: 'Remove', ja: '消す' },
  'marks.add': { en: 'Add a beat at the cursor', ja: 'カーソルの位置に拍を足す' },
  'marks.none': {
    en: 'Click a mark in the picture before (or use Previous and Next) to choose a beat.',
    ja: '伸縮前の図の印をクリックするか、「前の拍」「次の拍」で拍を選んでください。',
  },
  'marks.selected': { en: 'Beat {number} of {count}, at {seconds} s', ja: '{count} 拍のうち {number} 拍目（{seconds} 秒）' },
  'marks.keys': {
    en: 'In a picture: ← → move the cursor a beat, [ ] choose a beat, Alt+← → nudge it, Delete removes it, ' +
      'Insert adds one at the cursor.',
    ja: '図の中では ← → でカーソルを1拍動かし、[ ] で拍を選び、Alt+← → で動かし、Delete で消し、' +
      'Insert でカーソルの位置に足します。',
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
  'outcome.warned': { en: 'Written, with a warning: {file}.', ja: '書き出しました（警告あり）：{file}' },
  'outcome.warnRatio': {
    en: 'The ratio "{piece}" is not wholly a number, so the run took it as {value}.',
    ja: '倍率「{piece}」に数として読めない部分があるので、{value} として扱いました。',
  },
  'outcome.warnStart': {
    en: 'The start measure "{piece}" is not wholly a number, so the run took it as {value}.',
    ja: '開始小節「{piece}」に数として読めない部分があるので、{value} として扱いました。',
  },
  'outcome.readAs': { en: '"{typed}" was read as {value}.', ja: '「{typed}」を {value} として読みました。' },
  'outcome.typeRatio': { en: 'Type a ratio to run.', ja: '倍率を入力すると実行します。' },
  'outcome.tapsMoved': {
    en: '{taps} taps moved onto the notes played with them (at most {ms} ms).',
    ja: 'タップ {taps} 個を近くの音に合わせて動かしました（最大 {ms} ミリ秒）。',
  },
  'outcome.beatKept': {
    en: 'Bar {bar}, beat {beat}: a long gap kept as one beat, since the notes between do not mark beats ' +
      '(slowing down, or a held note).',
    ja: '{bar} 小節目 {beat} 拍目：間隔が長いけれど、間の音が拍を刻んでいないので1拍のままにしました。',
  },
  'outcome.beatFilled': {
    en: 'Bar {bar}, beat {beat}: a missed tap filled in, since the notes between mark the beat.',
    ja: '{bar} 小節目 {beat} 拍目：間の音が拍を刻んでいるので、抜けたタップの拍を補いました。',
  },
  'outcome.beatMerged': {
    en: 'Bar {bar}, beat {beat}: taps too close together merged as a double tap.',
    ja: '{bar} 小節目 {beat} 拍目：近すぎるタップを二度打ちとしてまとめました。',
  },
  'outcome.beatFilledByBars': {
    en: 'Bar {bar}, beat {beat}: a missed tap filled in, since the bar lines then fall on the strong beats.',
    ja: '{bar} 小節目 {beat} 拍目：小節の頭が強い拍にそろうので、抜けたタップの拍を補いました。',
  },
  'outcome.beatKeptByBars': {
    en: 'Bar {bar}, beat {beat}: a long gap kept as one beat, since the bar lines then fall on the strong beats.',
    ja: '{bar} 小節目 {beat} 拍目：間隔が長いけれど、小節の頭が強い拍にそろうので1拍のままにしました。',
  },
  'outcome.found': {
    en: '{beats} beats found from the notes ({low} to {high} beats a minute).',
    ja: '音から拍を {beats} 個見つけました（1分あたり {low}〜{high} 拍）。',
  },
  'outcome.evidence': {
    en: 'The taps of track {track} were used as evidence.',
    ja: 'トラック {track} のタップを手がかりにしました。',
  },
  'outcome.firstBeatMoved': {
    en: 'The first downbeat went to the start of measure {measure}, so that the notes and the silence before ' +
      'the first beat fit in front of it.',
    ja: '最初の拍より前の音と無音が入るように、最初の強拍を {measure} 小節目の頭に置きました。',
  },
  'outcome.reasonJoin': { en: ', so ', ja: '。そのため、' },
  'outcome.noReason': { en: 'no reason given', ja: '理由は示されていません' },
  'download.take': { en: 'Download the take with its taps ({name})', ja: 'タップ付きのテイクをダウンロード（{name}）' },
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
    en: 'the start measure lies after the end of the song, which has only {count} bars',
    ja: '開始小節が曲の終わりより後ろにあります。この曲は {count} 小節しかありません',
  },
  'reason.pageNumber': {
    en: 'the page cannot read "{piece}" as a number (write a decimal such as 0.8333, or a fraction such as 1/1.2)',
    ja: '「{piece}」を数として読めません（0.8333 のような小数か、1/1.2 のような分数で書いてください）',
  },
  'reason.tooFewNotes': {
    en: 'there are too few notes to find beats in',
    ja: '拍を見つけられるほどの音がありません',
  },
  'reason.notesTooLong': {
    en: 'the notes last longer than 11 hours, too long to find beats in',
    ja: '音が11時間より長く続くので、拍を見つけられません',
  },
  'reason.noAuto': {
    en: 'this version of the program cannot find beats from the notes yet; play the take and tap along instead',
    ja: 'このバージョンのプログラムは、まだ音から拍を見つけられません。代わりにテイクを再生してタップしてください',
  },
  'reason.noTaps': {
    en: 'there are fewer than two beats; play the take and tap along',
    ja: '拍が2つ未満です。テイクを再生してタップしてください',
  },
  'reason.tapsNotAdded': {
    en: 'the taps could not be added to this file, which cannot be read whole',
    ja: 'このファイルは最後まで読めないので、タップを足せませんでした',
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
    en: 'The taps are the thin magenta lines: after the run each stands on a beat, or as far off it as the run ' +
      'moved the tap onto the note played with it.',
    ja: 'タップは細い赤紫の線です。伸縮後はどれも拍の上に来ます（一緒に弾いた音に合わせて動かしたタップは、' +
      'その分だけ拍からずれます）。',
  },
  'axis.hintFound': {
    en: 'The beats found are the blue lines, before and after.',
    ja: '見つけた拍は青い線です（伸縮前と伸縮後）。',
  },
  'axis.hintYourTaps': {
    en: 'Your taps are the magenta lines in the picture before.',
    ja: 'あなたのタップは伸縮前の図の赤紫の線です。',
  },
  'axis.hintEdit': {
    en: 'Click a line to choose it, drag it to move it.',
    ja: '線をクリックすると選べて、ドラッグで動かせます。',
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
  'axis.hintSecondsLater': {
    en: 'In seconds every note keeps its timing, but the output begins with {seconds} s more silence, so the ' +
      'picture after lies that much later.',
    ja: '秒で見ても音のタイミングは変わりませんが、出力は頭の無音が {seconds} 秒長いので、伸縮後の図はその分' +
      '後ろにずれます。',
  },
  'axis.hintSecondsEarlier': {
    en: 'In seconds every note keeps its timing, but the output leaves out {seconds} s of the silence before ' +
      'the first note, so the picture after lies that much earlier.',
    ja: '秒で見ても音のタイミングは変わりませんが、出力は最初の音の前の無音を {seconds} 秒省くので、伸縮後の図は' +
      'その分前にずれます。',
  },
  'axis.hintPlay': {
    en: 'Click the row of bar numbers to play from there.',
    ja: '小節番号の列をクリックすると、そこから再生します。',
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
