"""Tick-to-tile latency of the lab page with 30 benches on one broker, and what the page and the broker cost.

    page_latency.py --source SOURCE_DIR --page PAGE_DIR [--seconds 20] [--program PASTEURIZER_SIM]

30 benches run a batch after another, each publishing its state at most 5 times a second: the program
itself, headless on the virtual port with --lab (--program), or stand-ins (tests/lab/python_benches.py); the page runs in headless Chromium, signed in as the viewer. A tick's latency is from
the moment its bench published the tick's state to the moment the page put that tick on the bench's tile
(a MutationObserver on the tiles, in the page, on the same wall clock). Prints p50, p99 and the worst; the
messages per second; the page's main thread busy share and all of Chromium's CPU, and the broker's CPU, each
as a share of one core.
"""

import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "lab"))
import lab_page_driver as page  # noqa: E402
import lab_benches  # noqa: E402
import python_benches  # noqa: E402
from lab_broker import LabBroker  # noqa: E402

OBSERVE = """
window.seenTicks = [];
new MutationObserver((records) => {
  const now = Date.now();
  for (const r of records) window.seenTicks.push([r.target.dataset.bench, Number(r.target.dataset.tick), now]);
}).observe(document.getElementById('tiles'), { subtree: true, attributes: true, attributeFilter: ['data-tick'] });
"""
CLK_TCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK
    except OSError:
        return 0.0


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


BUSY = ("TaskDuration", "ScriptDuration", "LayoutDuration", "RecalcStyleDuration")


def busy_seconds(driver):
    metrics = driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
    return {m["name"]: m["value"] for m in metrics if m["name"] in BUSY}


def tick_times(name, lab, monitor, program):
    """Each published state with the wall time of its tick. A stand-in bench notes the time it published the
    tick. The program's run time t runs on the wall clock from an unknown start, so its start is taken as the
    earliest arrival less t over all its states: the tick's time is then exact but for the quickest
    delivery (well under a millisecond on loopback), which the latency leaves out."""
    if not program:
        return lab.benches[name].published
    history = monitor.history(name)
    if not history:
        return []
    start = min(arrived - float(state["t"]) for arrived, state in history)
    return [(start + float(state["t"]), state) for _, state in history]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--program", help="the benches are this pasteurizer-sim, headless with --lab")
    args = parser.parse_args()
    names = [f"bench-{i:02d}" for i in range(1, 31)]
    broker = LabBroker(args.source, args.page, names)
    broker.start()
    work = tempfile.mkdtemp(prefix="lab-latency-")
    monitor = page.Monitor(broker)
    if args.program:
        lab = lab_benches.ProgramLab(names, broker, work, args.program)
    else:
        lab = python_benches.PythonLab(names, broker, record_dir=work)
        for bench in lab.benches.values():
            bench.phase = "fill"
    driver = page.start_browser(1920, 1080)
    try:
        page.sign_in(driver, broker.page_url(), "viewer", broker.users["viewer"])
        page.wait_for("30 tiles", lambda: len(page.read_tiles(driver)) == 30, 15)
        time.sleep(2.0)
        driver.execute_script(OBSERVE)
        driver.execute_cdp_cmd("Performance.enable", {})
        browser_pids = descendants(driver.service.process.pid)
        if args.program:
            # The program's built-in controller waits for START after each batch: keep them all busy.
            for name in names:
                monitor.command(name, "start")
        published_before = sum(len(monitor.history(n)) for n in names)
        began_wall, began = time.time(), time.monotonic()
        cpu_before = sum(cpu_seconds(p) for p in browser_pids)
        broker_before = cpu_seconds(broker.process.pid)
        busy_before = busy_seconds(driver)
        while time.monotonic() - began < args.seconds:
            time.sleep(0.5)
            for name in names:
                latest = monitor.latest(name)
                if args.program and latest and latest["level"] == 0 and not latest["pump"] and not latest["valve"]:
                    monitor.command(name, "start")
        elapsed = time.monotonic() - began
        busy_after = busy_seconds(driver)
        busy = {k: busy_after[k] - busy_before[k] for k in BUSY}
        cpu = sum(cpu_seconds(p) for p in browser_pids) - cpu_before
        broker_cpu = cpu_seconds(broker.process.pid) - broker_before
        seen = driver.execute_script("return window.seenTicks;")
        published = sum(len(monitor.history(n)) for n in names) - published_before
    finally:
        driver.quit()
        lab.close()
        monitor.close()
        broker.close()

    first_seen = {}
    for name, tick, ms in seen:
        first_seen.setdefault((name, tick), ms / 1000.0)
    latencies = []
    for name in names:
        for wall, state in tick_times(name, lab, monitor, args.program):
            if wall < began_wall or wall > began_wall + elapsed - 1.0:
                continue
            at = first_seen.get((name, state["tick"]))
            if at is not None:
                latencies.append((at - wall) * 1000.0)
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(0.99 * len(latencies)))]
    print(f"benches: 30; states published: {published} in {elapsed:.1f} s = {published / elapsed:.0f} per second")
    print(f"tick-to-tile latency over {len(latencies)} ticks: p50 {statistics.median(latencies):.1f} ms, "
          f"p99 {p99:.1f} ms, worst {latencies[-1]:.1f} ms")
    print(f"page main thread busy: {busy['TaskDuration'] / elapsed:.3f} of a core (script "
          f"{busy['ScriptDuration'] / elapsed:.3f}, style {busy['RecalcStyleDuration'] / elapsed:.3f}, layout "
          f"{busy['LayoutDuration'] / elapsed:.3f}); all of Chromium: {cpu / elapsed:.3f} of a core")
    print(f"broker (mosquitto): {broker_cpu / elapsed:.3f} of a core")
    return 0


if __name__ == "__main__":
    sys.exit(main())
