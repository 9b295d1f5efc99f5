// quillon-capture end to end, as a person runs it: the program loads the driver library, starts
// the simulator in-process (or is pointed at a broken camera), writes files, and ffprobe must
// decode them. Linux only: the simulator runs in-process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/camera_simulator.h"
#include "support/loopback_socket.h"

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and standard error together
    double seconds = 0;
};

// The program with its arguments, ended by `timeout` after 90 s should it hang.
ProgramRun RunProgram(const std::string& program, const std::string& arguments) {
    ProgramRun run;
    const auto started = std::chrono::steady_clock::now();
    FILE* pipe = popen(("timeout -s KILL 90 " + program + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    std::size_t read;
    while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, read);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return run;
}

// The program as built, behind the emulator that runs it where this machine cannot.
const std::string kCapture = std::string(QUILLON_PROGRAM_EMULATOR " ") + QUILLON_CAPTURE_PROGRAM;
const bool kEmulated = std::string(QUILLON_PROGRAM_EMULATOR).size() > 0;

ProgramRun RunCapture(const std::string& arguments) {
    return RunProgram(kCapture, arguments);
}

// Builds without a container library (the cross builds) write raw streams only.
bool WritesContainers() {
    static const bool containers =
        RunCapture("capture --help").output.find("no container writer") == std::string::npos;
    return containers;
}

// The default file's extension for H.264.
std::string DefaultExtension() { return WritesContainers() ? ".mkv" : ".h264"; }

bool Installed(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string OutputFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("quillon-capture-" + std::to_string(getpid())) / name;
    std::filesystem::create_directories(folder);
    return folder.string();
}

// The number after `label` in the program's output ("channel 1: 75 frames"), or -1.
long Number(const std::string& output, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(output, match, std::regex(pattern))) return -1;
    return std::stol(match[1]);
}

// Ctrl-C after six seconds (time to start under the sanitizers too), as a person stops a
// capture without --duration.
ProgramRun RunInterrupted(const std::string& arguments) {
    return RunProgram("sh", "-c '" + kCapture + " " + arguments +
                                " & pid=$!; sleep 6; kill -INT $pid; wait $pid'");
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// ffprobe's packet times of a file, in seconds.
std::vector<double> PacketTimes(const std::string& file) {
    const ProgramRun probe =
        RunProgram("ffprobe", "-v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " + file);
    std::vector<double> times;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) times.push_back(std::stod(line));
    }
    std::sort(times.begin(), times.end());
    return times;
}

TEST(CaptureProgramTest, EveryCodecAndFormatGivesAFileThatDecodes) {
    if (!Installed("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    struct Case {
        const char* name;
        const char* arguments;
        const char* file;
        const char* codec;  // as ffprobe names it
        bool times;         // a container with the frames' times
    } cases[] = {
        {"h264", "--codec h264 --duration 3", "capture.mkv", "h264", true},
        {"h264-raw", "--codec h264 --duration 3 --format raw", "capture.h264", "h264", false},
        {"mpeg4", "--codec mpeg4 --duration 3 --format mp4", "capture.mp4", "mpeg4", true},
        {"mpeg4-raw", "--codec mpeg4 --duration 3 --format raw", "capture.m4v", "mpeg4", false},
        {"jpeg", "--codec jpeg --duration 3 --format raw", "capture.mjpeg", "mjpeg", false},
        {"mjpeg-http", "--transport http --duration 3", "capture.mkv", "mjpeg", true},
        {"h264-mp4", "--codec h264 --duration 3 -o OUT/other --format mp4", "other.mp4", "h264", true},
        {"interrupted", "--codec h264", "capture.mkv", "h264", true},  // no duration: Ctrl-C ends it
    };
    std::vector<std::future<ProgramRun>> runs;
    std::vector<const Case*> ran;
    for (const Case& c : cases) {
        std::string arguments = std::string("capture --simulate ") + c.arguments + " --size 352x288 --fps 25";
        const std::size_t out = arguments.find("OUT/");
        if (out != std::string::npos) arguments.replace(out, 3, OutputFolder(c.name));
        else arguments += " --output " + OutputFolder(c.name);  // a folder: the files go inside
        const bool interrupted = std::string(c.arguments).find("--duration") == std::string::npos;
        if (c.times && !WritesContainers()) {
            std::printf("skipped '%s': this build writes raw streams only\n", c.name);
            continue;
        }
        if (interrupted && kEmulated) {
            std::printf("skipped '%s': qemu-user 7.2 resumes a thread with another thread's TLS after a "
                        "signal handler returns, so an interrupted program crashes in pthread_join\n",
                        c.name);
            continue;
        }
        ran.push_back(&c);
        runs.push_back(std::async(std::launch::async, interrupted ? RunInterrupted : RunCapture, arguments));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = *ran[i];
        const ProgramRun run = runs[i].get();
        ASSERT_EQ(run.status, 0) << c.name << ":\n" << run.output;
        const long frames = Number(run.output, "channel 1: ([0-9]+) frames");
        const long skipped = std::max(0L, Number(run.output, "([0-9]+) frames before the first key frame"));
        EXPECT_GE(frames - skipped, 25) << c.name << ":\n" << run.output;  // a second of video at least
        const std::string file = OutputFolder(c.name) + "/" + c.file;
        const std::string play = c.times ? "play it with: ffplay " : "play it with: ffplay -framerate 25 ";
        EXPECT_NE(run.output.find(play + file), std::string::npos) << c.name << ":\n" << run.output;

        // Every frame decodes, at the size asked for, and ffprobe has nothing to complain about.
        const ProgramRun probe = RunProgram(
            "ffprobe", "-v error -count_frames -select_streams v:0 -show_entries "
                       "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + file);
        EXPECT_EQ(probe.status, 0) << c.name << ": " << probe.output;
        EXPECT_EQ(probe.output, std::string(c.codec) + ",352,288," + std::to_string(frames - skipped) + "\n")
            << c.name;
        if (!c.times) continue;
        // The frames' times are their arrival, at the rate the summary gives (MJPEG over HTTP
        // comes slower than asked).
        std::smatch rate;
        ASSERT_TRUE(std::regex_search(run.output, rate, std::regex(" at ([0-9.]+) fps, "))) << run.output;
        const std::vector<double> times = PacketTimes(file);
        ASSERT_GE(times.size(), 25u) << c.name;
        const double mean = (times.back() - times.front()) / double(times.size() - 1);
        EXPECT_NEAR(mean, 1 / std::stod(rate[1]), 0.004) << c.name;
    }
}

// The simulator stops sending for 8 s in the middle of a capture: the file keeps the outage as a
// gap in its frame times, plays at the stream's rate, and the summary tells of the outage.
TEST(CaptureProgramTest, OutageShowsAsAGapInTheFileAndInTheSummary) {
    if (!Installed("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    if (!WritesContainers()) GTEST_SKIP() << "this build writes raw streams only";
    camsim::CameraConfig config;
    config.mediaDir = QUILLON_TESTDATA_DIR;
    camsim::CameraSimulator camera(config);
    ASSERT_TRUE(camera.Start());
    const std::string folder = OutputFolder("outage");
    auto capture = std::async(std::launch::async, RunCapture,
                              "capture --address 127.0.0.1 --port " + std::to_string(camera.WebPort()) +
                                  " --size 352x288 --fps 25 -t 18 -o " + folder + "/outage");
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(camera.Execute("pause 8").rfind("OK", 0), 0u);
    const ProgramRun run = capture.get();
    ASSERT_EQ(run.status, 0) << run.output;

    const std::vector<double> times = PacketTimes(folder + "/outage.mkv");
    ASSERT_GE(times.size(), 100u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps.back(), 7.5) << "the outage is a gap in the frame times";
    EXPECT_NEAR(gaps[gaps.size() / 2], 0.040, 0.002) << "the stream's own rate, 25 fps";
    const ProgramRun rate = RunProgram(
        "ffprobe", "-v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + folder + "/outage.mkv");
    EXPECT_EQ(rate.output, "25/1\n");

    EXPECT_TRUE(std::regex_search(run.output, std::regex(" at 2[45]\\.[0-9] fps"))) << run.output;
    EXPECT_GE(Number(run.output, "longest time without a frame ([0-9]+)\\.[0-9]+ s"), 7) << run.output;
    EXPECT_GE(Number(run.output, "reconnections ([0-9]+)"), 1) << run.output;
    EXPECT_GE(Number(run.output, "frames missing ([0-9]+) \\(from the arrival times\\)"), 150) << run.output;
    EXPECT_NE(run.output.find("play it with: ffplay " + folder + "/outage.mkv\n"), std::string::npos) << run.output;
}

// However a capture fails, a recording already there stays byte for byte; a file is made only
// when video comes, and replaced only when asked.
TEST(CaptureProgramTest, FailedRunsLeaveAnExistingFileAsItWas) {
    std::uint16_t closedPort = 0;
    kestrel::testing::CloseSocket(kestrel::testing::ListenLoopback(closedPort));
    const std::string folder = OutputFolder("keep");
    const std::string camera = "--address 127.0.0.1 --port " + std::to_string(closedPort) + " --connect-timeout 2 ";
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        std::string says;
        std::string file;  // made beforehand, unless empty
    } cases[] = {
        {"exists", camera + "-o " + folder + "/keep", 2, "keep" + DefaultExtension() + " exists; -y (--overwrite) replaces it",
         "keep" + DefaultExtension()},
        {"exists raw", camera + "--format raw -o " + folder + "/keep", 2, "keep.h264 exists", "keep.h264"},
        {"overwrite without video", camera + "-y -o " + folder + "/keep", 1, "no video from", "keep" + DefaultExtension()},
        {"no video, no file", camera + "-o " + folder + "/fresh", 1, "no video from", ""},
        {"missing folder", camera + "-o " + folder + "/missing/x", 1, "cannot create", ""},
    };
    const std::string recording(595, 'r');
    for (const Case& c : cases) {
        if (!c.file.empty()) std::ofstream(folder + "/" + c.file, std::ios::binary) << recording;
        const ProgramRun run = RunCapture("capture " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.name << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ":\n" << run.output;
        if (!c.file.empty()) {
            EXPECT_EQ(ReadText(folder + "/" + c.file), recording) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/fresh" + DefaultExtension()));
    const ProgramRun missing = RunCapture("capture " + camera + "-o " + folder + "/missing/x");
    EXPECT_NE(missing.output.find("cannot create " + folder + "/missing/x" + DefaultExtension() +
                                  ": No such file or directory"),
              std::string::npos)
        << missing.output;
    EXPECT_LT(missing.seconds, 5);
}

TEST(CaptureProgramTest, UnusableCameraEndsWithTheFailedStepWithinItsBound) {
    camsim::CameraConfig config;
    config.mediaDir = QUILLON_TESTDATA_DIR;
    config.password = "secret";
    camsim::CameraSimulator camera(config);
    ASSERT_TRUE(camera.Start());
    std::uint16_t closedPort = 0;
    kestrel::testing::CloseSocket(kestrel::testing::ListenLoopback(closedPort));
    std::uint16_t silentPort = 0;  // accepts connections (the kernel does) and never answers
    const kestrel::testing::SocketHandle silent = kestrel::testing::ListenLoopback(silentPort);
    ASSERT_NE(silent, kestrel::testing::kNoSocket);

    struct Case {
        const char* name;
        std::string address;
        int connectSeconds;
        const char* says;   // what the message must name
        double atLeast;     // seconds: a camera that may come back is waited for
        double atMost;
    } cases[] = {
        // Permanent: at once, with the hint.
        {"wrong password", "127.0.0.1 --port " + std::to_string(camera.WebPort()), 15,
         "login refused by the camera (status 3): check --user/--password", 0, 3},
        {"bad name", "no-such-camera.invalid", 15, "the name 'no-such-camera.invalid' does not resolve", 0, 5},
        // A camera may be rebooting: tried until the time-out.
        {"no camera", "127.0.0.1 --port " + std::to_string(closedPort), 3, "unreachable", 3, 3 + 10 + 3},
        // The probe's 5 s wait for an answer, then a request without an answer takes the driver's
        // 5 s operation time-out to fail.
        {"port answering nothing", "127.0.0.1 --port " + std::to_string(silentPort), 8, "not answering", 8,
         5 + 8 + 10 + 3},
    };
    std::vector<std::future<ProgramRun>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async, RunCapture,
                                  "capture --address " + c.address + " --password wrong --connect-timeout " +
                                      std::to_string(c.connectSeconds) + " --output " + OutputFolder("failure") +
                                      "/" + std::to_string(runs.size())));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        const ProgramRun run = runs[i].get();
        EXPECT_EQ(run.status, 1) << c.name << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ":\n" << run.output;
        EXPECT_GE(run.seconds, c.atLeast) << c.name;
        EXPECT_LT(run.seconds, c.atMost) << c.name;
    }
    kestrel::testing::CloseSocket(silent);
}

// A host whose default thread stack cannot be had (glibc gives new threads the stack limit;
// here it is larger than the address space allowed): the driver's own threads, of a stack size
// it sets itself, still run, and the program's own threads fail with a message, never an abort.
TEST(CaptureProgramTest, ThreadsTheProgramCannotCreateEndItCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit the address space limit";
#else
    if (kEmulated) GTEST_SKIP() << "the limits are the POSIX shell's";
    camsim::CameraConfig config;
    config.mediaDir = QUILLON_TESTDATA_DIR;
    camsim::CameraSimulator camera(config);
    ASSERT_TRUE(camera.Start());
    const std::string limited = "sh -c 'ulimit -s 4194304 && ulimit -v 3145728 && exec \"$0\" \"$@\"' " + kCapture;
    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        // Stopping three cameras wants two helper threads: none can be had, so this one stops all.
        {"the stopping helpers", "capture --address 127.0.0.1 --port " + std::to_string(camera.WebPort()) +
                                     " --cameras 3 --duration 3 --discard --quiet",
         0, "stopping on 1 threads (no more could be created"},
        {"the simulator's", "capture --simulate --duration 2 --discard --quiet", 1,
         "quillon-capture: a thread could not be created"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = RunProgram(limited, c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
#endif
}

TEST(CaptureProgramTest, QueryPrintsTheCameraOrNamesWhyNot) {
    camsim::CameraConfig config;
    config.mediaDir = QUILLON_TESTDATA_DIR;
    config.password = "secret";
    camsim::CameraSimulator camera(config);
    ASSERT_TRUE(camera.Start());
    const std::string port = std::to_string(camera.WebPort());

    ProgramRun run = RunCapture("query http://admin:secret@127.0.0.1:" + port + "/");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"model: Cisco CIVS-IPC-4500\n", "series: 2\n", "video standard: 2 (576 lines, PAL)\n",
                             "codecs: H.264, JPEG\n", "resolution 704x576: frame interval", "inputs: 2, outputs: 2\n"}) {
        EXPECT_NE(run.output.find(line), std::string::npos) << line << " in:\n" << run.output;
    }
    // A user without password in the URL: the password from the environment, or asked for on a
    // terminal without echo; with neither, a clear refusal.
    const std::string url = "http://admin@127.0.0.1:" + port + "/";
    run = RunProgram("env", "QUILLON_PASSWORD=secret " + kCapture + " query " + url);
    EXPECT_EQ(run.status, 0) << run.output;
    if (Installed("script")) {
        run = RunProgram("sh", "-c '(sleep 2; echo secret) | script -qec \"" + kCapture + " query " + url +
                                   "\" /dev/null'");
        EXPECT_NE(run.output.find("password for admin@127.0.0.1: "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("model: Cisco CIVS-IPC-4500"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("secret"), std::string::npos) << "echoed: " << run.output;
    }
    run = RunProgram("sh", "-c 'echo secret | " + kCapture + " query " + url + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("no password: give it in the camera URL, with --password or in QUILLON_PASSWORD"),
              std::string::npos)
        << run.output;

    std::uint16_t closedPort = 0;
    kestrel::testing::CloseSocket(kestrel::testing::ListenLoopback(closedPort));
    struct Case {
        std::string camera;
        const char* cause;
    } cases[] = {
        {"--address 127.0.0.1 --port " + port + " --password wrong", "login refused by the camera (status 3): check --user/--password"},
        {"--address 127.0.0.1 --port " + std::to_string(closedPort), "refuses connections"},
        {"--address no-such-camera.invalid", "the name 'no-such-camera.invalid' does not resolve"},
    };
    for (const Case& c : cases) {
        run = RunCapture("query " + c.camera);
        EXPECT_EQ(run.status, 1) << c.camera << ":\n" << run.output;
        EXPECT_NE(run.output.find("the capability query of "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.cause), std::string::npos) << run.output;
    }
}

TEST(CaptureProgramTest, IoReportsWhatHappenedAtTheCamera) {
    camsim::CameraConfig config;
    config.mediaDir = QUILLON_TESTDATA_DIR;
    camsim::CameraSimulator camera(config);
    ASSERT_TRUE(camera.Start());
    const std::string address = "--address 127.0.0.1 --port " + std::to_string(camera.WebPort());
    auto run = std::async(std::launch::async, RunCapture, "io " + address + " --set 2=active --duration 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(camera.Execute("input 1 2").rfind("OK", 0), 0u);  // the driver polls every 2 s
    const ProgramRun io = run.get();
    EXPECT_EQ(io.status, 0) << io.output;
    // The counts come from the camera; the output is said set once the camera shows it.
    EXPECT_NE(io.output.find("digital I/O: 2 input(s), 2 output(s)"), std::string::npos) << io.output;
    EXPECT_NE(io.output.find("output 2 set to active\n"), std::string::npos) << io.output;
    EXPECT_NE(io.output.find("input 1: active (2)"), std::string::npos) << io.output;
    EXPECT_NE(camera.Execute("triggers").find("2:2"), std::string::npos) << camera.Execute("triggers");

    struct Case {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"--password wrong --set 2=active", 1, "login refused by the camera (status 3): check --user/--password"},
        {"--set 4=active", 2, "--set 4: the camera has 2 output(s)"},
    };
    for (const Case& c : cases) {
        const std::string before = camera.Execute("triggers");
        const ProgramRun failed = RunCapture("io " + address + " " + c.arguments + " --duration 1");
        EXPECT_EQ(failed.status, c.status) << failed.output;
        EXPECT_NE(failed.output.find(c.says), std::string::npos) << failed.output;
        EXPECT_EQ(failed.output.find("set to"), std::string::npos) << failed.output;
        EXPECT_EQ(camera.Execute("triggers"), before) << "nothing was written";
    }
}

// Progress for scripts: one JSON object per channel per second on standard output, and nothing
// else there; what the camera made of the request is said once.
TEST(CaptureProgramTest, JsonProgressAndWhatTheCameraSends) {
    const std::string folder = OutputFolder("json");
    const ProgramRun run = RunProgram("sh", "-c '" + kCapture +
                                                " capture --simulate --channels 2 --size 705x577 -t 4 --progress json -o " +
                                                folder + " 2>" + folder + "/messages'");
    ASSERT_EQ(run.status, 0) << run.output << ReadText(folder + "/messages");
    std::istringstream lines(run.output);
    int objects[2] = {0, 0};
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(std::regex_match(line, std::regex("\\{\"channel\":\"channel [12]\",\"time\":[0-9.]+,\"fps\":[0-9.]+,"
                                                      "\"bitrate\":[0-9]+,.*\"state\":[0-9],\"state_name\":\"[a-z ]+\","
                                                      "\"status\":\"[^\"]*\"\\}")))
            << line;
        ++objects[line[20] == '1' ? 0 : 1];
    }
    EXPECT_GE(objects[0], 3);
    EXPECT_GE(objects[1], 3);
    const std::string messages = ReadText(folder + "/messages");
    // The camera's sizes come in steps: the nearest below what was asked.
    EXPECT_TRUE(std::regex_search(messages, std::regex("channel 1: the camera sends 704x576 at 2[45]\\.[0-9] fps "
                                                       "\\(asked 705x577 at 25\\.0 fps\\)")))
        << messages;
}

// On a 60-column terminal every progress line fits one row, the block is erased by as many rows as
// it has lines, and the driver's messages read as the program counts channels.
TEST(CaptureProgramTest, ProgressFitsANarrowTerminal) {
    if (!Installed("script") || !Installed("stty")) GTEST_SKIP() << "script (util-linux) not installed";
    const ProgramRun run = RunProgram(
        "env", "TERM=xterm script -qec \"stty cols 60 rows 24; " + kCapture +
                   " capture --simulate --channels 2 -t 4 -o " + OutputFolder("terminal") + "\" /dev/null");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string erase = "\x1b[2A\r\x1b[J";  // up two rows: the two channels' lines
    std::size_t blocks = 0;
    std::istringstream rows(run.output);
    for (std::string row; std::getline(rows, row);) {
        if (!row.empty() && row.back() == '\r') row.pop_back();
        if (row.compare(0, erase.size(), erase) == 0) {
            row.erase(0, erase.size());
            ++blocks;
        }
        if (row.size() < 3 || row.compare(row.size() - 3, 3, "\x1b[K") != 0) continue;  // not progress
        EXPECT_LT(row.size() - 3, 60u) << row;
        EXPECT_EQ(row.find("\x1b["), row.size() - 3) << "one line per row: " << row;
    }
    EXPECT_GE(blocks, 2u) << run.output;
    EXPECT_NE(run.output.find("driver info: Video-server 127.0.0.1 (channel 1) is online"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("driver info: Video-server 127.0.0.1 (channel 2) is online"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("(channel 0)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("kestrel::"), std::string::npos) << run.output;
}

TEST(CaptureProgramTest, BadArgumentsAndHelpAnswerAtOnce) {
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "no command given"},
        {"capture --simulate --fps 0", 2, "bad value '0' for --fps (1 to 60)"},
        {"capture --simulate --codec vp8", 2, "run 'quillon-capture capture --help'"},
        {"capture", 2, "capture needs a camera"},
        {"capture --simulate --address 10.0.0.1", 2, "--simulate and a camera address exclude each other"},
        {"--version", 0, "quillon-capture 1."},
        {"--help", 0, "usage: quillon-capture COMMAND"},
        {"capture --help", 0, "--transport rtsp|http"},
        {"io --help", 0, "--set PORT=active|inactive"},
        {"query --help", 0, "usage: quillon-capture query"},
        {"capture --simulate --library /nonexistent/libquillon.so --duration 1", 1,
         "cannot load the driver library /nonexistent/libquillon.so: /nonexistent/libquillon.so: cannot open "
         "shared object file: No such file or directory"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunCapture(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ":\n" << run.output;
        EXPECT_LT(run.seconds, 5) << c.arguments;
    }
}

}  // namespace
