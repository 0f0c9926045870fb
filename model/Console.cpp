// This file is compiled with -fexec-charset=CP932: the literals below are
// UTF-8 here and Shift-JIS in the program.
#include "model/Console.h"

#include <array>
#include <iostream>

namespace quillbeat {
namespace {

struct Entry {
    Text id;
    std::string_view bytes;
};

constexpr std::array kTexts{
    Entry{Text::Banner, "; Quillbeat v2.0"},
    Entry{Text::NoArguments, "midiファイル と 倍率 を指定して下さい。"},
    Entry{Text::NoRatio, "倍率を指定して下さい"},
    Entry{Text::Usage, "Quillbeat\tmidiファイル(\"*.mid\")\t[開始小節(0):]倍率(1.2345)"},
    Entry{Text::Done, "done."},
    Entry{Text::NoTracks, "トラックが1つも読み込めなかったので、何も出力しないよ"},
    Entry{Text::BadRatio, "倍率が正しくないよ、0より大きい数を指定して下さい"},
    Entry{Text::BadStartMeasure, "開始小節が正しくないよ、数を指定して下さい"},

    Entry{Text::FileOpenFailed, "File Openできなかった"},
    Entry{Text::FileHeaderReadFailed, "File Header 読み込みでエラー"},
    Entry{Text::NotMThd, "File Header チャンク'MThd'を認識できない、これ midiファイルじゃないよ"},
    Entry{Text::MainHeaderSize, "; Main Header Size "},
    Entry{Text::ByteSuffix, " byte."},
    Entry{Text::BadMainHeaderSize, "Main Headerのサイズ("},
    Entry{Text::BadMainHeaderSizeEnd, "BYTE)が異常だよ？"},
    Entry{Text::MainHeaderReadFailed, "Main Header 読み込みでエラー"},
    Entry{Text::MidiFormat, "; midi format "},
    Entry{Text::TrackCount, "\n; track count "},
    Entry{Text::TimeBase, "\n; Time base   "},
    Entry{Text::AfterHeaderTruncated, "Main Header の後が途切れてる"},
    Entry{Text::Track, "; Track "},
    Entry{Text::TrackHeaderReadFailed, "Track Header 読み込みでエラー"},
    Entry{Text::NotMTrk, "Track Header チャンク'MTrk'を認識できない、トラックが壊れてる"},
    Entry{Text::TrackDataSize, "Track Data Size "},

    Entry{Text::DeltaTimeReadFailed, "デルタタイム読み込みでエラー、midiファイル壊れてませんか？"},
    Entry{Text::StatusReadFailed, "Status 読み込みでエラー"},
    Entry{Text::ReadFailed, "読み込みエラー、midiファイル壊れてませんか？"},
    Entry{Text::NoStatusWarning, "警告:MIDIフォーマット異常 Status("},
    Entry{Text::NoStatusWarningEnd, ")処理強行"},
    Entry{Text::LabelText, "テキスト"},
    Entry{Text::LabelCopyright, "著作権表示"},
    Entry{Text::LabelTrackName, "曲名/トラック名"},
    Entry{Text::LabelInstrument, "楽器名"},
    Entry{Text::LabelLyric, "歌詞"},
    Entry{Text::LabelProgramName, "プログラム名(音色名)"},
    Entry{Text::LabelDeviceName, "デバイス名(音源名)"},

    Entry{Text::FileHeaderWriteFailed, "File Header 出力でエラー"},
    Entry{Text::MainHeaderWriteFailed, "Main Header 出力でエラー"},
    Entry{Text::TrackEncodeFailed, "トラックエンコードでエラー"},
    Entry{Text::TrackHeaderWriteFailed, "Track Header 出力でエラー"},
    Entry{Text::TrackDataWriteFailed, "Track Data 出力でエラー"},
    Entry{Text::DeltaTimeWriteFailed, "デルタタイム出力でエラー"},
    Entry{Text::TooManyTracks, "トラック数が65535を超えているので、midiファイルに出力できないよ"},
    Entry{Text::OutputFinishFailed, "File 出力を完了できなかった"},

    Entry{Text::StartMeasureTooLarge, "開始小節が大きすぎて、ティックで表せないよ"},
    Entry{Text::StretchOutOfRange, "伸ばした後のティックかテンポが範囲を超えるので、出力できないよ"},
};

constexpr bool tableFollowsEnum()
{
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (static_cast<std::size_t>(kTexts[i].id) != i)
            return false;
    return kTexts.back().id == Text::StretchOutOfRange;
}
static_assert(tableFollowsEnum(), "kTexts must list every Text in enum order");

std::ostream* gSink = nullptr;

std::ostream& sink()
{
    return gSink ? *gSink : std::cerr;
}

} // namespace

std::string_view text(Text t)
{
    return kTexts[static_cast<std::size_t>(t)].bytes;
}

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

void setConsoleSink(std::ostream* s)
{
    gSink = s;
}

ConsoleLine& ConsoleLine::operator<<(Text t)
{
    bytes_ += text(t);
    return *this;
}

ConsoleLine& ConsoleLine::operator<<(std::string_view bytes)
{
    bytes_ += bytes;
    return *this;
}

ConsoleLine& ConsoleLine::operator<<(char c)
{
    bytes_ += c;
    return *this;
}

ConsoleLine& ConsoleLine::number(std::uint64_t value)
{
    bytes_ += std::to_string(value);
    return *this;
}

ConsoleLine& ConsoleLine::hex(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    bytes_ += digits;
    return *this;
}

void ConsoleLine::end()
{
    bytes_ += '\n';
    endWithoutNewline();
}

void ConsoleLine::endWithoutNewline()
{
    std::ostream& out = sink();
    out.write(bytes_.data(), static_cast<std::streamsize>(bytes_.size()));
    out.flush();
    bytes_.clear();
}

void say(Text t)
{
    ConsoleLine line;
    line << t;
    line.end();
}

} // namespace quillbeat
