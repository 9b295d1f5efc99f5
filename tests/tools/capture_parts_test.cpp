// The capture program's parts that decide what a site engineer reads: the channel status line,
// the command line, the frame times, the progress output, and the frame pool it lends the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "capture/channel_status.h"
#include "capture/frame_file_sink.h"
#include "capture/frame_timing.h"
#include "capture/options.h"
#include "capture/progress.h"
#include "host/recycling_frame_pool.h"

namespace quillon_capture {
namespace {

TEST(ChannelStatusTest, ReadsConditionAndLossCountersTolerantly) {
    struct Case {
        const char* text;
        const char* condition;
        bool losses;
        ChannelLosses expected;
    } cases[] = {
        // The full line, as a streaming channel gives it.
        {"streaming H.264 704x576 25.0 fps 3.9 Mbit/s | packets 12034, gaps 3, frames 250, refused 1, "
         "no buffer 2, kernel drops 4",
         "streaming H.264 704x576 25.0 fps 3.9 Mbit/s", true, {3, 1, 2, 4}},
        // No " | ": all condition, no counters.
        {"connecting: web API login refused (HTTP 401)", "connecting: web API login refused (HTTP 401)",
         false, {}},
        {"", "", false, {}},
        // Counters the program does not know, or that do not read as "name N", are skipped.
        {"streaming | packets 5, jitter 1.5 ms, gaps x, refused 7", "streaming", true, {0, 7, 0, std::nullopt}},
        // RTP over TCP: no kernel drops to count, which is not none.
        {"streaming H.264 over TCP (asked) | packets 9, gaps 0, frames 2, refused 0, no buffer 0, kernel drops n/a, "
         "foreign 0", "streaming H.264 over TCP (asked)", true, {0, 0, 0, std::nullopt}},
        {"streaming | packets 5, frames 2", "streaming", false, {}},
        // Stray spaces around items; an empty item; a number too large for 64 bits.
        {"  no frames  |  gaps 1 ,, kernel drops 99999999999999999999999 ", "no frames", true, {1, 0, 0, std::nullopt}},
    };
    for (const Case& c : cases) {
        const ChannelStatus status = ParseChannelStatus(c.text);
        EXPECT_EQ(status.condition, c.condition) << c.text;
        ASSERT_EQ(status.losses.has_value(), c.losses) << c.text;
        if (!c.losses) continue;
        EXPECT_EQ(status.losses->gaps, c.expected.gaps) << c.text;
        EXPECT_EQ(status.losses->refused, c.expected.refused) << c.text;
        EXPECT_EQ(status.losses->noBuffer, c.expected.noBuffer) << c.text;
        EXPECT_EQ(status.losses->kernelDrops, c.expected.kernelDrops) << c.text;
    }
}

// The summary adds the channels' losses: kernel drops read "n/a" only when no channel counts them.
TEST(ChannelStatusTest, SummedLossesSayKernelDropsDoNotApplyOnlyWhenNoChannelCountsThem) {
    const std::string udp = "streaming | gaps 1, refused 0, no buffer 0, kernel drops 2";
    const std::string tcp = "streaming over TCP (asked) | gaps 3, refused 0, no buffer 0, kernel drops n/a";
    struct Case {
        std::vector<std::string> lines;
        const char* summary;
    } cases[] = {
        {{tcp}, "gaps 3, refused 0, no buffer 0, kernel drops n/a"},
        {{tcp, tcp}, "gaps 6, refused 0, no buffer 0, kernel drops n/a"},
        {{udp}, "gaps 1, refused 0, no buffer 0, kernel drops 2"},
        {{tcp, udp, tcp}, "gaps 7, refused 0, no buffer 0, kernel drops 2"},
    };
    for (const Case& c : cases) {
        ChannelLosses sum;
        for (const std::string& line : c.lines) sum += *ParseChannelStatus(line).losses;
        EXPECT_EQ(FormatLosses(sum), c.summary);
    }
}

ParsedCommand Parse(std::vector<std::string> arguments, std::string* error, const char* environmentPassword = nullptr) {
    ParsedCommand parsed;
    error->clear();
    if (!ParseCommandLine(arguments, environmentPassword, &parsed, error)) {
        EXPECT_FALSE(error->empty());
    }
    return parsed;
}

TEST(CaptureOptionsTest, RefusesBadArgumentsWithTheReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    } cases[] = {
        {{}, "no command"},
        {{"record"}, "unknown command 'record'"},
        {{"capture"}, "needs a camera: http://HOST/, --address HOST or --simulate"},
        {{"capture", "--simulate", "--address", "10.0.0.1"}, "--simulate and a camera address exclude each other"},
        {{"capture", "http://10.0.0.1/", "--simulate"}, "--simulate and a camera address exclude each other"},
        {{"capture", "--simulate", "--channels", "1000"}, "bad value '1000' for --channels (1 to 64)"},
        {{"capture", "--simulate", "--fps", "2.5"}, "bad value '2.5' for --fps (1 to 60)"},
        {{"capture", "--simulate", "-t"}, "-t needs a value"},
        {{"capture", "--simulate", "--format", "avi"}, "bad value 'avi' for --format (mkv, mp4 or raw)"},
        {{"capture", "--simulate", "--progress", "xml"}, "bad value 'xml' for --progress (lines, json or none)"},
        {{"capture", "http://"}, "bad camera URL 'http://'"},
        {{"capture", "http://cam:0/"}, "bad camera URL"},
        {{"capture", "http://cam:80x/"}, "bad camera URL"},
        {{"capture", "http://@cam/"}, "bad camera URL"},
        {{"capture", "http://cam/path"}, "bad camera URL"},
        {{"capture", "--simulate", "--bogus"}, "unknown option --bogus"},
        {{"capture", "--simulate", "--duration"}, "--duration needs a value"},
        {{"capture", "--simulate", "--duration", "-3"}, "bad value '-3' for --duration"},
        {{"capture", "--simulate", "--fps", "0"}, "bad value '0' for --fps (1 to 60)"},
        {{"capture", "--simulate", "--fps", "25fps"}, "bad value '25fps' for --fps"},
        {{"capture", "--simulate", "--size", "704x"}, "bad value '704x' for --size"},
        {{"capture", "--simulate", "--size", "704x576x2"}, "bad value '704x576x2' for --size"},
        {{"capture", "--simulate", "--codec", "vp8"}, "bad value 'vp8' for --codec (h264, mpeg4 or jpeg)"},
        {{"capture", "--simulate", "--codec", "h264", "--transport", "http"}, "--transport http carries JPEG only"},
        {{"capture", "--simulate", "--jpeg-files"}, "--jpeg-files needs --codec jpeg"},
        {{"capture", "--simulate", "--rtsp-transport", "quic"}, "bad value 'quic' for --rtsp-transport (udp, tcp or auto)"},
        {{"capture", "--address", "10.0.0.1", "--port", "65536"}, "bad value '65536' for --port"},
        {{"capture", "--simulate", "--cameras", "99999999999999999999"}, "bad value"},
        {{"io", "--simulate", "--set", "1=on"}, "bad value '1=on' for --set"},
        {{"query", "--simulate", "--size", "1x1"}, "unknown option --size"},
    };
    for (const Case& c : cases) {
        std::string error;
        ParsedCommand parsed;
        EXPECT_FALSE(ParseCommandLine(c.arguments, nullptr, &parsed, &error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(CaptureOptionsTest, TurnsOptionsIntoWhatTheHostConfigures) {
    std::string error;
    ParsedCommand parsed = Parse({"capture", "--simulate", "--transport", "http", "--fps", "30",
                                  "--size", "352x288", "--duration", "2.5", "--fps", "15"},
                                 &error);
    ASSERT_EQ(parsed.command, Command::kCapture) << error;
    const CaptureOptions& capture = parsed.capture;
    EXPECT_EQ(capture.target.camera.codec, kestrel::ipcapture::kCodecJpeg);  // http implies JPEG
    EXPECT_EQ(capture.target.camera.parameters, std::vector<std::string>{"1"});
    EXPECT_EQ(capture.channel.frameInterval, 67u);  // the last --fps counts
    EXPECT_EQ(capture.channel.width, 352u);
    EXPECT_EQ(capture.channel.height, 288u);
    EXPECT_DOUBLE_EQ(capture.seconds, 2.5);

    parsed = Parse({"capture", "--address", "cam.example", "--port", "8080", "--codec", "mpeg4",
                    "--transport", "rtsp"},
                   &error);
    EXPECT_FALSE(parsed.capture.target.simulate);
    EXPECT_EQ(parsed.capture.target.camera.address, "cam.example");
    EXPECT_EQ(parsed.capture.target.camera.port, 8080);
    EXPECT_TRUE(parsed.capture.target.camera.parameters.empty());
    EXPECT_EQ(parsed.capture.channel.frameInterval, 40u);

    // The RTSP transport is host parameter 2; key 1 stays absent unless HTTP is asked for.
    parsed = Parse({"capture", "--simulate", "--rtsp-transport", "tcp"}, &error);
    EXPECT_EQ(parsed.capture.target.camera.parameters, std::vector<std::string>({"(none)", "tcp"}));
    parsed = Parse({"capture", "--simulate", "--rtsp-transport", "auto"}, &error);
    EXPECT_TRUE(parsed.capture.target.camera.parameters.empty());

    parsed = Parse({"io", "--simulate", "--set", "2=active", "--set", "1=inactive"}, &error);
    ASSERT_EQ(parsed.command, Command::kIo) << error;
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> outputs{{2, 2}, {1, 1}};
    EXPECT_EQ(parsed.io.outputs, outputs);

    for (const char* command : {"capture", "query", "io"}) {
        parsed = Parse({command, "--bogus", "--help"}, &error);
        EXPECT_EQ(parsed.command, Command::kHelp);
        EXPECT_NE(parsed.helpText.find(std::string("quillon-capture ") + command), std::string::npos);
    }
    parsed = Parse({"capture", "--version"}, &error);
    EXPECT_EQ(parsed.command, Command::kVersion);
    EXPECT_EQ(parsed.helpText.rfind("quillon-capture 1.", 0), 0u) << parsed.helpText;

    // The short forms.
    parsed = Parse({"capture", "--simulate", "-t", "3", "-o", "here", "-y", "--format", "raw", "--progress", "json"},
                   &error);
    ASSERT_EQ(parsed.command, Command::kCapture) << error;
    EXPECT_DOUBLE_EQ(parsed.capture.seconds, 3);
    EXPECT_EQ(parsed.capture.output, "here");
    EXPECT_TRUE(parsed.capture.overwrite);
    EXPECT_EQ(parsed.capture.frames, FrameOutput::kStream);
    EXPECT_EQ(parsed.capture.progress, ProgressOutput::kJson);
}

TEST(CaptureOptionsTest, CameraUrlAndPasswordSources) {
    struct Case {
        std::vector<std::string> arguments;
        const char* environment;  // QUILLON_PASSWORD's value, or null for unset
        const char* address;
        std::uint16_t port;
        const char* user;
        const char* password;
        bool ask;
    } cases[] = {
        {{"capture", "http://cam.example/"}, nullptr, "cam.example", 80, "admin", "admin", false},
        {{"capture", "http://10.1.2.3:8080"}, nullptr, "10.1.2.3", 8080, "admin", "admin", false},
        {{"query", "http://op:s3cret@10.1.2.3:81/"}, nullptr, "10.1.2.3", 81, "op", "s3cret", false},
        // A user without password: from the environment, else asked for.
        {{"io", "http://op@cam/"}, nullptr, "cam", 80, "op", "admin", true},
        {{"io", "http://op@cam/"}, "fromenv", "cam", 80, "op", "fromenv", false},
        // The environment stands in for --password, which still wins when given.
        {{"capture", "--address", "cam"}, "fromenv", "cam", 80, "admin", "fromenv", false},
        {{"capture", "http://op:url@cam/"}, "fromenv", "cam", 80, "op", "url", false},
        {{"capture", "http://op@cam/", "--password", "given"}, "fromenv", "cam", 80, "op", "given", false},
        // Options after the URL still apply.
        {{"capture", "http://cam/", "--port", "554"}, nullptr, "cam", 554, "admin", "admin", false},
    };
    for (const Case& c : cases) {
        std::string error;
        const ParsedCommand parsed = Parse(c.arguments, &error, c.environment);
        ASSERT_TRUE(error.empty()) << c.arguments[1] << ": " << error;
        const CameraOptions& target = parsed.command == Command::kCapture ? parsed.capture.target
                                      : parsed.command == Command::kQuery ? parsed.query.target
                                                                          : parsed.io.target;
        EXPECT_EQ(target.camera.address, c.address) << c.arguments[1];
        EXPECT_EQ(target.camera.port, c.port) << c.arguments[1];
        EXPECT_EQ(target.camera.user, c.user) << c.arguments[1];
        EXPECT_EQ(target.camera.password, c.password) << c.arguments[1];
        EXPECT_EQ(target.askPassword, c.ask) << c.arguments[1];
    }
}

TEST(FrameTimingTest, RateLongestGapAndMissingFramesFromArrivalTimes) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> arrivals;
        std::int64_t now;
        double median;
        std::int64_t longest;
        std::uint64_t missing;
    };
    auto steady = [](std::int64_t from, int count, std::int64_t step) {
        std::vector<std::int64_t> times;
        for (int i = 0; i < count; ++i) times.push_back(from + i * step);
        return times;
    };
    auto join = [](std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::int64_t> everyFifthLost;
    for (int i = 0; i < 100; ++i) if (i % 5 != 4) everyFifthLost.push_back(i * 40);
    std::vector<std::int64_t> jitter;  // 30 and 50 ms by turns: no frame is missing
    for (int i = 0; i < 100; ++i) jitter.push_back(i * 40 + (i % 2 ? -10 : 0));
    const Case cases[] = {
        {"none", {}, 500, 0, 0, 0},
        {"one frame, silent since", {100}, 2100, 0, 2000, 0},
        {"steady 25 fps", steady(0, 100, 40), 3960, 40, 40, 0},
        // The outage is the longest gap; the rate stays the stream's, not the mean over the outage.
        {"8 s pause", join(steady(0, 50, 40), steady(1960 + 8000, 50, 40)), 11960, 40, 8000, 199},
        {"every fifth frame lost", everyFifthLost, 3920, 40, 80, 19},
        {"jitter", jitter, 3960, 30, 50, 0},
        {"long intervals only", steady(0, 5, 3000), 12000, 3000, 3000, 0},
        {"frames within one millisecond", steady(0, 10, 0), 0, 1, 0, 0},
        {"stream ends early", steady(0, 10, 40), 5360, 40, 5000, 0},
    };
    for (const Case& c : cases) {
        CFrameTiming timing;
        for (std::int64_t arrival : c.arrivals) timing.Add(arrival);
        const TimingFigures figures = timing.Figures(c.now);
        EXPECT_EQ(figures.frames, c.arrivals.size()) << c.name;
        EXPECT_DOUBLE_EQ(figures.medianIntervalMs, c.median) << c.name;
        EXPECT_EQ(figures.longestGapMs, c.longest) << c.name;
        EXPECT_EQ(figures.framesMissing, c.missing) << c.name;
    }
}

TEST(ProgressTest, DriverMessagesReadAsTheProgramCounts) {
    struct Case {
        std::uint32_t level;
        const char* text;
        const char* shown;
    } cases[] = {
        {2, "kestrel::CBaseCameraChannel::SetCameraState: Camera 10.0.0.5 is online", "driver info: Camera 10.0.0.5 is online"},
        {1, "kestrel::CBaseCameraChannel::SetCameraState: Signal was lost for video-server 10.0.0.5 (channel 0)",
         "driver error: Signal was lost for video-server 10.0.0.5 (channel 1)"},
        {2, "Video-server h (channel 3) is offline. (channel x) (channel 12)",
         "driver info: Video-server h (channel 4) is offline. (channel x) (channel 13)"},
        // Not a function name: kept whole.
        {3, "note: nothing qualified here", "driver level 3: note: nothing qualified here"},
        {1, "kestrel::Only::Name:", "driver error: kestrel::Only::Name:"},
        {1, "", "driver error: "},
    };
    for (const Case& c : cases) EXPECT_EQ(DriverMessage(c.level, c.text), c.shown) << c.text;
}

TEST(ProgressTest, LinesFitTheTerminalAndJsonCarriesTheSameFigures) {
    ChannelProgress progress;
    progress.label = "camera 12 channel 3";
    progress.seconds = 12.04;
    progress.framesPerSecond = 25;
    progress.bitsPerSecond = 3.9e6;
    progress.frames = 300;
    progress.keyFrames = 12;
    progress.bytes = 5000000;
    progress.framesMissing = 7;
    progress.losses = ChannelLosses{3, 0, 1, 0};
    progress.state = 0;
    progress.status = "streaming H.264 704x576 \"25.0\" fps\x01 | x";
    const std::string line = ProgressLine(progress);
    EXPECT_EQ(line.rfind("camera 12 channel 3: 25.0 fps, 3.90 Mbit/s, 5.0 MB, 12 key, frames missing 7, sequence gaps 3, "
                         "streaming H.264", 0), 0u) << line;
    for (int columns : {80, 40, 3, 1}) {
        const std::string fitted = FitToWidth(line, columns);
        EXPECT_LT(fitted.size(), std::size_t(columns)) << columns;
        EXPECT_EQ(line.rfind(fitted.substr(0, std::min<std::size_t>(fitted.size(), 10)), 0), 0u) << fitted;
    }
    EXPECT_EQ(FitToWidth(line, 0), line);  // no terminal
    EXPECT_EQ(FitToWidth("short", 80), "short");

    EXPECT_EQ(ProgressJson(progress),
              "{\"channel\":\"camera 12 channel 3\",\"time\":12.0,\"fps\":25.00,\"bitrate\":3900000,\"frames\":300,"
              "\"key_frames\":12,\"bytes\":5000000,\"frames_missing\":7,\"sequence_gaps\":3,\"refused\":0,"
              "\"no_buffer\":1,\"kernel_drops\":0,\"state\":0,\"state_name\":\"streaming\","
              "\"status\":\"streaming H.264 704x576 \\\"25.0\\\" fps\\u0001 | x\"}");
    progress.state.reset();
    progress.losses.reset();
    const std::string absent = ProgressJson(progress);
    EXPECT_NE(absent.find("\"state\":null"), std::string::npos) << absent;
    EXPECT_EQ(absent.find("sequence_gaps"), std::string::npos) << absent;
    progress.losses = ChannelLosses{0, 0, 0, std::nullopt};  // over TCP
    const std::string tcp = ProgressJson(progress);
    EXPECT_NE(tcp.find("\"kernel_drops\":null,"), std::string::npos) << tcp;
}

using Bytes = std::vector<std::uint8_t>;

// Delivers one frame with this code and these bytes to the sink.
void Deliver(CFrameFileSink& sink, std::uint32_t fourCC, const Bytes& bytes) {
    quillon_host::CHostVideoFrame frame(fourCC, std::uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), frame.GetData());
    frame.SetDataSize(std::uint32_t(bytes.size()));
    EXPECT_TRUE(sink.DeliverFrame(&frame));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(FrameFileSinkTest, H264FileStartsAtAKeyFrameWithEachDelimiterAheadOfItsAccessUnit) {
    using namespace kestrel::ipcapture;
    const std::string path = (std::filesystem::path(testing::TempDir()) / "sink_test.h264").string();
    CFrameFileSink sink(FrameOutput::kStream, path, kestrel::ipcapture::kCodecH264);
    sink.Start();
    // As the driver delivers them: each access unit followed by a delimiter (00 00 01 09 30).
    Deliver(sink, kFourCCH264, {0, 0, 1, 0x41, 0xA0, 0, 0, 1, 9, 0x30});      // before any key frame
    Deliver(sink, kFourCCH264Key, {0, 0, 1, 0x67, 0x11, 0, 0, 1, 0x65, 0xB0, 0, 0, 1, 9, 0x30});  // SPS, IDR
    Deliver(sink, kFourCCH264, {0, 0, 1, 0x41, 0xA1, 0, 0, 1, 9, 0x30});
    sink.Close();
    const Bytes expected{0, 0, 1, 0x67, 0x11, 0, 0, 1, 0x65, 0xB0,  // the key frame first
                         0, 0, 1, 9, 0x30, 0, 0, 1, 0x41, 0xA1};     // the delimiter starts the next one
    EXPECT_EQ(ReadFile(path), expected);
    const SinkCounters counters = sink.Counters();
    EXPECT_EQ(counters.frames, 3u);
    EXPECT_EQ(counters.keyFrames, 1u);
    EXPECT_EQ(counters.skipped, 1u);
    EXPECT_FALSE(counters.writeFailed);
    EXPECT_LE(counters.firstFrameMs, counters.lastFrameMs);
}

TEST(FrameFileSinkTest, JpegPerFrameFilesAndFailuresToWrite) {
    using namespace kestrel::ipcapture;
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "sink_test_pictures";
    std::filesystem::create_directories(folder);
    CFrameFileSink pictures(FrameOutput::kJpegPerFrame, (folder / "shot").string(), kCodecJpeg);
    pictures.Start();
    const Bytes picture{0xFF, 0xD8, 0x01, 0xFF, 0xD9};
    Deliver(pictures, kFourCCJpeg, picture);
    Deliver(pictures, kFourCCJpeg, picture);
    EXPECT_EQ(ReadFile((folder / "shot-000001.jpg").string()), picture);
    EXPECT_EQ(ReadFile((folder / "shot-000002.jpg").string()), picture);

    // A folder that does not exist: each output fails at its first key frame, with the system's reason.
    for (FrameOutput output : {FrameOutput::kStream, FrameOutput::kJpegPerFrame, FrameOutput::kMatroska}) {
        if (output == FrameOutput::kMatroska && !ContainerFilesAvailable()) continue;
        CFrameFileSink lost(output, (folder / "missing" / "x").string(), kCodecJpeg);
        lost.Start();
        Deliver(lost, kFourCCJpeg, picture);
        const SinkCounters counters = lost.Counters();
        EXPECT_TRUE(counters.writeFailed);
        EXPECT_FALSE(counters.fileCreated);
        EXPECT_NE(counters.failure.find("cannot create " + (folder / "missing" / "x").string()), std::string::npos)
            << counters.failure;
        EXPECT_NE(counters.failure.find(": No such file or directory"), std::string::npos) << counters.failure;
    }
}

TEST(FrameFileSinkTest, NothingIsCreatedOrReplacedBeforeTheFirstKeyFrame) {
    using namespace kestrel::ipcapture;
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "sink_test_keep";
    std::filesystem::create_directories(folder);
    const Bytes earlier{'o', 'l', 'd'};
    for (FrameOutput output : {FrameOutput::kStream, FrameOutput::kMatroska, FrameOutput::kMp4}) {
        if (output != FrameOutput::kStream && !ContainerFilesAvailable()) continue;
        const std::string path = (folder / ("keep" + std::string(OutputExtension(output, kCodecH264)))).string();
        { std::ofstream(path, std::ios::binary).write("old", 3); }
        {
            CFrameFileSink sink(output, path, kCodecH264);
            sink.Start();
            Deliver(sink, kFourCCH264, {0, 0, 1, 0x41, 0xA0});  // a difference frame only
            sink.OnSignalLost();
            sink.Close();
            EXPECT_FALSE(sink.Counters().fileCreated);
            EXPECT_FALSE(sink.Counters().writeFailed);
        }
        EXPECT_EQ(ReadFile(path), earlier) << path;
    }
}

TEST(RecyclingFramePoolTest, LendsUpToItsLimitAndHandsBackBuffersAsNew) {
    using kestrel::ipcapture::kFourCCH264;
    using kestrel::ipcapture::kFourCCJpeg;
    quillon_host::CRecyclingFramePool pool(2);
    kestrel::ipcapture::IVideoFrame* first = pool.AllocateFrame(kFourCCH264, 4096, "Quillon");
    kestrel::ipcapture::IVideoFrame* second = pool.AllocateFrame(kFourCCH264, 4096, "Quillon");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(pool.AllocateFrame(kFourCCH264, 4096, "Quillon"), nullptr);
    EXPECT_EQ(pool.Refusals(), 1u);
    first->SetDataSize(100);
    first->SetWidth(704);
    first->SetFourCC(kFourCCH264);
    first->Complete();
    pool.ReleaseFrame(first);
    // The same buffer comes back, grown to the larger capacity, with none of its old fields.
    kestrel::ipcapture::IVideoFrame* again = pool.AllocateFrame(kFourCCJpeg, 70000, "Quillon");
    ASSERT_EQ(again, first);
    EXPECT_GE(again->GetCapacity(), 70000u);
    EXPECT_EQ(again->GetDataSize(), 0u);
    EXPECT_EQ(again->GetWidth(), 0u);
    EXPECT_EQ(again->GetFourCC(), kFourCCJpeg);
    EXPECT_FALSE(static_cast<quillon_host::CHostVideoFrame*>(again)->IsComplete());
    again->GetData()[69999] = 1;  // the whole capacity is there
    pool.ReleaseFrame(again);
    pool.ReleaseFrame(second);
    EXPECT_EQ(pool.Outstanding(), 0u);
}

}  // namespace
}  // namespace quillon_capture
