#!/usr/bin/env python3
"""How a window run paced far faster than the machine can tick behaves: the time from a close (SIGTERM,
which ends the run as the window's close button does) to the program's exit, and its resident memory
over a long run, as a ratio of the memory at its start. Beside it, the same close on a run in real time:
what the program's own ending (the recorder, the toolkit) takes at any pace. Runs on the offscreen
platform, on the virtual bench, without sound.

    benchmarks/fast_run_response.py build/release/app/pasteurizer-sim [SPEED] [SECONDS] [CLOSES]
"""

import os
import signal
import statistics
import subprocess
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start(program, speed):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    # Without sound: a MIDI tune's sound font still loading holds the program's exit for as long as it
    # takes, which says nothing of the run.
    return subprocess.Popen([program, "--port", "virtual", "--speed", speed, "--no-defaults", "--no-sound"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def close_time(run):
    """Seconds from SIGTERM to the program's exit."""
    sent = time.monotonic()
    run.send_signal(signal.SIGTERM)
    try:
        run.wait(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        run.wait()
        return float("inf")
    return time.monotonic() - sent


def main():
    program = sys.argv[1]
    speed = sys.argv[2] if len(sys.argv) > 2 else "1e6"
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    closes = int(sys.argv[4]) if len(sys.argv) > 4 else 10

    run = start(program, speed)
    time.sleep(5)
    early = rss_kib(run.pid)
    time.sleep(max(0.0, seconds - 5))
    late = rss_kib(run.pid)
    long_close = close_time(run)
    told = [line for line in run.stderr.read().splitlines() if "as fast as it can" in line]

    def closes_at(pace):
        times = []
        for _ in range(closes):
            short = start(program, pace)
            time.sleep(2)
            times.append(close_time(short))
            short.stderr.read()
        return times

    times = closes_at(speed)
    real_time = closes_at("1")

    print(f"--speed {speed}: resident memory {early} KiB after 5 s, {late} KiB after {seconds:.0f} s, "
          f"ratio {late / early:.3f}")
    print(f"close to exit: {long_close * 1000:.0f} ms after {seconds:.0f} s; over {closes} runs of 2 s "
          f"median {statistics.median(times) * 1000:.0f} ms, worst {max(times) * 1000:.0f} ms "
          f"(goal 100 ms)")
    print(f"the same close at --speed 1: median {statistics.median(real_time) * 1000:.0f} ms; ratio "
          f"{statistics.median(times) / statistics.median(real_time):.2f}")
    print("stderr: " + (told[0] if told else "(no line saying how far behind)"))


if __name__ == "__main__":
    main()
