// A simulated board's text on a terminal: what could steer the terminal is shown, not obeyed.
#include "run/terminal_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

// The buffer is sized for the worst growth before the call, since terminalText writes through a
// bare pointer; the length it returns then trims the unused tail. One ESC byte, for example, comes
// back as the four characters \x1b.
std::string shown(std::string_view text) {
    std::string out(text.size() * terminalTextGrowth, '\0');
    out.resize(terminalText(text, out.data()));
    return out;
}

TEST(TerminalText, ControlCharactersAndBrokenUtf8AreShownAsHex) {
    struct Case {
        const char* name;
        // A std::string rather than a const char*, so that the NUL case keeps all three of its
        // bytes.
        std::string text;
        std::string shown;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9b2J"
    // would read the 2 as part of the escape.
    const std::vector<Case> cases{
        {"plain text stays", "batch done at 45 F", "batch done at 45 F"},
        {"a clear screen", "\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"a window title", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"a NUL does not cut the line", std::string("A\0B", 3), "A\\x00B"},
        {"tab, carriage return, delete", "a\tb\rc\x7f", "a\\x09b\\x0dc\\x7f"},
        {"the backslash, so that an escape reads one way", "C:\\x1b", "C:\\x5cx1b"},
        {"UTF-8 stays",
         "160 \xc2\xb0"
         "F \xe2\x80\x93 \xf0\x9f\x8d\xba",
         "160 \xc2\xb0"
         "F \xe2\x80\x93 \xf0\x9f\x8d\xba"},
        {"a C1 control (CSI) in UTF-8",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},
        {"a lone 8-bit CSI",
         "\x9b"
         "2J",
         "\\x9b"
         "2J"},
        {"a sequence cut at the end", "ok\xe2\x80", "ok\\xe2\\x80"},
        {"an overlong form", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    };
    // EXPECT rather than ASSERT, so one failing case does not hide those after it.
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.text), c.shown) << c.name;
    }
}

} // namespace
} // namespace pasteurizer
