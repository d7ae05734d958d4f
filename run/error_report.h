#pragma once

#include "run/run_observer.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace pasteurizer {

/// Reports the error that ends a run on a stream (standard error): its number and message, as the
/// window's report box shows them, after `prefix` ("pasteurizer-sim: ", as the program's other messages
/// begin).
class ErrorReport final : public RunObserver {
public:
    explicit ErrorReport(std::FILE* stream = stderr, std::string_view prefix = {})
        : m_stream(stream)
        , m_prefix(prefix) {}
    void errorRaised(int number, std::string_view message) override;

private:
    std::FILE* m_stream;
    std::string m_prefix;
};

} // namespace pasteurizer
