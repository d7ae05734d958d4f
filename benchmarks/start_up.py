#!/usr/bin/env python3
"""What the program's start-up costs where no window is wanted: `--version`, and a headless run on the
virtual bench of one second of run time at full speed, each as the median wall time of many runs and as a
ratio to a Qt core application that prints a line (benchmarks/qt_hello.cpp), with the shared libraries
each loads. Given a second program (another build, such as one from before a change), the ratios of the
first to the second too. Timings on a shared machine are noisy: the runs interleave, so that a load that
comes and goes falls on all of them alike.

    benchmarks/start_up.py build/release/app/pasteurizer-sim build/release/benchmarks/qt_hello [OTHER] [RUNS]
"""

import os
import statistics
import subprocess
import sys
import time

HEADLESS = ["--headless", "--port", "virtual", "--speed", "max", "--until", "1s", "--no-defaults"]


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    return env


def wall(command):
    begin = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment(), check=False)
    return time.perf_counter() - begin


def libraries(command):
    """The shared libraries the dynamic loader opens for `command`."""
    env = dict(environment(), LD_DEBUG="files")
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, check=False,
                            text=True)
    names = set()
    for line in result.stderr.splitlines():
        if "file=" in line and "[0];  generating link map" in line:
            names.add(line.split("file=")[1].split()[0])
    return sorted(names)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, hello = sys.argv[1], sys.argv[2]
    other = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].isdigit() else None
    runs = int(sys.argv[-1]) if sys.argv[-1].isdigit() else 40
    cases = {"qt hello": [hello], "--version": [program, "--version"], "headless 1 s": [program] + HEADLESS}
    if other:
        cases["--version (other)"] = [other, "--version"]
        cases["headless 1 s (other)"] = [other] + HEADLESS
    times = {name: [] for name in cases}
    for _ in range(runs):
        for name, command in cases.items():
            times[name].append(wall(command))
    median = {name: statistics.median(values) for name, values in times.items()}
    print(f"{'':24} {'median ms':>10} {'× qt hello':>11} {'libraries':>10}")
    for name, command in cases.items():
        print(f"{name:24} {median[name] * 1e3:10.1f} {median[name] / median['qt hello']:11.2f} "
              f"{len(libraries(command)):10d}")
    if other:
        for name in ("--version", "headless 1 s"):
            print(f"{name}: {median[name] / median[name + ' (other)']:.2f} × the other program's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
