#include "app/crash_guard.h"

#include "plant/drivers/last_gasp.h"

#include <array>
#include <csignal>
#include <cstddef>

namespace pasteurizer::crash_guard {
namespace {

constexpr std::array<int, 5> crashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The handler's own stack: a crash by stack overflow has none left.
alignas(16) std::array<std::byte, 64 * 1024> alternateStack{};

extern "C" void onCrash(int signal) {
    last_gasp::perform();
    // The handler was reset to the default on entry: raising the signal again ends the program as the
    // crash would have, with its core dump.
    ::raise(signal);
}

} // namespace

void install() {
    stack_t stack{};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    // The flags are unsigned constants; the field is an int that holds their bits.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    for (const int s : crashSignals) {
        ::sigaction(s, &action, nullptr);
    }
}

} // namespace pasteurizer::crash_guard
