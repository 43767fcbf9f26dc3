// The player's sound as it reaches a real sound server: a private PulseAudio
// daemon with a null sink, whose monitor parec records while the player
// plays tones made by sox; the recording is then measured (length, loudness,
// frequency by zero crossings).

#include <app/Roster.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ProcessRun.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::kPlayerSignature;
using testing_support::ProcessResult;
using testing_support::run_process;
using testing_support::run_program;
using testing_support::wait_for_condition;
namespace fs = std::filesystem;

constexpr int kRate = 44100;
// Recorded as 16-bit stereo; measured on the left channel.
constexpr int kBytesPerFrame = 4;
// Measured in windows of 20 ms: long enough to count a tone's zero
// crossings to a few percent, short enough to time where it starts and ends.
constexpr int kWindow = kRate / 50;
// A sine at -6 dB full scale, as sox makes it.
constexpr double kToneRMS = 0.5 * 32767 / std::sqrt(2.0);

struct Tone {
	double frequency;
	double seconds; // how long it sounded in the recording
	double rms;
};

// The windows of `samples` grouped into the tones of `frequencies` they
// sound (within 6%). Silent windows count for none; so does a lone window
// where a tone starts or ends, whose crossings may pass for another tone.
std::vector<Tone> tones_in(const std::vector<int16_t>& samples,
	const std::vector<double>& frequencies)
{
	std::vector<Tone> runs;
	for (size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
		double sum = 0;
		int crossings = 0;
		for (size_t i = start; i < start + kWindow; i++) {
			sum += double(samples[i]) * samples[i];
			if (i > start && (samples[i - 1] < 0) != (samples[i] < 0))
				crossings++;
		}
		double rms = std::sqrt(sum / kWindow);
		double frequency = crossings * double(kRate) / kWindow / 2;
		double sounded = 0;
		for (double wanted : frequencies) {
			if (rms >= kToneRMS / 10 && std::abs(frequency - wanted) <= wanted * 0.06)
				sounded = wanted;
		}
		if (runs.empty() || runs.back().frequency != sounded)
			runs.push_back({sounded, 0, 0});
		Tone& run = runs.back();
		double windows = run.seconds * 50;
		run.rms = (run.rms * windows + rms) / (windows + 1);
		run.seconds += 1.0 / 50;
	}
	std::vector<Tone> tones;
	for (const Tone& run : runs) {
		if (run.frequency == 0 || run.seconds < 1.5 / 50)
			continue;
		if (!tones.empty() && tones.back().frequency == run.frequency) {
			Tone& tone = tones.back();
			tone.rms =
				(tone.rms * tone.seconds + run.rms * run.seconds) / (tone.seconds + run.seconds);
			tone.seconds += run.seconds;
		} else
			tones.push_back(run);
	}
	return tones;
}

std::string describe_tones(const std::vector<Tone>& tones)
{
	std::string text;
	for (const Tone& tone : tones)
		text += std::to_string(int(tone.frequency)) + " Hz for " + std::to_string(tone.seconds)
			+ " s at " + std::to_string(int(tone.rms)) + "; ";
	return text;
}

double RMS(const std::vector<int16_t>& samples, size_t from, size_t to)
{
	double sum = 0;
	for (size_t i = from; i < to; i++)
		sum += double(samples[i]) * samples[i];
	return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

class SoundOutputTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		fs::create_directories(fTemp.Path() / "home");
		fs::create_directories(fTemp.Path() / "runtime");
		fs::permissions(fTemp.Path() / "runtime", fs::perms::owner_all);
		fSocket = fTemp / "pulse.socket";
		{
			std::ofstream config(fTemp / "daemon.pa");
			config << "load-module module-native-protocol-unix socket=" << fSocket
				   << " auth-anonymous=1\n"
				   << "load-module module-null-sink sink_name=recorded\n"
				   << "set-default-sink recorded\n";
		}
		fPulseServer = getenv("PULSE_SERVER");
		setenv("HOME", (fTemp.Path() / "home").c_str(), 1);
		setenv("XDG_RUNTIME_DIR", (fTemp.Path() / "runtime").c_str(), 1);
		setenv("PULSE_RUNTIME_PATH", (fTemp.Path() / "runtime").c_str(), 1);
		setenv("PULSE_SERVER", ("unix:" + fSocket).c_str(), 1);
		// Without shared memory the monitor keeps up in real time; as root
		// the daemon needs to be told it may not exit on its own.
		fDaemon = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c",
			"exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --system=false "
			"--disallow-exit --use-pid-file=no --disable-shm=yes -F '"
				+ fTemp / "daemon.pa" + "' 2>'" + fTemp / "daemon.log" + "'"});
		ASSERT_TRUE(wait_for_condition(
			[&] {
				return run_process({"pactl", "info"}, 5s).exitCode == 0;
			},
			20s))
			<< "the sound server did not start";
		// A stream of silence keeps the null sink running, so the recording
		// is a timeline in real time also while the player plays nothing.
		fSilence = std::make_unique<ChildProcess>(std::vector<std::string>{"pacat", "--playback",
			"--raw", "--format=s16le", "--rate=44100", "--channels=2", "/dev/zero"});
		fRecorder = std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c",
			"exec parec --device=recorded.monitor --latency-msec=20 --raw --format=s16le "
			"--rate=44100 --channels=2 >'"
				+ fTemp / "recorded.raw" + "'"});
		ASSERT_TRUE(wait_for_condition([&] { return RecordedFrames() > kRate / 10; }, 10s))
			<< "nothing is recorded";
	}

	void TearDown() override
	{
		if (be_roster->IsRunning(kPlayerSignature))
			Player({"quit"});
		// A sanitizer's report makes the player's exit status non-zero.
		if (fPlayer != nullptr) {
			EXPECT_EQ(fPlayer->Wait(10s), 0) << PlayerErr();
		}
		fRecorder.reset();
		fSilence.reset();
		fDaemon.reset();
		if (fPulseServer.empty())
			unsetenv("PULSE_SERVER");
		else
			setenv("PULSE_SERVER", fPulseServer.c_str(), 1);
	}

	std::string Tone(const char* name, double frequency, double seconds)
	{
		std::string path = fTemp / name;
		std::string wav = path.ends_with(".opus") ? path + ".wav" : path;
		ProcessResult made =
			run_process({"sox", "-n", "-r", std::to_string(kRate), "-c", "2", "-b", "16", wav,
				"synth", std::to_string(seconds), "sine", std::to_string(frequency), "gain", "-6"});
		EXPECT_EQ(made.exitCode, 0) << made.err;
		if (wav != path) {
			made = run_process({"opusenc", "--quiet", wav, path});
			EXPECT_EQ(made.exitCode, 0) << made.err;
		}
		return path;
	}

	ProcessResult Player(const std::vector<std::string>& arguments)
	{
		return run_program(SOUNDPLAY_PATH, arguments, 10s);
	}

	// Starts the player on `files`, its standard error kept for PlayerErr.
	void StartPlayer(const std::vector<std::string>& files)
	{
		std::vector<std::string> argv = {"/bin/sh", "-c", "log=$1; shift; exec \"$@\" 2>\"$log\"",
			"sh", fTemp / "player.log", SOUNDPLAY_PATH, "--foreground", "--output", "pulse"};
		argv.insert(argv.end(), files.begin(), files.end());
		fPlayer = std::make_unique<ChildProcess>(argv);
		ASSERT_TRUE(wait_for_condition([] { return be_roster->IsRunning(kPlayerSignature); }, 10s));
	}

	std::string PlayerErr() { return testing_support::read_file(fTemp / "player.log"); }

	bool StatusSays(const std::string& words)
	{
		return Player({"status"}).out.find(words) != std::string::npos;
	}

	// The "position: M:SS / M:SS" line of the status.
	std::string PositionLine()
	{
		std::string status = Player({"status"}).out;
		size_t at = status.find("position: ");
		return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
	}

	size_t RecordedFrames()
	{
		std::error_code error;
		auto size = fs::file_size(fTemp / "recorded.raw", error);
		return error ? 0 : size / kBytesPerFrame;
	}

	// Waits until the recording is `frames` long.
	bool RecordedUpTo(size_t frames)
	{
		return wait_for_condition([&] { return RecordedFrames() >= frames; }, 10s);
	}

	// The left channel of what was recorded so far.
	std::vector<int16_t> Recording()
	{
		std::ifstream in(fTemp / "recorded.raw", std::ios::binary);
		std::vector<int16_t> samples;
		int16_t frame[2];
		while (in.read(reinterpret_cast<char*>(frame), sizeof(frame)))
			samples.push_back(frame[0]);
		return samples;
	}

	testing_support::TempDir fTemp;
	std::string fSocket;
	std::string fPulseServer;
	std::unique_ptr<ChildProcess> fDaemon;
	std::unique_ptr<ChildProcess> fSilence;
	std::unique_ptr<ChildProcess> fRecorder;
	std::unique_ptr<ChildProcess> fPlayer;
	testing_support::Watchdog fWatchdog{90s, "sound output test"};
};

// Each format in turn, each to its last frame: an entry that ended before
// its sound had drained would be cut short by the next one.
TEST_F(SoundOutputTest, PlaysEachFormatToItsLastFrame)
{
	struct Case {
		const char* file;
		double frequency;
		double seconds;
	};
	const std::vector<Case> cases = {
		{"a.wav", 440, 1.0},
		{"b.flac", 550, 0.6},
		{"c.ogg", 660, 0.6},
		{"d.opus", 770, 0.6},
		{"e.mp3", 880, 0.6},
		{"f.aiff", 990, 0.6},
	};
	std::vector<std::string> files;
	std::vector<double> frequencies;
	for (const Case& test : cases) {
		files.push_back(Tone(test.file, test.frequency, test.seconds));
		frequencies.push_back(test.frequency);
	}
	StartPlayer(files);
	ASSERT_TRUE(wait_for_condition([&] { return StatusSays("state: stopped"); }, 30s));
	ASSERT_TRUE(RecordedUpTo(RecordedFrames() + kRate / 2));

	std::vector<::Tone> tones = tones_in(Recording(), frequencies);
	ASSERT_EQ(tones.size(), cases.size()) << describe_tones(tones);
	for (size_t i = 0; i < cases.size(); i++) {
		SCOPED_TRACE(cases[i].file);
		EXPECT_EQ(tones[i].frequency, cases[i].frequency);
		EXPECT_NEAR(tones[i].seconds, cases[i].seconds, 0.07);
		EXPECT_NEAR(tones[i].rms, kToneRMS, kToneRMS * 0.15);
	}
}

TEST_F(SoundOutputTest, PauseSilencesTheStreamAndNextMovesToTheNextFile)
{
	std::vector<std::string> files = {Tone("low.wav", 440, 4.0), Tone("high.wav", 880, 1.0)};
	size_t start = RecordedFrames();
	StartPlayer(files);
	ASSERT_TRUE(wait_for_condition(
		[&] {
			std::vector<::Tone> tones = tones_in(Recording(), {440});
			return !tones.empty() && tones[0].seconds >= 0.3;
		},
		10s));
	ASSERT_EQ(Player({"pause"}).exitCode, 0);
	ASSERT_TRUE(wait_for_condition([&] { return StatusSays("state: paused"); }));
	// Past the moment the player said it paused, with room for a recorder
	// that runs behind on a busy machine.
	size_t paused = RecordedFrames();
	std::string position = PositionLine();
	EXPECT_NE(position.find(" / 0:04"), std::string::npos) << position;
	ASSERT_TRUE(RecordedUpTo(paused + kRate));
	EXPECT_LT(RMS(Recording(), paused + kRate / 2, paused + kRate), kToneRMS / 100);
	// A second later the position has not moved.
	EXPECT_EQ(PositionLine(), position);

	ASSERT_EQ(Player({"resume"}).exitCode, 0);
	size_t resumed = RecordedFrames();
	ASSERT_TRUE(wait_for_condition(
		[&] { return RMS(Recording(), resumed, RecordedFrames()) > kToneRMS / 4; }, 10s));
	ASSERT_EQ(Player({"next"}).exitCode, 0);
	ASSERT_TRUE(wait_for_condition([&] { return StatusSays("state: stopped"); }, 10s));
	ASSERT_TRUE(RecordedUpTo(RecordedFrames() + kRate / 2));

	std::vector<int16_t> recording = Recording();
	recording.erase(recording.begin(), recording.begin() + start);
	std::vector<::Tone> tones = tones_in(recording, {440, 880});
	// The low tone before and after the pause, then the whole high one.
	ASSERT_EQ(tones.size(), 2u) << describe_tones(tones);
	EXPECT_EQ(tones[0].frequency, 440);
	EXPECT_GT(tones[0].seconds, 0.3);
	EXPECT_LT(tones[0].seconds, 3.0);
	EXPECT_EQ(tones[1].frequency, 880);
	EXPECT_NEAR(tones[1].seconds, 1.0, 0.07);
}

// A server that stops answering mid-song: the player says so and plays on
// silently, and quit ends it within its wait also while a write waits on
// the server.
TEST_F(SoundOutputTest, AServerThatStopsAnsweringHoldsNeitherTheSongNorQuit)
{
	struct Case {
		const char* what;
		bool playsOn; // waits for the song to go on before quit
	};
	for (const Case& test : {Case{"quit at once", false}, Case{"plays on", true}}) {
		SCOPED_TRACE(test.what);
		size_t start = RecordedFrames();
		StartPlayer({Tone("long.wav", 440, 20.0)});
		ASSERT_TRUE(wait_for_condition(
			[&] {
				std::vector<int16_t> recording = Recording();
				recording.erase(recording.begin(), recording.begin() + start);
				std::vector<::Tone> tones = tones_in(recording, {440});
				return !tones.empty() && tones[0].seconds >= 0.3;
			},
			10s));
		ASSERT_EQ(kill(fDaemon->Pid(), SIGSTOP), 0);
		// Let go again whatever happens below, so the server can be stopped.
		std::unique_ptr<pid_t, void (*)(pid_t*)> stopped(new pid_t(fDaemon->Pid()), [](pid_t* pid) {
			kill(*pid, SIGCONT);
			delete pid;
		});
		if (test.playsOn) {
			EXPECT_TRUE(
				wait_for_condition([&] { return StatusSays("position: 0:03 / 0:20"); }, 10s));
			EXPECT_TRUE(StatusSays("state: playing"));
			EXPECT_NE(PlayerErr().find("SoundPlay: the sound server stopped playing (no answer "
									   "within 2 seconds); playing on without sound\n"),
				std::string::npos)
				<< PlayerErr();
		}
		ProcessResult quit = Player({"quit"});
		EXPECT_FALSE(quit.timedOut);
		EXPECT_EQ(quit.exitCode, 0) << quit.err;
		EXPECT_EQ(fPlayer->Wait(10s), 0) << PlayerErr();
		fPlayer.reset();
		stopped.reset();
		ASSERT_TRUE(wait_for_condition(
			[] {
				return run_process({"pactl", "info"}, 5s).exitCode == 0;
			},
			10s));
	}
}

} // namespace
