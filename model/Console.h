#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quillbeat {

// Every text the program prints. The bytes are Shift-JIS (code page 932).
enum class Text {
    // driver
    Banner,
    NoArguments,
    NoRatio,
    Usage,
    Done,
    NoTracks,
    BadRatio,
    BadStartMeasure,
    AskParameters,        // the prompt for the parameter text, completed by what is typed
    PressEnter,
    // reader
    FileOpenFailed,
    FileHeaderReadFailed,
    NotMThd,
    MainHeaderSize,       // "; Main Header Size " n " byte."
    ByteSuffix,
    BadMainHeaderSize,    // "Main Headerのサイズ(" n "BYTE)が異常だよ？"
    BadMainHeaderSizeEnd,
    MainHeaderReadFailed,
    MidiFormat,           // "; midi format " f "\n; track count " n "\n; Time base   " d
    TrackCount,
    TimeBase,
    AfterHeaderTruncated,
    Track,                // "; Track " i "\t", completed by TrackDataSize or a failure
    TrackHeaderReadFailed,
    NotMTrk,
    TrackDataSize,        // "Track Data Size " n " byte."
    // decoder
    DeltaTimeReadFailed,
    StatusReadFailed,
    ReadFailed,
    NoStatusWarning,      // "警告:MIDIフォーマット異常 Status(" hex ")処理強行"
    NoStatusWarningEnd,
    LabelText,
    LabelCopyright,
    LabelTrackName,
    LabelInstrument,
    LabelLyric,
    LabelProgramName,
    LabelDeviceName,
    // writer and encoder
    FileHeaderWriteFailed,
    MainHeaderWriteFailed,
    TrackEncodeFailed,
    TrackHeaderWriteFailed,
    TrackDataWriteFailed,
    DeltaTimeWriteFailed,
    TooManyTracks,
    OutputFinishFailed,
    // time transformation
    StartMeasureTooLarge,
    StretchOutOfRange,
    TimeCodeDivision,     // measure locator
    StartBeyondEnd,       // measure locator: "開始小節が曲の終わりより後ろだよ、この曲は" n "小節しかないよ"
    StartBeyondEndEnd,
    SkippedChunk,         // reader: "チャンク'" id "'(" n " byte)は知らない種類なので読み飛ばした"
    SkippedChunkSize,
    SkippedChunkEnd,
    OutOfMemory,          // driver
    // the line after a file failure: label, path, the system's reason
    FileErrorReason,
    // driver warnings about the arguments
    UnclearStartMeasure,  // "警告:開始小節 " '"' piece '"' " に数として読めない…" value " として扱うよ"
    UnclearRatio,
    UnclearNumberUsed,
    UnclearNumberEnd,
    ExtraArgumentsIgnored, // no longer printed: every argument after the file is a piece
    // --help, after the banner and the usage line
    HelpSummary,
    HelpRatio,
    HelpStartMeasure,
    HelpNumbers,
    HelpOutput,
    HelpMessages,
    HelpStatus,
    HelpOptions,
    // several ratios, the options and beat maps
    UnknownOption, // followed by the option in double quotes, then the usage line
    BadOptionValue,
    PieceLabel, // "引数 " '"' piece '"' and one of the two ends
    PieceNotNumbersEnd,
    PieceNotRisingEnd,
    BeatsWithRatio,
    BeatTrackMissing, // "拍のトラック " '"' name '"' " が見つからない…"
    BeatTrackMissingEnd,
    TooFewTaps,
    BeatNotWholeTicks,
    BeatsFormatTwo,
    BeatSummary, // "タップ" n "個を" n "拍に…タップ" n "、…拍" n ")"
    BeatSummaryBeats,
    BeatSummaryDoubles,
    BeatSummaryMissed,
    BeatSummaryEnd,
    FirstTapMoved, // … n "小節目の頭に置いたよ"
    FirstTapMovedEnd,
    HelpBeatsUsage, // --help, after HelpOptions
    HelpSeveralRatios,
    HelpBeats,
    HelpBeatTaps,
    HelpBeatUnit,
    HelpFirst,
    HelpDropBeats,
    HelpDivision,
    HelpOptionOrder,
    // beats refined by the notes, and found in them
    TapsMoved, // "タップ" n "個を…(最大" n "ミリ秒)"
    TapsMovedMost,
    TapsMovedEnd,
    OddBeatMeasure, // n "小節目" n "拍目: " and one of the reasons
    OddBeatBeat,
    OddBeatKeptLong,
    OddBeatFilledIn,
    OddBeatDouble,
    OddBeatShort,
    OddBeatsMore, // … n "個あるよ"
    OddBeatsMoreEnd,
    BeatsFound, // "音から拍を" n "個…あたり" n "〜" n "拍)"
    BeatsFoundTempo,
    BeatsFoundTempoTo,
    BeatsFoundEnd,
    TapsAsEvidence, // "トラック" n "のタップ…"
    TapsAsEvidenceEnd,
    TooFewNotesForBeats,
    FirstDownbeatMoved, // … n "小節目の頭に置いたよ" (FirstTapMovedEnd)
    BeatsWritten,
    HelpBeatsAuto,
    HelpWriteBeats,
    HelpStartKept,
    HelpTempo,
    HelpBeatFromSignature,
    HelpGapsByBars,
    OddBeatFilledByBars, // after OddBeatMeasure and OddBeatBeat, as the reasons above
    OddBeatKeptByBars,
    HelpBeatsHeld,
    HelpBeatsBass,
    NotesTooLongForBeats,
};

// The Shift-JIS bytes of a text.
std::string_view text(Text t);
// The same text in UTF-8, as it stands beside the bytes in the table.
std::u8string_view sourceText(Text t);
// How many texts the table holds; Text values run from 0 to this less one.
std::size_t textCount();

// The label printed before a text meta event of this type, if it has one.
std::optional<Text> textEventLabel(std::uint8_t metaType);

// Where console lines go: the standard error stream (through the platform
// layer, which shows them as text on a terminal or console) unless a test or
// a fuzzer redirects them here, unchanged. Passing nullptr restores the
// standard error stream.
void setConsoleSink(std::ostream* sink);
// The sink set last, nullptr for the standard error stream.
std::ostream* consoleSink();

// Where the help and version texts go: the standard output (through the
// platform layer, like the console lines) unless a test redirects them here,
// unchanged. Passing nullptr restores the standard output.
void setOutputSink(std::ostream* sink);

// One console line, gathered and then written in one piece and flushed.
class ConsoleLine {
public:
    ConsoleLine& operator<<(Text t);
    ConsoleLine& operator<<(std::string_view bytes); // written unchanged
    ConsoleLine& operator<<(char c);
    ConsoleLine& argument(std::string_view utf8);    // UTF-8 from outside, in code page 932 (utf8ToCp932)
    ConsoleLine& number(std::uint64_t value);        // unsigned decimal
    ConsoleLine& hex(std::uint64_t value);           // upper-case hexadecimal, no prefix
    // Writes the line with an end of line and flushes.
    void end();
    // Writes what was gathered without an end of line (a line that a later
    // message completes) and flushes.
    void endWithoutNewline();

private:
    std::string bytes_;
};

// Prints one text as a whole line.
void say(Text t);

// Prints one text as a whole line on the standard output: the answer to a
// request for help, which belongs there rather than among the diagnostics.
void sayOnOutput(Text t);

// The line that follows a failed file operation: the label, the path in
// double quotes, converted from UTF-8 to code page 932 as an argument is,
// and the operating system's reason, written unchanged (already code page
// 932 or ASCII).
void sayFileReason(std::string_view path, std::string_view reason);

} // namespace quillbeat
