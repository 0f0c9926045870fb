/*
 * Holds the program's message texts as a constant table and gathers console lines from them. A
 * Text value is the position of its row, so lookup is plain indexing, and a compile-time check
 * keeps row positions and enum values in step. ConsoleLine collects texts, characters and numbers
 * in a string of its own, and nothing leaves it until end() or endWithoutNewline() is called. Both
 * finish in the same place, which hands the gathered bytes to the sink if one is set and to the
 * platform layer otherwise. The sink pointer is the one piece of state that all lines share.
 */
#include "model/Console.h"

#include "platform/ConsoleOutput.h"

#include <array>
#include <ostream>

namespace quillbeat {
namespace {

// Each text as the Shift-JIS bytes the program prints, written as escapes so
// that every compiler produces the same bytes whatever its execution
// character set, with the same text in UTF-8 beside it to read and to check
// the bytes against. tools/sjis_escapes.sh prints the escaped form of a text.
struct Entry {
    // Read only by the compile-time order check; lookups go by the row's position and never search
    // for this value.
    Text id;
    std::string_view bytes;
    // The u8 prefix makes this UTF-8 under every compiler, so unlike a plain literal it can hold
    // the readable characters directly.
    std::u8string_view source;
};

constexpr std::array kTexts{
    Entry{Text::Banner, "; Quillbeat v2.0", u8"; Quillbeat v2.0"},
    Entry{Text::NoArguments,
          "midi\x83\x74\x83\x40\x83\x43\x83\x8B \x82\xC6 \x94\x7B\x97\xA6 \x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2\x81\x42",
          u8"midiファイル と 倍率 を指定して下さい。"},
    Entry{Text::NoRatio,
          "\x94\x7B\x97\xA6\x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2",
          u8"倍率を指定して下さい"},
    Entry{Text::Usage,
          "Quillbeat\tmidi\x83\x74\x83\x40\x83\x43\x83\x8B(\"*.mid\")\t[\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF(0):]\x94\x7B\x97\xA6(1.2345)",
          u8"Quillbeat\tmidiファイル(\"*.mid\")\t[開始小節(0):]倍率(1.2345)"},
    Entry{Text::Done, "done.", u8"done."},
    Entry{Text::NoTracks,
          "\x83\x67\x83\x89\x83\x62\x83\x4E\x82\xAA" "1\x82\xC2\x82\xE0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xC8\x82\xA9\x82\xC1\x82\xBD\x82\xCC\x82\xC5\x81\x41\x89\xBD\x82\xE0\x8F\x6F\x97\xCD\x82\xB5\x82\xC8\x82\xA2\x82\xE6",
          u8"トラックが1つも読み込めなかったので、何も出力しないよ"},
    Entry{Text::BadRatio,
          "\x94\x7B\x97\xA6\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2\x82\xE6\x81\x41" "0\x82\xE6\x82\xE8\x91\xE5\x82\xAB\x82\xA2\x90\x94\x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2",
          u8"倍率が正しくないよ、0より大きい数を指定して下さい"},
    Entry{Text::BadStartMeasure,
          "\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2\x82\xE6\x81\x41\x90\x94\x82\xF0\x8E\x77\x92\xE8\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2",
          u8"開始小節が正しくないよ、数を指定して下さい"},
    Entry{Text::AskParameters,
          "\x94\x7B\x97\xA6\x82\xF0\x93\xFC\x97\xCD\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2 ([\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF(0):]\x94\x7B\x97\xA6(1.2345)): ",
          u8"倍率を入力して下さい ([開始小節(0):]倍率(1.2345)): "},
    Entry{Text::PressEnter,
          "Enter \x83\x4C\x81\x5B\x82\xF0\x89\x9F\x82\xB7\x82\xC6\x8F\x49\x97\xB9\x82\xB5\x82\xDC\x82\xB7",
          u8"Enter キーを押すと終了します"},

    Entry{Text::FileOpenFailed,
          "File Open\x82\xC5\x82\xAB\x82\xC8\x82\xA9\x82\xC1\x82\xBD",
          u8"File Openできなかった"},
    Entry{Text::FileHeaderReadFailed,
          "File Header \x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"File Header 読み込みでエラー"},
    Entry{Text::NotMThd,
          "File Header \x83\x60\x83\x83\x83\x93\x83\x4E'MThd'\x82\xF0\x94\x46\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x81\x41\x82\xB1\x82\xEA midi\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xB6\x82\xE1\x82\xC8\x82\xA2\x82\xE6",
          u8"File Header チャンク'MThd'を認識できない、これ midiファイルじゃないよ"},
    Entry{Text::MainHeaderSize, "; Main Header Size ", u8"; Main Header Size "},
    Entry{Text::ByteSuffix, " byte.", u8" byte."},
    Entry{Text::BadMainHeaderSize,
          "Main Header\x82\xCC\x83\x54\x83\x43\x83\x59(",
          u8"Main Headerのサイズ("},
    Entry{Text::BadMainHeaderSizeEnd,
          "BYTE)\x82\xAA\x88\xD9\x8F\xED\x82\xBE\x82\xE6\x81\x48",
          u8"BYTE)が異常だよ？"},
    Entry{Text::MainHeaderReadFailed,
          "Main Header \x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Main Header 読み込みでエラー"},
    Entry{Text::MidiFormat, "; midi format ", u8"; midi format "},
    Entry{Text::TrackCount, "\n; track count ", u8"\n; track count "},
    Entry{Text::TimeBase, "\n; Time base   ", u8"\n; Time base   "},
    Entry{Text::AfterHeaderTruncated,
          "Main Header \x82\xCC\x8C\xE3\x82\xAA\x93\x72\x90\xD8\x82\xEA\x82\xC4\x82\xE9",
          u8"Main Header の後が途切れてる"},
    Entry{Text::Track, "; Track ", u8"; Track "},
    Entry{Text::TrackHeaderReadFailed,
          "Track Header \x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Track Header 読み込みでエラー"},
    Entry{Text::NotMTrk,
          "Track Header \x83\x60\x83\x83\x83\x93\x83\x4E'MTrk'\x82\xF0\x94\x46\x8E\xAF\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x81\x41\x83\x67\x83\x89\x83\x62\x83\x4E\x82\xAA\x89\xF3\x82\xEA\x82\xC4\x82\xE9",
          u8"Track Header チャンク'MTrk'を認識できない、トラックが壊れてる"},
    Entry{Text::TrackDataSize, "Track Data Size ", u8"Track Data Size "},

    Entry{Text::DeltaTimeReadFailed,
          "\x83\x66\x83\x8B\x83\x5E\x83\x5E\x83\x43\x83\x80\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC5\x83\x47\x83\x89\x81\x5B\x81\x41midi\x83\x74\x83\x40\x83\x43\x83\x8B\x89\xF3\x82\xEA\x82\xC4\x82\xDC\x82\xB9\x82\xF1\x82\xA9\x81\x48",
          u8"デルタタイム読み込みでエラー、midiファイル壊れてませんか？"},
    Entry{Text::StatusReadFailed,
          "Status \x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Status 読み込みでエラー"},
    Entry{Text::ReadFailed,
          "\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83\x47\x83\x89\x81\x5B\x81\x41midi\x83\x74\x83\x40\x83\x43\x83\x8B\x89\xF3\x82\xEA\x82\xC4\x82\xDC\x82\xB9\x82\xF1\x82\xA9\x81\x48",
          u8"読み込みエラー、midiファイル壊れてませんか？"},
    Entry{Text::NoStatusWarning,
          "\x8C\x78\x8D\x90:MIDI\x83\x74\x83\x48\x81\x5B\x83\x7D\x83\x62\x83\x67\x88\xD9\x8F\xED Status(",
          u8"警告:MIDIフォーマット異常 Status("},
    Entry{Text::NoStatusWarningEnd,
          ")\x8F\x88\x97\x9D\x8B\xAD\x8D\x73",
          u8")処理強行"},
    Entry{Text::LabelText,
          "\x83\x65\x83\x4C\x83\x58\x83\x67",
          u8"テキスト"},
    Entry{Text::LabelCopyright,
          "\x92\x98\x8D\xEC\x8C\xA0\x95\x5C\x8E\xA6",
          u8"著作権表示"},
    Entry{Text::LabelTrackName,
          "\x8B\xC8\x96\xBC/\x83\x67\x83\x89\x83\x62\x83\x4E\x96\xBC",
          u8"曲名/トラック名"},
    Entry{Text::LabelInstrument,
          "\x8A\x79\x8A\xED\x96\xBC",
          u8"楽器名"},
    Entry{Text::LabelLyric,
          "\x89\xCC\x8E\x8C",
          u8"歌詞"},
    Entry{Text::LabelProgramName,
          "\x83\x76\x83\x8D\x83\x4F\x83\x89\x83\x80\x96\xBC(\x89\xB9\x90\x46\x96\xBC)",
          u8"プログラム名(音色名)"},
    Entry{Text::LabelDeviceName,
          "\x83\x66\x83\x6F\x83\x43\x83\x58\x96\xBC(\x89\xB9\x8C\xB9\x96\xBC)",
          u8"デバイス名(音源名)"},

    Entry{Text::FileHeaderWriteFailed,
          "File Header \x8F\x6F\x97\xCD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"File Header 出力でエラー"},
    Entry{Text::MainHeaderWriteFailed,
          "Main Header \x8F\x6F\x97\xCD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Main Header 出力でエラー"},
    Entry{Text::TrackEncodeFailed,
          "\x83\x67\x83\x89\x83\x62\x83\x4E\x83\x47\x83\x93\x83\x52\x81\x5B\x83\x68\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"トラックエンコードでエラー"},
    Entry{Text::TrackHeaderWriteFailed,
          "Track Header \x8F\x6F\x97\xCD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Track Header 出力でエラー"},
    Entry{Text::TrackDataWriteFailed,
          "Track Data \x8F\x6F\x97\xCD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"Track Data 出力でエラー"},
    Entry{Text::DeltaTimeWriteFailed,
          "\x83\x66\x83\x8B\x83\x5E\x83\x5E\x83\x43\x83\x80\x8F\x6F\x97\xCD\x82\xC5\x83\x47\x83\x89\x81\x5B",
          u8"デルタタイム出力でエラー"},
    Entry{Text::TooManyTracks,
          "\x83\x67\x83\x89\x83\x62\x83\x4E\x90\x94\x82\xAA" "65535\x82\xF0\x92\xB4\x82\xA6\x82\xC4\x82\xA2\x82\xE9\x82\xCC\x82\xC5\x81\x41midi\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x8F\x6F\x97\xCD\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x82\xE6",
          u8"トラック数が65535を超えているので、midiファイルに出力できないよ"},
    Entry{Text::OutputFinishFailed,
          "File \x8F\x6F\x97\xCD\x82\xF0\x8A\xAE\x97\xB9\x82\xC5\x82\xAB\x82\xC8\x82\xA9\x82\xC1\x82\xBD",
          u8"File 出力を完了できなかった"},

    Entry{Text::StartMeasureTooLarge,
          "\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF\x82\xAA\x91\xE5\x82\xAB\x82\xB7\x82\xAC\x82\xC4\x81\x41\x83\x65\x83\x42\x83\x62\x83\x4E\x82\xC5\x95\x5C\x82\xB9\x82\xC8\x82\xA2\x82\xE6",
          u8"開始小節が大きすぎて、ティックで表せないよ"},
    Entry{Text::StretchOutOfRange,
          "\x90\x4C\x82\xCE\x82\xB5\x82\xBD\x8C\xE3\x82\xCC\x83\x65\x83\x42\x83\x62\x83\x4E\x82\xA9\x83\x65\x83\x93\x83\x7C\x82\xAA\x94\xCD\x88\xCD\x82\xF0\x92\xB4\x82\xA6\x82\xE9\x82\xCC\x82\xC5\x81\x41\x8F\x6F\x97\xCD\x82\xC5\x82\xAB\x82\xC8\x82\xA2\x82\xE6",
          u8"伸ばした後のティックかテンポが範囲を超えるので、出力できないよ"},

    Entry{Text::TimeCodeDivision,
          "\x83\x74\x83\x8C\x81\x5B\x83\x80\x92\x50\x88\xCA(SMPTE)\x82\xC5\x8E\x9E\x8A\xD4\x82\xF0\x90\x94\x82\xA6\x82\xE9\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xC9\x82\xCD\x81\x41\x90\x4C\x82\xCE\x82\xB7\x94\x8F\x82\xE0\x8F\xAC\x90\xDF\x82\xE0\x82\xC8\x82\xA2\x82\xE6",
          u8"フレーム単位(SMPTE)で時間を数えるファイルには、伸ばす拍も小節もないよ"},
    Entry{Text::StartBeyondEnd,
          "\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF\x82\xAA\x8B\xC8\x82\xCC\x8F\x49\x82\xED\x82\xE8\x82\xE6\x82\xE8\x8C\xE3\x82\xEB\x82\xBE\x82\xE6\x81\x41\x82\xB1\x82\xCC\x8B\xC8\x82\xCD",
          u8"開始小節が曲の終わりより後ろだよ、この曲は"},
    Entry{Text::StartBeyondEndEnd,
          "\x8F\xAC\x90\xDF\x82\xB5\x82\xA9\x82\xC8\x82\xA2\x82\xE6",
          u8"小節しかないよ"},
    Entry{Text::SkippedChunk, "\x83\x60\x83\x83\x83\x93\x83\x4E'", u8"チャンク'"},
    Entry{Text::SkippedChunkSize, "'(", u8"'("},
    Entry{Text::SkippedChunkEnd,
          " byte)\x82\xCD\x92\x6D\x82\xE7\x82\xC8\x82\xA2\x8E\xED\x97\xDE\x82\xC8\x82\xCC\x82\xC5\x93\xC7\x82\xDD\x94\xF2\x82\xCE\x82\xB5\x82\xBD",
          u8" byte)は知らない種類なので読み飛ばした"},
    Entry{Text::OutOfMemory,
          "\x83\x81\x83\x82\x83\x8A\x82\xAA\x91\xAB\x82\xE8\x82\xC8\x82\xAD\x82\xC8\x82\xC1\x82\xBD\x82\xCC\x82\xC5\x81\x41\x89\xBD\x82\xE0\x8F\x6F\x97\xCD\x82\xB5\x82\xC8\x82\xA2\x82\xE6",
          u8"メモリが足りなくなったので、何も出力しないよ"},
    Entry{Text::FileErrorReason,
          "\x8C\xB4\x88\xF6:",
          u8"原因:"},
    Entry{Text::UnclearStartMeasure,
          "\x8C\x78\x8D\x90:\x8A\x4A\x8E\x6E\x8F\xAC\x90\xDF ",
          u8"警告:開始小節 "},
    Entry{Text::UnclearRatio,
          "\x8C\x78\x8D\x90:\x94\x7B\x97\xA6 ",
          u8"警告:倍率 "},
    Entry{Text::UnclearNumberUsed,
          " \x82\xC9\x90\x94\x82\xC6\x82\xB5\x82\xC4\x93\xC7\x82\xDF\x82\xC8\x82\xA2\x95\x94\x95\xAA\x82\xAA\x82\xA0\x82\xE9\x82\xCC\x82\xC5\x81\x41",
          u8" に数として読めない部分があるので、"},
    Entry{Text::UnclearNumberEnd,
          " \x82\xC6\x82\xB5\x82\xC4\x88\xB5\x82\xA4\x82\xE6",
          u8" として扱うよ"},
    Entry{Text::ExtraArgumentsIgnored,
          "\x8C\x78\x8D\x90:3\x82\xC2\x96\xDA\x88\xC8\x8D\x7E\x82\xCC\x88\xF8\x90\x94\x82\xCD\x8E\x67\x82\xED\x82\xC8\x82\xA2\x82\xE6:",
          u8"警告:3つ目以降の引数は使わないよ:"},
};

// Evaluated by the compiler, so a misplaced row stops the build instead of printing the wrong
// message. If the row for NoRatio (value 2) were left out, index 2 would hold Usage (value 3) and
// the loop would return false.
constexpr bool tableFollowsEnum()
{
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<std::size_t>(kTexts[i].id) != i)
            return false;
    // The loop alone accepts a table cut short at its end, since the remaining rows still match
    // their positions. Naming the last row catches that: a table ending at UnclearNumberEnd passes
    // the loop and fails here. A row added at the end has to be named here in its place.
    return kTexts.back().id == Text::ExtraArgumentsIgnored;
}
static_assert(tableFollowsEnum(), "kTexts must list every Text in enum order");

// Null selects the platform's console output. The stream is borrowed, not owned, so it must stay
// alive until another sink or nullptr replaces it.
std::ostream* gSink = nullptr;

} // namespace

// The index is not checked, so t must be below textCount(). The view points into a string literal
// and stays valid for the whole run, so callers may keep it without copying.
std::string_view text(Text t)
{
    return kTexts[static_cast<std::size_t>(t)].bytes;
}

// Takes the same row as text() and has the same precondition; the two results differ in encoding
// and character type, not in content.
std::u8string_view sourceText(Text t)
{
    return kTexts[static_cast<std::size_t>(t)].source;
}

std::size_t textCount()
{
    return kTexts.size();
}

// Gives the id of the label rather than its bytes, so the result can be streamed straight into a
// ConsoleLine once it is known to hold a value. Type 3 gives LabelTrackName, while 6 and 7 fall in
// the gap between the cases and give nullopt like any other type without a label.
std::optional<Text> textEventLabel(std::uint8_t metaType)
{
    switch (metaType) {
    case 1: return Text::LabelText;
    case 2: return Text::LabelCopyright;
    case 3: return Text::LabelTrackName;
    case 4: return Text::LabelInstrument;
    case 5: return Text::LabelLyric;
    case 8: return Text::LabelProgramName;
    case 9: return Text::LabelDeviceName;
    default: return std::nullopt;
    }
}

// The sink is looked up when a line is written, not when it is begun, so a line already being
// gathered goes to the sink set here.
void setConsoleSink(std::ostream* s)
{
    gSink = s;
}

ConsoleLine& ConsoleLine::operator<<(Text t)
{
    bytes_ += text(t);
    return *this;
}

// The bytes are copied at once, so the viewed text need only live until the call returns.
ConsoleLine& ConsoleLine::operator<<(std::string_view bytes)
{
    bytes_ += bytes;
    return *this;
}

// An integer passed to << would also land here, converted to a char: 65 would append "A". Numbers
// therefore go through number() or hex().
ConsoleLine& ConsoleLine::operator<<(char c)
{
    bytes_ += c;
    return *this;
}

// A negative argument is converted to unsigned before it gets here, so -1 would print as
// 18446744073709551615.
ConsoleLine& ConsoleLine::number(std::uint64_t value)
{
    bytes_ += std::to_string(value);
    return *this;
}

// Works from the lowest four bits upwards and puts each digit in front of the earlier ones. For
// 0x3C it takes C, then 3, giving "3C". There is no padding, so 5 gives "5" and not "05".
ConsoleLine& ConsoleLine::hex(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // The test comes after the body so that zero still yields one digit, "0", rather than nothing.
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    bytes_ += digits;
    return *this;
}

void ConsoleLine::end()
{
    // Added to the gathered bytes rather than written separately, so the line and its end go out
    // in a single write.
    bytes_ += '\n';
    endWithoutNewline();
}

// The one place where gathered bytes leave the object; end() comes through here too.
void ConsoleLine::endWithoutNewline()
{
    if (gSink) {
        // An unformatted write with an explicit length, so the stream's width and fill settings
        // have no effect and a zero byte inside the text does not cut it short.
        gSink->write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
        // Makes an unfinished line, such as a track label waiting for its size, reach the stream
        // before the message that completes it.
        gSink->flush();
    } else {
        writeConsoleBytes(bytes_);
    }
    // Leaves the object empty and ready for the next line; without this, a second end() would
    // write the earlier text again.
    bytes_.clear();
}

void say(Text t)
{
    ConsoleLine line;
    line << t;
    line.end();
}

void sayFileReason(std::string_view path, std::string_view reason)
{
    ConsoleLine line;
    line << Text::FileErrorReason << '"' << path << "\": " << reason;
    line.end();
}

} // namespace quillbeat
