#pragma once

// A parallel port device that behaves as the kernel's ppdev device does, for machines without one. The
// library puts itself in front of open, ioctl and close (linked into a test, or preloaded into a program
// with LD_PRELOAD); every other file goes through untouched.
//
// What it models:
// - Device nodes /dev/parport0 (present unless told otherwise) and any others added. Opening a node that
//   is not there fails with ENOENT; a failure for every open can be set (EACCES, ENXIO, ...).
// - Opening succeeds without a port behind the node, as in the kernel; the claim (PPCLAIM) is where a
//   missing port shows (ENXIO), and a claim failure can be set.
// - Every register request but the mode and flag requests fails with EINVAL until the port is claimed;
//   a second claim fails with EINVAL; close releases a claimed port.
// - The status register reads as set, bits unchanged; data writes land in the data register.
// - A port that goes away while open: its node disappears, register reads give 0 and writes are
//   dropped without an error (the kernel's behaviour), and PPGETMODES fails with ENODEV.
//
// In a process started with LD_PRELOAD the environment sets it up:
//   FAKE_PARPORT_DEVICES   colon-separated device nodes that exist (default /dev/parport0; empty: none)
//   FAKE_PARPORT_OPEN_ERROR, FAKE_PARPORT_CLAIM_ERROR   an errno name: EACCES, ENOENT, ENXIO, ENODEV, EBUSY
//   FAKE_PARPORT_STATUS    the status register, decimal or 0x hex (default 0x78)
//   FAKE_PARPORT_LOG       a file that gets one line per request, written at once

#ifdef __cplusplus
extern "C" {
#endif

/// Back to the start: /dev/parport0 with a port behind it, status 0x78, no failures, an empty log.
void fake_parport_reset(void);
/// Makes one more device node exist.
void fake_parport_add_device(const char* path);
/// Removes every device node.
void fake_parport_remove_all_devices(void);
/// Every open of a device node fails with this error (0: none).
void fake_parport_fail_open(int error);
/// Every claim fails with this error (0: none).
void fake_parport_fail_claim(int error);
/// What the status register reads.
void fake_parport_set_status(unsigned char status);
/// The last byte written to the data register.
unsigned char fake_parport_data(void);
/// The port goes away now, as when its adapter is unplugged.
void fake_parport_unplug(void);
/// The requests so far, one a line: "open /dev/parport0", "PPCLAIM", "PPWDATA 112", "PPRSTATUS 120",
/// "PPRELEASE", "close"; a refused request ends in " -> EINVAL" (the error's name).
const char* fake_parport_log(void);
/// Device files open now.
int fake_parport_open_count(void);

#ifdef __cplusplus
}
#endif
