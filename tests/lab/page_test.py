"""The lab page in headless Chromium against a real mosquitto with the shipped configuration and 30 benches.

    page_test.py --source SOURCE_DIR --page PAGE_DIR [--program PASTEURIZER_SIM] [--screenshots DIR]

With --program the benches are the program itself, headless on the virtual port, publishing with --lab;
without it they are stand-in benches (python_benches.py). Exit status 0 when every check passed, 1 when one
failed, 77 when Chromium or its driver is not installed.
"""

import argparse
import os
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab_page_driver as page  # noqa: E402

if not page.chromium_present():
    print("SKIP: chromium and chromium-driver are not installed (scripts/install-deps.sh installs them)")
    sys.exit(77)

from selenium.webdriver.common.by import By  # noqa: E402

import lab_benches  # noqa: E402
from lab_broker import LabBroker, free_port  # noqa: E402

BENCHES = [f"bench-{i:02d}" for i in range(1, 31)]
STARTED = BENCHES[:20]  # the rest wait for START
MATCH_WITHIN_S = 1.0
STUCK_S = 4  # the page's stuck time for the instructor (?stuck=SECONDS)


def shown_like(tile, state):
    """The differences between what a tile shows and a bench's state; empty when they agree."""
    wanted = {
        "temperature": f"{round(float(state['shown_temperature']))} °F",
        "level": f"level {state['level']}",
        "lamps": [key for key in ("pump", "valve", "heater", "chiller") if state[key]],
        "batches": f"batches {state['batches']}",
    }
    return {key: (tile[key], value) for key, value in wanted.items() if tile[key] != value}


def check_wrong_password_told(ctx):
    driver = ctx.viewer
    driver.get(ctx.broker.page_url())
    broker = driver.find_element(By.ID, "broker")
    broker.clear()
    broker.send_keys(f"ws://127.0.0.1:{free_port()}/")
    driver.find_element(By.ID, "user").send_keys("viewer")
    driver.find_element(By.ID, "signin-button").click()
    told = page.wait_for("an unreachable broker is told", lambda: driver.find_element(By.ID, "signin-message").text, 10)
    assert "cannot reach the broker at ws://127.0.0.1:" in told, f"an unreachable broker is told as {told!r}"
    page.sign_in(ctx.viewer, ctx.broker.page_url(), "viewer", "not-the-password")
    told = page.wait_for("a refused sign-in is told", lambda: ctx.viewer.find_element(By.ID, "signin-message").text, 10)
    assert 'refused user "viewer": wrong user name or password' in told, f"a wrong password is told as {told!r}"
    assert not ctx.viewer.find_element(By.ID, "lab").is_displayed(), "the lab shows after a refused sign-in"
    assert ctx.viewer.find_element(By.ID, "password").get_attribute("value") == "", "the password stays in the form"
    page.sign_in(ctx.viewer, ctx.broker.page_url(), "viewer", ctx.broker.users["viewer"])


def check_all_benches_appear(ctx):
    tiles = page.wait_for("30 tiles, online", lambda: (
        lambda t: t if len(t) == len(BENCHES) and not any(x["offline"] for x in t) else None)(
        page.read_tiles(ctx.viewer)), 15)
    names = [t["name"] for t in tiles]
    assert names == BENCHES, f"the tiles are not the benches in the order of their names: {names}"
    counts = ctx.viewer.find_element(By.ID, "counts").text
    assert counts == "30 of 30 benches online", f"the counts say {counts!r}"


def check_tiles_match_benches(ctx):
    """Each read: every started tile shows exactly the state its bench published with that tick, and no
    tile is behind what its bench published a second before."""
    tiles = {}
    for _ in range(5):
        if tiles:  # the next read once some running tile shows a newer tick
            before = {name: tiles[name]["tick"] for name in STARTED}
            page.wait_for("a newer tick on a tile", lambda: any(
                t["name"] in before and t["tick"] != before[t["name"]] for t in page.read_tiles(ctx.viewer)), 5)
        tiles = {t["name"]: t for t in page.read_tiles(ctx.viewer)}
        read_at = time.time()
        for name in STARTED:
            tile = tiles[name]
            history = ctx.monitor.history(name)
            same_tick = [s for _, s in history if s["tick"] == tile["tick"]]
            assert same_tick, f"{name}: the tile shows tick {tile['tick']}, which the bench never published"
            diff = shown_like(tile, same_tick[-1])
            assert not diff, f"{name}: the tile differs from the bench's state of tick {tile['tick']}: {diff}"
            older = [s for arrived, s in history if arrived <= read_at - MATCH_WITHIN_S]
            if older:
                assert tile["tick"] >= older[-1]["tick"], (
                    f"{name}: the tile shows tick {tile['tick']}, but the bench published tick "
                    f"{older[-1]['tick']} more than {MATCH_WITHIN_S} s before")


def check_viewer_sees_no_controls(ctx):
    ctx.viewer.find_element(By.CSS_SELECTOR, f".tile[data-bench='{STARTED[0]}']").click()
    page.wait_for("the viewer's detail opens", lambda: ctx.viewer.find_element(By.ID, "detail").is_displayed(), 5)
    page.wait_for("the viewer's trend is drawn", lambda: ctx.viewer.find_elements(By.CSS_SELECTOR, "#detail canvas"), 5)
    shown = [b.text for b in ctx.viewer.find_elements(By.CSS_SELECTOR, "button:not(.tile)") if b.is_displayed()]
    assert sorted(shown) == ["Close", "Sign out"], f"the viewer sees these buttons: {shown}"
    inputs = [i.get_attribute("name") for i in ctx.viewer.find_elements(By.CSS_SELECTOR, "input") if i.is_displayed()]
    assert not inputs, f"the viewer sees these fields: {inputs}"
    if ctx.screenshots:
        ctx.viewer.save_screenshot(os.path.join(ctx.screenshots, "lab-page-viewer.png"))


def check_offline_bench_greys(ctx):
    gone = BENCHES[-1]
    ctx.lab.stop(gone)
    stopped_at = time.monotonic()

    def greyed():
        tile = next(t for t in page.read_tiles(ctx.viewer) if t["name"] == gone)
        return tile if tile["offline"] and tile["status"] == "offline" and tile["opacity"] < 0.6 else None

    page.wait_for(f"{gone} greys after its clean exit", greyed, 5)
    waited = time.monotonic() - stopped_at
    others = [t["name"] for t in page.read_tiles(ctx.viewer) if t["offline"] and t["name"] != gone]
    assert not others, f"benches still running are greyed: {others}"
    counts = ctx.viewer.find_element(By.ID, "counts").text
    assert counts == "29 of 30 benches online", f"the counts say {counts!r}"
    print(f"  {gone} greyed {waited:.2f} s after its clean exit")


def check_instructor_steers_a_bench(ctx):
    driver = ctx.viewer  # the same browser, signed out and in again as the instructor
    driver.find_element(By.ID, "signout").click()
    page.sign_in(driver, ctx.broker.page_url(f"stuck={STUCK_S}"), "instructor", ctx.broker.users["instructor"])
    idle = BENCHES[22]
    page.wait_for("the instructor's tiles", lambda: len(page.read_tiles(driver)) == len(BENCHES), 10)
    driver.find_element(By.CSS_SELECTOR, f".tile[data-bench='{idle}']").click()
    reset = page.wait_for("Reset shows for the instructor",
                          lambda: [b for b in driver.find_elements(By.CSS_SELECTOR, ".command-reset") if b.is_displayed()], 5)
    reset[0].click()

    def emptied():
        tile = next(t for t in page.read_tiles(driver) if t["name"] == idle)
        return tile if tile["level"] == "level 0" and not tile["lamps"] else None

    page.wait_for(f"{idle} empty and at rest after Reset on the page", emptied, 5)
    driver.find_element(By.CSS_SELECTOR, ".command-start").click()

    def filling():
        tile = next(t for t in page.read_tiles(driver) if t["name"] == idle)
        return tile if "valve" in tile["lamps"] else None

    page.wait_for(f"{idle} fills after START on the page", filling, 5)
    driver.find_element(By.CSS_SELECTOR, ".command-pause").click()
    page.wait_for(f"{idle} shows paused", lambda: next(
        t for t in page.read_tiles(driver) if t["name"] == idle)["status"] == "paused", 5)
    paused_tick = ctx.monitor.latest(idle)["tick"]
    driver.find_element(By.CSS_SELECTOR, ".command-step").click()
    page.wait_for(f"{idle} takes one step", lambda: ctx.monitor.latest(idle)["tick"] == paused_tick + 1, 5)
    driver.find_element(By.CSS_SELECTOR, ".command-resume").click()
    page.wait_for(f"{idle} runs again", lambda: next(
        t for t in page.read_tiles(driver) if t["name"] == idle)["status"] == "online", 5)

    # A mistyped fault is told on the page and never sent.
    field = driver.find_element(By.CSS_SELECTOR, ".fault-input")
    field.send_keys("d9=stuck0")
    driver.find_element(By.CSS_SELECTOR, ".arm").click()
    message = driver.find_element(By.CSS_SELECTOR, ".fault-message").text
    assert 'no line "d9"' in message, f"a fault on d9 is told as {message!r}"
    # The temperature limit switch never comes: the controller heats on and on, its outputs stand still.
    field.clear()
    field.send_keys("d2=stuck0")
    driver.find_element(By.CSS_SELECTOR, ".arm").click()
    page.wait_for("the bench's trace records the fault", lambda: ctx.lab.trace_has_fault(idle, "d2", "stuck0"), 5)
    page.wait_for("the page lists the armed fault", lambda: "d2" in driver.find_element(
        By.CSS_SELECTOR, ".faults-armed").text and "stuck0" in driver.find_element(By.CSS_SELECTOR, ".faults-armed").text, 5)
    stuck = page.wait_for(f"{idle} is marked stuck and boiling", lambda: (lambda t: t if "STUCK" in t["alarms"] and "BOILING" in t["alarms"] else None)(
        next(t for t in page.read_tiles(driver) if t["name"] == idle)), STUCK_S + 25)
    assert stuck["lamps"] == ["heater"], f"{idle} is stuck with {stuck['lamps']} on"
    if ctx.screenshots:
        listed = driver.execute_script("return Date.now()")
        page.wait_for("the trend drawn with the fault", lambda: int(driver.find_element(
            By.CSS_SELECTOR, "#detail .trend").get_attribute("data-drawn-ms") or 0) > listed, 5)
        page.settle(driver)
        driver.save_screenshot(os.path.join(ctx.screenshots, "lab-page-instructor.png"))
    driver.find_element(By.CSS_SELECTOR, ".clear-faults").click()
    page.wait_for("the page lists no faults", lambda: driver.find_element(
        By.CSS_SELECTOR, ".faults-armed").text == "no faults armed", 5)


def check_tiles_and_details_read_as_a_person_reads_them(ctx):
    """A crafted bench, its messages sent by hand: the rules still pending, the time since its last change by
    its own account, the run time of its newest event, its events in words with the serial lines apart, and
    an event that came while it was away from the broker marked."""
    driver, send, name = ctx.viewer, ctx.monitor.send, "zz-crafted"
    base = f"pasteurizer/{name}/"
    state = {"pump": 0, "valve": 0, "heater": 1, "chiller": 0, "level": 15, "temperature": 120.0,
             "shown_temperature": 120, "seconds": 0, "boiling": 0, "freezing": 0, "t": 100.0, "changed": 58.0,
             "tick": 1666, "paused": True, "port": "virtual", "batches": 1, "error": None,
             "checks": {"passed": 4, "failed": 0, "pending": 2},
             "dropped": {"serial": 1056, "queue": 0, "offline": 0}, **{f"d{k}": 0 for k in range(8)}}
    send(base + "status", "online")
    send(base + "state", state)
    send(base + "events", {"t": 1.0, "tick": 17, "kind": "start"})
    for k in range(30):
        send(base + "events", {"t": 2.0 + k, "tick": 33 + k, "kind": "serial", "text": f"level {k}"})
    send(base + "events", {"t": 143.0, "tick": 2383, "kind": "batch", "batch": 1})
    tile = page.wait_for(f"{name}'s tile", lambda: next(
        (t for t in page.read_tiles(driver) if t["name"] == name and t["checks"]), None), 5)
    assert tile["checks"] == "✔ 4 ✘ 0 ◌ 2", f"the checks read {tile['checks']!r}"
    assert tile["since"] == "42 s ago", f"the last change reads {tile['since']!r}"
    driver.find_element(By.CSS_SELECTOR, f".tile[data-bench='{name}']").click()
    summary = page.wait_for("the detail", lambda: (lambda s: s if "run 143.0 s" in s else None)(
        driver.find_element(By.CSS_SELECTOR, ".detail-summary").text), 5)
    assert "1056 events dropped" in summary, summary
    page.wait_for("the serial lines apart", lambda: len(driver.find_elements(By.CSS_SELECTOR, ".serial-lines .event")) == 30, 5)
    events = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "ol.events:not(.serial-lines) .event")]
    assert len(events) == 2 and "batch 1 ended" in events[0] and "START pressed" in events[1], events
    # Another connection with the bench's user name sends an event; the bench, back, tells it was away (for
    # 0.2 s: with the page's second of slack, the events above came before).
    newest = max(int(e.get_attribute("data-received-ms")) for e in driver.find_elements(By.CSS_SELECTOR, "ol .event"))
    page.wait_for("the crafted events 1.2 s back", lambda: driver.execute_script("return Date.now()") > newest + 1300, 5)
    send(base + "events", {"t": 150.0, "tick": 2500, "kind": "batch", "batch": 9})
    send(base + "events", {"t": 151.0, "tick": 2516, "kind": "reconnected", "away": 0.2})
    forged = page.wait_for("the forged event marked", lambda: driver.find_elements(
        By.CSS_SELECTOR, "ol.events .event-forged"), 5)
    assert len(forged) == 1 and "batch 9 ended" in forged[0].text and "not from the bench program" in forged[0].text
    page.wait_for(f"{name} marked FORGED", lambda: "FORGED" in next(
        t for t in page.read_tiles(driver) if t["name"] == name)["alarms"], 5)


def take_wall_screenshots(ctx, folder):
    """The wall on a projector's 1920 x 1080, and on a phone, the benches in the middle of their batches."""
    driver = ctx.viewer
    driver.refresh()  # the crafted bench gone
    page.sign_in(driver, ctx.broker.page_url(), "viewer", ctx.broker.users["viewer"])
    page.wait_for("the tiles", lambda: len(page.read_tiles(driver)) == len(BENCHES), 10)
    for k, name in enumerate(BENCHES[:-1]):
        if k % 7 != 6:  # started one after another, so that they stand at different steps of a batch
            ctx.monitor.command(name, "start")
            page.wait_for(f"{name} started", lambda: (ctx.monitor.latest(name) or {}).get("valve") == 1, 5)
    driver.set_window_size(1920, 1080)
    driver.execute_script("window.scrollTo(0, 0)")
    page.settle(driver)
    driver.save_screenshot(os.path.join(folder, "lab-page.png"))
    driver.set_window_size(412, 900)
    driver.execute_script("window.scrollTo(0, 0)")
    page.settle(driver)
    driver.save_screenshot(os.path.join(folder, "lab-page-phone.png"))


CHECKS = [
    ("an unreachable broker and a wrong password are told, and nothing shows", check_wrong_password_told),
    ("30 benches appear, sorted by name", check_all_benches_appear),
    ("a tile's values match its bench within 1 s", check_tiles_match_benches),
    ("a viewer sees no controls", check_viewer_sees_no_controls),
    ("an offline bench greys", check_offline_bench_greys),
    ("the instructor starts, pauses, steps, resumes and arms a fault; the bench's trace shows it; stuck marked",
     check_instructor_steers_a_bench),
    ("a crafted bench's tile and detail read as a person reads them", check_tiles_and_details_read_as_a_person_reads_them),
]


class Context:
    pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--program")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    began = time.monotonic()
    ctx = Context()
    ctx.screenshots = args.screenshots
    work = tempfile.mkdtemp(prefix="lab-page-test-")
    ctx.broker = LabBroker(args.source, args.page, BENCHES)
    ctx.broker.start()
    ctx.monitor = page.Monitor(ctx.broker)
    ctx.lab = lab_benches.start(BENCHES, ctx.broker, work, args.program)
    for name in STARTED:
        ctx.monitor.command(name, "start")
    ctx.viewer = page.start_browser()
    print(f"the lab and the browser started in {time.monotonic() - began:.1f} s")
    failed = 0
    try:
        for title, check in CHECKS:
            try:
                check_began = time.monotonic()
                check(ctx)
                print(f"ok: {title} ({time.monotonic() - check_began:.1f} s)")
            except Exception:  # every check reports, so one failure does not hide the others
                failed += 1
                print(f"FAILED: {title}")
                traceback.print_exc(file=sys.stdout)
                shot = os.path.join(work, f"failed-{check.__name__}.png")
                ctx.viewer.save_screenshot(shot)
                print(f"  the page at the failure: {shot}")
        if ctx.screenshots:
            take_wall_screenshots(ctx, ctx.screenshots)
    finally:
        ctx.viewer.quit()
        ctx.lab.close()
        ctx.monitor.close()
        if failed:
            print("the broker's log:\n" + ctx.broker.log_text()[-3000:])
        ctx.broker.close()
    print(f"{len(CHECKS) - failed} of {len(CHECKS)} checks passed in {time.monotonic() - began:.1f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
