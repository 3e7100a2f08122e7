// vornal-wav as a user runs it: the WAV it writes (the library's render,
// byte for byte), its one line, bad command lines, damaged songs.
#include "convert.h"
#include "packer.h"
#include "song_builder.h"
#include "song_layout.h"
#include "song_render.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace vornal {
namespace {

using namespace vornal::test;

const char* const kUsage = "Usage: vornal-wav [--chip ym|ay] [--stereo abc|acb|mono] "
                           "[--sample-rate HZ] [--seconds S | --loops N] SONG OUT.wav\n";

std::string wavCommand() {
  return emulated() ? std::string(VORNAL_EMULATOR) + " " + q(VORNAL_WAV_BIN) : q(VORNAL_WAV_BIN);
}

std::uint32_t le32(const ByteVec& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

class WavCli : public testing::Test {
protected:
  void SetUp() override {
    song = buildSong(exampleTune(120, 40));
    writeFile(dir / "song.ym", song);
    // The packed song vornal-wav makes of it in memory.
    ByteVec converted;
    ConvertReport report;
    ASSERT_TRUE(
        convertSong(Bytes(song.data(), song.size()), ConvertOptions(), converted, report).ok);
    packed = packSong(converted, walkLayout(converted).view);
    writeFile(dir / "song.pk", packed);
  }
  RunResult run(const std::string& args) {
    return runShell("cd " + q(dir.path) + " && " + wavCommand() + " " + args);
  }
  // What the library renders: the WAV file vornal-wav must write.
  ByteVec expected(const RenderOptions& options, std::uint64_t samples) {
    SongClock info;
    std::string error;
    EXPECT_TRUE(inspectSong(packed, SongKind::Packed, info, error)) << error;
    SongRender r;
    startRender(r, packed, SongKind::Packed, info, options, samples);
    const int channels = outputChannels(options);
    const auto header = wavHeader(options.sampleRate, channels, samples);
    ByteVec out(header.begin(), header.end());
    out.resize(header.size() + samples * std::size_t(channels) * 2);
    EXPECT_EQ(renderPcm16(r, out.data() + header.size(), samples), samples);
    return out;
  }

  TempDir dir;
  ByteVec song, packed;
};

TEST_F(WavCli, RendersWhatTheLibraryRendersAndSaysWhat) {
  VORNAL_SKIP_WITHOUT_SHELL();
  struct Case {
    const char* args;
    RenderOptions options;
    std::uint64_t samples;
    std::string line; // after "vornal-wav: song.ym (YM6!, 120 frames at 50 Hz) -> out.wav ("
  };
  RenderOptions ay48;
  ay48.chip = ChipType::Ay38910;
  ay48.stereo = StereoMode::Mono;
  ay48.sampleRate = 48000;
  RenderOptions acb;
  acb.stereo = StereoMode::Acb;
  const Case cases[] = {
      // Once through: 120 frames, 2.4 s.
      {"song.ym out.wav", RenderOptions(), 105840,
       "120 frames, 2.40 s at 44100 Hz, stereo ABC, YM2149 at 2000000 Hz)\n"},
      {"--chip ay --stereo mono --sample-rate 48000 song.ym out.wav", ay48, 115200,
       "120 frames, 2.40 s at 48000 Hz, mono, AY-3-8910 at 2000000 Hz)\n"},
      // Twice more the loop from frame 40: 120 + 2 x 80 frames.
      {"--loops 2 --stereo acb song.ym out.wav", acb, 246960,
       "280 frames, 5.60 s at 44100 Hz, stereo ACB, YM2149 at 2000000 Hz)\n"},
      {"song.ym out.wav --seconds 3.25", RenderOptions(), 143325,
       "163 frames, 3.25 s at 44100 Hz, stereo ABC, YM2149 at 2000000 Hz)\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args << ": " << r.out;
    EXPECT_EQ(r.out, "vornal-wav: song.ym (YM6!, 120 frames at 50 Hz) -> out.wav (" + c.line)
        << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    const ByteVec wav = readFile(dir / "out.wav");
    ASSERT_GE(wav.size(), 44u) << c.args;
    const int channels = c.options.stereo == StereoMode::Mono ? 1 : 2;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32(wav, 24), c.options.sampleRate);
    EXPECT_EQ(wav[22], channels);
    EXPECT_EQ(le32(wav, 40), c.samples * std::uint64_t(channels) * 2);
    EXPECT_TRUE(wav == expected(c.options, c.samples)) << c.args << ": not the library's render";
  }
  EXPECT_EQ(listDir(dir.path.string()),
            (std::vector<std::string>{"out.wav", "song.pk", "song.ym"}));
}

TEST_F(WavCli, APackedSongSoundsAsTheSongItCameFrom) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const RunResult fromSong = run("song.ym a.wav");
  const RunResult fromPacked = run("song.pk b.wav");
  EXPECT_EQ(fromSong.status, 0);
  EXPECT_EQ(fromPacked.status, 0);
  EXPECT_EQ(fromPacked.out, "vornal-wav: song.pk (packed, 120 frames at 50 Hz) -> b.wav (120 "
                            "frames, 2.40 s at 44100 Hz, stereo ABC, YM2149 at 2000000 Hz)\n");
  EXPECT_TRUE(readFile(dir / "a.wav") == readFile(dir / "b.wav"));
}

TEST_F(WavCli, HelpAndVersionGoToStandardOutputWithStatusZero) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const RunResult help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, std::string(kUsage).size()), kUsage);
  for (const char* option :
       {"--chip", "--stereo", "--sample-rate", "--seconds", "--loops", "--help", "--version", "--"})
    EXPECT_NE(help.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  const RunResult version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vornal-wav " VORNAL_VERSION "\n");
  EXPECT_EQ(listDir(dir.path.string()), (std::vector<std::string>{"song.pk", "song.ym"}));
}

TEST_F(WavCli, BadCommandLinesSayWhyAndTouchNothing) {
  VORNAL_SKIP_WITHOUT_SHELL();
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"", kUsage},
      {"song.ym", kUsage},
      {"song.ym a.wav b.wav", kUsage},
      {"--loud song.ym out.wav", "vornal-wav: unknown option --loud\n"},
      {"song.ym out.wav --chip", "vornal-wav: --chip needs a value\n"},
      {"--chip sid song.ym out.wav", "vornal-wav: --chip takes ym or ay, not sid\n"},
      {"--stereo cba song.ym out.wav", "vornal-wav: --stereo takes abc, acb or mono, not cba\n"},
      {"--sample-rate 7999 song.ym out.wav",
       "vornal-wav: --sample-rate takes a whole number of Hz from 8000 to 192000, not 7999\n"},
      {"--sample-rate 44.1k song.ym out.wav",
       "vornal-wav: --sample-rate takes a whole number of Hz from 8000 to 192000, not 44.1k\n"},
      {"--seconds 0 song.ym out.wav", "vornal-wav: --seconds takes a number of seconds above 0 "
                                      "and up to 86400, with at most 3 decimals, not 0\n"},
      {"--seconds 1.2345 song.ym out.wav",
       "vornal-wav: --seconds takes a number of seconds above 0 and up to 86400, with at most 3 "
       "decimals, not 1.2345\n"},
      {"--seconds 86400.001 song.ym out.wav",
       "vornal-wav: --seconds takes a number of seconds above 0 and up to 86400, with at most 3 "
       "decimals, not 86400.001\n"},
      {"--loops 65536 song.ym out.wav",
       "vornal-wav: --loops takes a whole number from 0 to 65535, not 65536\n"},
      {"--loops 1 --seconds 2 song.ym out.wav",
       "vornal-wav: give --seconds or --loops, not both\n"},
      {"--chip ay --chip ym song.ym out.wav", "vornal-wav: --chip given twice\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "") << c.args;
    EXPECT_EQ(listDir(dir.path.string()), (std::vector<std::string>{"song.pk", "song.ym"}))
        << c.args;
  }
}

TEST_F(WavCli, DamagedSongsGiveOneLineAndLeaveNoFile) {
  VORNAL_SKIP_WITHOUT_SHELL();
  const ByteVec old(64, 0x42);
  writeFile(dir / "old.wav", old);
  ByteVec cut = song;
  cut.resize(cut.size() - 100);
  writeFile(dir / "cut.ym", cut);
  ByteVec high = song; // a chip clock the model does not run at
  high[22] = 0x10;
  writeFile(dir / "high.ym", high);
  struct Case {
    const char* args;
    std::string out;
  };
  const Case cases[] = {
      {"cut.ym new.wav", "Bad song cut.ym: "},
      {"cut.ym old.wav", "Bad song cut.ym: "},
      {"high.ym new.wav", "Bad song high.ym: its chip clock of 270435456 Hz is above the 8000000 "
                          "Hz the chip model runs at\n"},
      {"missing.ym new.wav", "Failed to open missing.ym\n"},
      {"song.ym no/such/folder/x.wav", "Failed to open no/such/folder/x.wav\n"},
      {"--seconds 86400 --sample-rate 192000 song.ym new.wav",
       "Cannot render song.ym: 86400.00 s is more than a WAV file holds\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.args << ": " << r.out;
    EXPECT_EQ(readFile(dir / "old.wav"), old) << c.args;
    EXPECT_EQ(listDir(dir.path.string()),
              (std::vector<std::string>{"cut.ym", "high.ym", "old.wav", "song.pk", "song.ym"}))
        << c.args;
  }
}

} // namespace
} // namespace vornal
