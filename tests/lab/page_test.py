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
    for _ in range(5):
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
        time.sleep(0.4)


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
        time.sleep(1.0)
        driver.save_screenshot(os.path.join(ctx.screenshots, "lab-page-instructor.png"))
    driver.find_element(By.CSS_SELECTOR, ".clear-faults").click()
    page.wait_for("the page lists no faults", lambda: driver.find_element(
        By.CSS_SELECTOR, ".faults-armed").text == "no faults armed", 5)


def take_wall_screenshots(ctx, folder):
    """The wall on a projector's 1920 x 1080, and on a phone, the benches in the middle of their batches."""
    driver = ctx.viewer
    for k, name in enumerate(BENCHES[:-1]):
        if k % 7 != 6:
            ctx.monitor.command(name, "start")
        time.sleep(0.15)
    driver.find_element(By.CSS_SELECTOR, "#detail .close").click()
    driver.set_window_size(1920, 1080)
    driver.execute_script("window.scrollTo(0, 0)")
    time.sleep(1.5)
    driver.save_screenshot(os.path.join(folder, "lab-page.png"))
    driver.set_window_size(412, 900)
    driver.execute_script("window.scrollTo(0, 0)")
    time.sleep(1.5)
    driver.save_screenshot(os.path.join(folder, "lab-page-phone.png"))


CHECKS = [
    ("an unreachable broker and a wrong password are told, and nothing shows", check_wrong_password_told),
    ("30 benches appear, sorted by name", check_all_benches_appear),
    ("a tile's values match its bench within 1 s", check_tiles_match_benches),
    ("a viewer sees no controls", check_viewer_sees_no_controls),
    ("an offline bench greys", check_offline_bench_greys),
    ("the instructor starts, pauses, steps, resumes and arms a fault; the bench's trace shows it; stuck marked",
     check_instructor_steers_a_bench),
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
