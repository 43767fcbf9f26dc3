// Times whole processes, interleaved: every round runs each command once, in
// an order shuffled anew each round (from a fixed seed, so runs repeat), so a
// change of load on a shared machine falls on all of them alike, and no
// command always follows the same one (a heavy command leaves its server busy
// and the caches cold for whichever comes next). Standard output of each run
// is read through a pipe and counted; standard error goes to /dev/null.
//
//   bench_interleaved ROUNDS COMMANDS-FILE
//
// COMMANDS-FILE has one command a line: a label, a tab, then the words of
// the command separated by spaces (leading NAME=VALUE words set the
// environment of that command only). Empty lines and lines starting with #
// are skipped. For each label it prints one line:
//
//   label <median µs> <p10 µs> <p90 µs> <stdout bytes of the last run> <failed runs>
//
// A run fails when the command exits other than 0.

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <numeric>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Command {
	std::string label;
	std::vector<std::string> environment;
	std::vector<std::string> argv;
	std::vector<double> micros;
	size_t lastBytes = 0;
	int failures = 0;
};

double now_micros()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

bool parse(const std::string& line, Command* command)
{
	size_t tab = line.find('\t');
	if (tab == std::string::npos || tab == 0)
		return false;
	command->label = line.substr(0, tab);
	std::istringstream words(line.substr(tab + 1));
	std::string word;
	while (words >> word) {
		if (command->argv.empty() && word.find('=') != std::string::npos && word[0] != '/')
			command->environment.push_back(word);
		else
			command->argv.push_back(word);
	}
	return !command->argv.empty();
}

// Runs the command once; returns its wall time in µs, or a negative value
// when it could not be started.
double run_once(Command& command)
{
	std::vector<std::string> environment;
	for (char** entry = environ; *entry != nullptr; entry++) {
		std::string variable(*entry);
		std::string name = variable.substr(0, variable.find('='));
		bool overridden = std::any_of(command.environment.begin(), command.environment.end(),
			[&](const std::string& set) {
				return set.compare(0, name.size() + 1, name + "=") == 0;
			});
		if (!overridden)
			environment.push_back(variable);
	}
	environment.insert(environment.end(), command.environment.begin(), command.environment.end());
	std::vector<char*> envp;
	for (std::string& variable : environment)
		envp.push_back(variable.data());
	envp.push_back(nullptr);
	std::vector<char*> argv;
	for (std::string& word : command.argv)
		argv.push_back(word.data());
	argv.push_back(nullptr);

	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0)
		return -1;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

	double start = now_micros();
	pid_t child;
	int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	if (spawned != 0) {
		close(out[0]);
		return -1;
	}
	size_t bytes = 0;
	char buffer[1 << 16];
	for (;;) {
		ssize_t got = read(out[0], buffer, sizeof(buffer));
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		bytes += static_cast<size_t>(got);
	}
	close(out[0]);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	double elapsed = now_micros() - start;
	command.lastBytes = bytes;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		command.failures++;
	return elapsed;
}

double median(std::vector<double> values)
{
	std::sort(values.begin(), values.end());
	size_t n = values.size();
	return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The nearest-rank percentile (0 to 100) of the values.
double percentile(std::vector<double> values, double percent)
{
	std::sort(values.begin(), values.end());
	size_t rank =
		static_cast<size_t>(std::ceil(percent / 100 * static_cast<double>(values.size())));
	return values[rank > 0 ? rank - 1 : 0];
}

} // namespace

int main(int argc, char** argv)
{
	if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
		std::printf("usage: bench_interleaved ROUNDS COMMANDS-FILE\n");
		return 0;
	}
	if (argc != 3) {
		std::fprintf(stderr, "usage: bench_interleaved ROUNDS COMMANDS-FILE\n");
		return 2;
	}
	int rounds = std::atoi(argv[1]);
	if (rounds < 1) {
		std::fprintf(stderr, "bench_interleaved: ROUNDS must be at least 1\n");
		return 2;
	}
	std::ifstream file(argv[2]);
	if (!file) {
		std::fprintf(stderr, "bench_interleaved: cannot read %s\n", argv[2]);
		return 1;
	}
	std::vector<Command> commands;
	std::string line;
	while (std::getline(file, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		Command command;
		if (!parse(line, &command)) {
			std::fprintf(stderr, "bench_interleaved: cannot parse: %s\n", line.c_str());
			return 1;
		}
		commands.push_back(std::move(command));
	}
	if (commands.empty()) {
		std::fprintf(stderr, "bench_interleaved: no commands in %s\n", argv[2]);
		return 1;
	}
	std::vector<size_t> order(commands.size());
	std::iota(order.begin(), order.end(), size_t(0));
	std::mt19937 shuffler(1);
	for (int round = 0; round < rounds; round++) {
		std::shuffle(order.begin(), order.end(), shuffler);
		for (size_t index : order) {
			Command& command = commands[index];
			double micros = run_once(command);
			if (micros < 0) {
				std::fprintf(stderr, "bench_interleaved: cannot start %s\n",
					command.argv[0].c_str());
				return 1;
			}
			command.micros.push_back(micros);
		}
	}
	for (const Command& command : commands) {
		std::printf("%s %.0f %.0f %.0f %zu %d\n", command.label.c_str(), median(command.micros),
			percentile(command.micros, 10), percentile(command.micros, 90), command.lastBytes,
			command.failures);
	}
	return 0;
}
