#pragma once

#include "run/run_observer.h"

#include <cstdio>

namespace pasteurizer {

/// Reports the error that ends a run on a stream (standard error): its number and message, as the
/// window's report box shows them.
class ErrorReport final : public RunObserver {
public:
    explicit ErrorReport(std::FILE* stream = stderr)
        : m_stream(stream) {}
    void errorRaised(int number, std::string_view message) override;

private:
    std::FILE* m_stream;
};

} // namespace pasteurizer
