#pragma once

// A GPIO board that behaves, at libgpiod's boundary, as libgpiod 1.6 on the kernel's GPIO character
// device does, for machines without GPIO lines. The library defines the gpiod_* functions the program
// calls (linked into a test ahead of libgpiod, or preloaded into the program with LD_PRELOAD); the
// program's own libgpiod is then never reached.
//
// What it models:
// - One chip "gpiochip0" (label "pinctrl-bcm2711", 58 lines named "GPIO0" to "GPIO57"), found by name,
//   path, label or number; a chip that is not there fails with ENOENT, a failure for every open can be
//   set (EACCES, ...).
// - Lines found by number (EINVAL past the last) or by name (ENOENT when none has it). A line another
//   program holds shows as used with that program's consumer name, and a request of it fails with
//   EBUSY, as does a request of a line already requested.
// - Levels: an output line is at the level last set; an input line at the level the outside drives, or,
//   with nothing driving it, at its pull (high unless pulled down). Requests with a bias flag can be made
//   to fail with EINVAL, as on a kernel before 5.5.
// - A line that fails (its chip unplugged, its I2C expander silent): every read or write of a bulk that
//   holds it fails with the error given.
// - Closing a chip releases its lines; a released output line keeps its last level.
//
// With FAKE_GPIOD_CONTROLLER=batch (or fake_gpiod_run_batch_controller) it plays a controller wired to
// the Raspberry Pi header's default lines, scanning after every read and write of the lines: its outputs pull
// BCM 5 (drain pump), 6 (inlet valve), 13 (heater) and 19 (chiller) low when on; it reads START on BCM
// 17 (D0), the temperature limit on 22 (D2) and the level sensor on 23 (D3). It runs one batch: wait for
// START, open the inlet valve until D3, heat until D2, chill until D2 drops, drain until D3 drops. When
// the program first writes the reset image, it presses START through fake_operator_press_start(), if
// another preloaded library defines it.
//
// In a process started with LD_PRELOAD the environment sets it up:
//   FAKE_GPIOD_CHIPS        "gpiochip0" (default) or empty: no chip
//   FAKE_GPIOD_OPEN_ERROR   an errno name: EACCES, EPERM, ENOENT, ENODEV
//   FAKE_GPIOD_HELD         OFFSET=CONSUMER: a line another program holds
//   FAKE_GPIOD_CONTROLLER   batch: the controller above
//   FAKE_GPIOD_LOG          a file that gets one line per request, written at once

#ifdef __cplusplus
extern "C" {
#endif

/// Back to the start: gpiochip0 there, every line free and undriven, no failures, an empty log.
void fake_gpiod_reset(void);
/// Forgets the requests so far; the lines stay as they are.
void fake_gpiod_clear_log(void);
/// Stops (0) or resumes (1) taking notes of the requests: for measuring the driver's own cost.
void fake_gpiod_keep_log(int keep);
/// Removes the chip.
void fake_gpiod_remove_chip(void);
/// Every chip open fails with this error (0: none).
void fake_gpiod_fail_open(int error);
/// Another program holds this line under this consumer name.
void fake_gpiod_hold_line(unsigned offset, const char* consumer);
/// Requests with a bias flag fail with EINVAL, as on a kernel without bias support.
void fake_gpiod_refuse_bias(void);
/// What the outside drives on a line: 0 or 1, or -1 for nothing (the line reads its pull).
void fake_gpiod_drive(unsigned offset, int level);
/// The level of a line: what the program drives on an output, what it would read on an input.
int fake_gpiod_level(unsigned offset);
/// From now on every read and write of a bulk holding this line fails with this error.
void fake_gpiod_fail_line(unsigned offset, int error);
/// Lines the program holds now.
int fake_gpiod_requested_count(void);
/// Chips the program holds open now.
int fake_gpiod_open_count(void);
/// Plays the batch controller described above from now on.
void fake_gpiod_run_batch_controller(void);
/// The requests so far, one a line: "open gpiochip0", "request inputs 5,6,13,19 pull-up",
/// "request outputs 17,27,22,23,24,25,12,16 = 0,0,0,0,0,0,0,0", "get 5,6,13,19 -> 1,1,1,1",
/// "set 17,27,22,23,24,25,12,16 = 0,0,0,0,1,1,1,0", "release 17,27,22,23,24,25,12,16", "close gpiochip0";
/// a refused request ends in " -> EBUSY" (the error's name). The controller adds "controller Filling".
const char* fake_gpiod_log(void);

#ifdef __cplusplus
}
#endif
