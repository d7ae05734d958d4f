#pragma once

namespace pasteurizer::crash_guard {

/// Installs the last-gasp handler for the signals of a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT):
/// it writes 0 to the data register of the port that is held, with one system call, then lets the
/// signal's default action run, so that the core dump is kept. It runs on a stack of its own, so that a
/// stack overflow is covered too. Nothing covers SIGKILL or a power cut: see docs/connecting-a-controller.md.
void install();

} // namespace pasteurizer::crash_guard
