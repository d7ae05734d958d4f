// A stand-in for a run of the simulator in the grader's tests: a run that has found a hole in the program
// and does what no run of a batch does, so that the tests see what the limits on a run make of it.
//
// Called as the grader calls the program (--port=virtual:script:FILE --report=FILE --record=FILE ...), it
// does what the first line of the script FILE says, and writes a report in which the class's one rule,
// "fills", passed:
//   # stand-in: passes
//   # stand-in: writes past 100 MB     first writes a byte 100 MB into its trace file
// Called with a task of its own (the pool's tests):
//   allocate MB      takes MB of memory: exit status 0 when it got them, 1 when it was refused
//   spin             uses processor time until it is ended
//   write MB FILE    writes a byte MB into FILE (the file stays sparse): exit status 0
//   privileges       writes "no new privileges N, core files N bytes, killed with its parent by N"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t megabyte = 1'000'000;

bool writeAt(const std::string& path, off_t offset) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const char byte = 'x';
    const bool written = fd >= 0 && pwrite(fd, &byte, 1, offset) == 1;
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// The value of `--NAME=VALUE` among the arguments; empty when not given.
std::string option(const std::vector<std::string_view>& arguments, std::string_view name) {
    const std::string start = "--" + std::string(name) + "=";
    for (const std::string_view argument : arguments) {
        if (argument.starts_with(start)) {
            return std::string(argument.substr(start.size()));
        }
    }
    return {};
}

int asARun(const std::vector<std::string_view>& arguments) {
    const std::string port = option(arguments, "port");
    constexpr std::string_view script = "virtual:script:";
    std::ifstream file(port.substr(port.starts_with(script) ? script.size() : 0));
    std::string task;
    std::getline(file, task);
    if (task == "# stand-in: writes past 100 MB" && !writeAt(option(arguments, "record"), 100 * megabyte)) {
        return 2;
    }
    std::ofstream report(option(arguments, "report"));
    report << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"1\">\n"
              "  <testsuite name=\"checks.toml\" tests=\"1\" failures=\"0\" time=\"16.020\">\n"
              "    <testcase name=\"fills\" classname=\"checks.toml\" time=\"1.000\"/>\n"
              "  </testsuite>\n</testsuites>\n";
    return report ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const std::string_view task = arguments.empty() ? std::string_view() : arguments.front();
    if (task == "allocate" && arguments.size() == 2) {
        const auto bytes = static_cast<std::size_t>(std::atol(argv[2])) * megabyte;
        void* memory = std::malloc(bytes); // NOLINT: the point is a plain, large allocation
        std::free(memory);                 // NOLINT
        return memory != nullptr ? 0 : 1;
    }
    if (task == "spin") {
        volatile unsigned turns = 0;
        while (true) {
            turns = turns + 1;
        }
    }
    if (task == "write" && arguments.size() == 3) {
        return writeAt(argv[3], std::atol(argv[2]) * megabyte) ? 0 : 1;
    }
    if (task == "privileges") {
        rlimit core{};
        getrlimit(RLIMIT_CORE, &core);
        int deathSignal = 0;
        prctl(PR_GET_PDEATHSIG, &deathSignal);
        std::printf("no new privileges %d, core files %llu bytes, killed with its parent by %d\n",
                    prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), static_cast<unsigned long long>(core.rlim_cur),
                    deathSignal);
        return 0;
    }
    return asARun(arguments);
}
