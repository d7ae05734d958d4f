// The stand-in GPIO board: see fake_gpiod.h.

#include "tests/plant/gpio/fake_gpiod.h"

#include "tests/support/errno_names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gpiod.h>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The library's opaque types, as this stand-in keeps them.
struct gpiod_line {
    gpiod_chip* chip = nullptr;
    unsigned offset = 0;
    bool requested = false;
    std::string consumer; // as of the last update
    bool used = false;    // as of the last update
};

struct gpiod_chip {
    std::map<unsigned, std::unique_ptr<gpiod_line>> lines;
};

namespace {

constexpr unsigned lineCount = 58;
const char* const chipName = "gpiochip0";
const char* const chipLabel = "pinctrl-bcm2711";

struct Line {
    bool held = false;  // by another program or a kernel driver
    std::string heldBy; // its consumer name
    bool ours = false;
    bool output = false;
    int driven = 0;   // our level on an output
    int outside = -1; // what the outside drives on an input; -1 nothing
    bool pulledDown = false;
    int failure = 0;
};

enum class Step { WaitingForStart, Filling, Heating, Chilling, Draining, Done };

struct Board {
    bool chipThere = true;
    int openError = 0;
    bool refuseBias = false;
    std::vector<Line> lines = std::vector<Line>(lineCount);
    int openChips = 0;
    std::string log;
    int logFile = -1;
    bool keepLog = true;
    bool controller = false;
    Step step = Step::WaitingForStart;
    bool startBefore = false;
    bool pressed = false;
};

using pasteurizer::testing::errnoFromEnvironment;
using pasteurizer::testing::errnoName;

void resetFromEnvironment(Board& board) {
    const char* chips = std::getenv("FAKE_GPIOD_CHIPS");
    board.chipThere = chips == nullptr || std::strcmp(chips, chipName) == 0;
    board.openError = errnoFromEnvironment("FAKE_GPIOD_OPEN_ERROR");
    if (const char* held = std::getenv("FAKE_GPIOD_HELD");
        held != nullptr && std::strchr(held, '=') != nullptr) {
        const auto offset = static_cast<unsigned>(std::strtoul(held, nullptr, 10));
        if (offset < lineCount) {
            board.lines[offset].held = true;
            board.lines[offset].heldBy = std::strchr(held, '=') + 1;
        }
    }
    const char* controller = std::getenv("FAKE_GPIOD_CONTROLLER");
    board.controller = controller != nullptr && std::strcmp(controller, "batch") == 0;
    if (const char* logPath = std::getenv("FAKE_GPIOD_LOG"); logPath != nullptr && board.logFile < 0) {
        board.logFile = ::open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
}

Board& theBoard() {
    static Board* board = [] {
        auto* created = new Board; // lives until the process ends: the program may close during exit
        resetFromEnvironment(*created);
        return created;
    }();
    return *board;
}

void note(const std::string& line) {
    Board& board = theBoard();
    if (!board.keepLog) {
        return;
    }
    board.log += line + "\n";
    if (board.logFile >= 0) {
        const std::string withEnd = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(board.logFile, withEnd.data(), withEnd.size());
    }
}

template <typename Value> std::string listOf(const Value* values, unsigned count) {
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        text += (i > 0 ? "," : "") + std::to_string(values[i]);
    }
    return text;
}

std::string offsetsOf(const gpiod_line_bulk* bulk) {
    std::vector<unsigned> offsets;
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        offsets.push_back(bulk->lines[i]->offset);
    }
    return listOf(offsets.data(), bulk->num_lines);
}

int refuse(const std::string& request, int error) {
    note(request + " -> " + errnoName(error));
    errno = error;
    return -1;
}

int levelOf(const Line& line) {
    if (line.output) {
        return line.driven;
    }
    if (line.outside >= 0) {
        return line.outside;
    }
    return line.pulledDown ? 0 : 1;
}

// The failure of the first failed line in a bulk, or 0.
int bulkFailure(const gpiod_line_bulk* bulk) {
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        if (const int failure = theBoard().lines[bulk->lines[i]->offset].failure; failure != 0) {
            return failure;
        }
    }
    return 0;
}

const char* stepName(Step step) {
    switch (step) {
    case Step::WaitingForStart:
        return "waiting for START";
    case Step::Filling:
        return "Filling";
    case Step::Heating:
        return "Heating";
    case Step::Chilling:
        return "Chilling";
    case Step::Draining:
        return "Draining";
    case Step::Done:
        return "done";
    }
    return "";
}

// One scan of the controller: read D0, D2 and D3, step once, drive the four outputs (low when on).
void scanController(Board& board) {
    const bool start = levelOf(board.lines[17]) != 0;
    const bool hot = levelOf(board.lines[22]) != 0;
    const bool full = levelOf(board.lines[23]) != 0;
    const Step before = board.step;
    switch (board.step) {
    case Step::WaitingForStart:
        board.step = start && !board.startBefore ? Step::Filling : board.step;
        break;
    case Step::Filling:
        board.step = full ? Step::Heating : board.step;
        break;
    case Step::Heating:
        board.step = hot ? Step::Chilling : board.step;
        break;
    case Step::Chilling:
        board.step = !hot ? Step::Draining : board.step;
        break;
    case Step::Draining:
        board.step = !full ? Step::Done : board.step;
        break;
    case Step::Done:
        break;
    }
    board.startBefore = start;
    if (board.step != before) {
        note(std::string("controller ") + stepName(board.step));
    }
    const auto drive = [&board](unsigned offset, bool on) { board.lines[offset].outside = on ? 0 : -1; };
    drive(5, board.step == Step::Draining);
    drive(6, board.step == Step::Filling);
    drive(13, board.step == Step::Heating);
    drive(19, board.step == Step::Chilling);
}

// The operator presses START once the program has written its reset image (D4, D5 and D6 high).
void pressStartWhenReady(Board& board) {
    const bool resetImage = levelOf(board.lines[24]) != 0 && levelOf(board.lines[25]) != 0 &&
                            levelOf(board.lines[12]) != 0 && levelOf(board.lines[17]) == 0;
    if (board.pressed || !resetImage) {
        return;
    }
    board.pressed = true;
    using Press = void (*)();
    if (auto press = reinterpret_cast<Press>(::dlsym(RTLD_DEFAULT, "fake_operator_press_start"));
        press != nullptr) {
        note("operator presses START");
        press();
    }
}

int request(gpiod_line_bulk* bulk, const char* direction, int flags, const int* defaults) {
    Board& board = theBoard();
    std::string text = std::string("request ") + direction + " " + offsetsOf(bulk);
    const int bias = flags & (GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE | GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN |
                              GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP);
    text += bias == GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP     ? " pull-up"
            : bias == GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN ? " pull-down"
            : bias == GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE   ? " bias-disabled"
                                                             : "";
    if (defaults != nullptr) {
        text += " = " + listOf(defaults, bulk->num_lines);
    }
    if (bias != 0 && board.refuseBias) {
        return refuse(text, EINVAL);
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        const Line& line = board.lines[bulk->lines[i]->offset];
        if (line.held || line.ours) {
            return refuse(text, EBUSY);
        }
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        Line& line = board.lines[bulk->lines[i]->offset];
        line.ours = true;
        line.output = defaults != nullptr;
        line.driven = defaults != nullptr ? defaults[i] : 0;
        line.pulledDown = bias == GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
        bulk->lines[i]->requested = true;
    }
    note(text);
    return 0;
}

void releaseLine(gpiod_line* handle) {
    Line& line = theBoard().lines[handle->offset];
    line.ours = false;
    handle->requested = false;
}

void updateInfo(gpiod_line* handle) {
    const Line& line = theBoard().lines[handle->offset];
    handle->used = line.ours || line.held;
    handle->consumer = line.ours ? "pasteurizer-sim" : line.heldBy;
}

} // namespace

extern "C" {

gpiod_chip* gpiod_chip_open_lookup(const char* descr) {
    Board& board = theBoard();
    const std::string asked = descr != nullptr ? descr : "";
    note("open " + asked);
    if (board.openError != 0) {
        refuse("open", board.openError);
        return nullptr;
    }
    const bool named =
        asked == chipName || asked == std::string("/dev/") + chipName || asked == "0" || asked == chipLabel;
    if (!named || !board.chipThere) {
        refuse("open", ENOENT);
        return nullptr;
    }
    ++board.openChips;
    return new gpiod_chip;
}

void gpiod_chip_close(gpiod_chip* chip) {
    if (chip == nullptr) {
        return;
    }
    for (auto& [offset, line] : chip->lines) {
        if (line->requested) {
            releaseLine(line.get());
        }
    }
    --theBoard().openChips;
    note(std::string("close ") + chipName);
    delete chip;
}

const char* gpiod_chip_name(gpiod_chip* /*chip*/) {
    return chipName;
}

const char* gpiod_chip_label(gpiod_chip* /*chip*/) {
    return chipLabel;
}

unsigned int gpiod_chip_num_lines(gpiod_chip* /*chip*/) {
    return lineCount;
}

gpiod_line* gpiod_chip_get_line(gpiod_chip* chip, unsigned int offset) {
    if (offset >= lineCount) {
        errno = EINVAL;
        return nullptr;
    }
    auto& line = chip->lines[offset];
    if (!line) {
        line = std::make_unique<gpiod_line>();
        line->chip = chip;
        line->offset = offset;
    }
    updateInfo(line.get());
    return line.get();
}

gpiod_line* gpiod_chip_find_line(gpiod_chip* chip, const char* name) {
    const std::string wanted = name;
    for (unsigned offset = 0; offset < lineCount; ++offset) {
        if (wanted == "GPIO" + std::to_string(offset)) {
            return gpiod_chip_get_line(chip, offset);
        }
    }
    errno = ENOENT;
    return nullptr;
}

unsigned int gpiod_line_offset(gpiod_line* line) {
    return line->offset;
}

int gpiod_line_update(gpiod_line* line) {
    updateInfo(line);
    return 0;
}

bool gpiod_line_is_used(gpiod_line* line) {
    return line->used;
}

const char* gpiod_line_consumer(gpiod_line* line) {
    return line->consumer.empty() ? nullptr : line->consumer.c_str();
}

int gpiod_line_request_bulk_input_flags(gpiod_line_bulk* bulk, const char* /*consumer*/, int flags) {
    return request(bulk, "inputs", flags, nullptr);
}

int gpiod_line_request_bulk_output_flags(gpiod_line_bulk* bulk, const char* /*consumer*/, int flags,
                                         const int* default_vals) {
    static const int zeros[GPIOD_LINE_BULK_MAX_LINES]{};
    return request(bulk, "outputs", flags, default_vals != nullptr ? default_vals : zeros);
}

int gpiod_line_get_value_bulk(gpiod_line_bulk* bulk, int* values) {
    const std::string text = theBoard().keepLog ? "get " + offsetsOf(bulk) : std::string();
    if (const int failure = bulkFailure(bulk); failure != 0) {
        return refuse(text, failure);
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        values[i] = levelOf(theBoard().lines[bulk->lines[i]->offset]);
    }
    if (theBoard().keepLog) {
        note(text + " -> " + listOf(values, bulk->num_lines));
    }
    if (theBoard().controller) {
        scanController(theBoard()); // its outputs change after the read, as a device of its own
    }
    return 0;
}

int gpiod_line_set_value_bulk(gpiod_line_bulk* bulk, const int* values) {
    Board& board = theBoard();
    const std::string text =
        board.keepLog ? "set " + offsetsOf(bulk) + " = " + listOf(values, bulk->num_lines) : std::string();
    if (const int failure = bulkFailure(bulk); failure != 0) {
        return refuse(text, failure);
    }
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        board.lines[bulk->lines[i]->offset].driven = values[i] != 0 ? 1 : 0;
    }
    note(text);
    if (board.controller) {
        scanController(board);
        pressStartWhenReady(board);
    }
    return 0;
}

void gpiod_line_release_bulk(gpiod_line_bulk* bulk) {
    note("release " + offsetsOf(bulk));
    for (unsigned i = 0; i < bulk->num_lines; ++i) {
        releaseLine(bulk->lines[i]);
    }
}

void fake_gpiod_reset(void) {
    Board& board = theBoard();
    board.lines = std::vector<Line>(lineCount);
    board.refuseBias = false;
    board.log.clear();
    board.keepLog = true;
    board.step = Step::WaitingForStart;
    board.startBefore = false;
    board.pressed = false;
    resetFromEnvironment(board);
}

void fake_gpiod_clear_log(void) {
    theBoard().log.clear();
}

void fake_gpiod_keep_log(int keep) {
    theBoard().keepLog = keep != 0;
}

void fake_gpiod_remove_chip(void) {
    theBoard().chipThere = false;
}

void fake_gpiod_fail_open(int error) {
    theBoard().openError = error;
}

void fake_gpiod_hold_line(unsigned offset, const char* consumer) {
    theBoard().lines.at(offset).held = true;
    theBoard().lines.at(offset).heldBy = consumer;
}

void fake_gpiod_refuse_bias(void) {
    theBoard().refuseBias = true;
}

void fake_gpiod_drive(unsigned offset, int level) {
    theBoard().lines.at(offset).outside = level;
}

int fake_gpiod_level(unsigned offset) {
    return levelOf(theBoard().lines.at(offset));
}

void fake_gpiod_fail_line(unsigned offset, int error) {
    theBoard().lines.at(offset).failure = error;
}

int fake_gpiod_requested_count(void) {
    int count = 0;
    for (const Line& line : theBoard().lines) {
        count += line.ours ? 1 : 0;
    }
    return count;
}

int fake_gpiod_open_count(void) {
    return theBoard().openChips;
}

void fake_gpiod_run_batch_controller(void) {
    theBoard().controller = true;
}

const char* fake_gpiod_log(void) {
    return theBoard().log.c_str();
}

} // extern "C"
