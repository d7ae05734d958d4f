"""The lab page in Debian's headless Chromium, driven with Selenium, read the way a person reads it."""

import json
import os
import shutil
import threading
import time

import paho.mqtt.client as mqtt
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
CHROMEDRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"

# What every tile shows, as text and marks, in one call.
READ_TILES = """
return [...document.querySelectorAll('.tile')].map((t) => ({
  name: t.dataset.bench,
  tick: t.dataset.tick === undefined ? null : Number(t.dataset.tick),
  status: t.querySelector('.tile-status').textContent,
  temperature: t.querySelector('.temperature').textContent,
  level: t.querySelector('.level-text').textContent,
  lamps: [...t.querySelectorAll('.lamp.on')].map((l) => l.dataset.output),
  batches: t.querySelector('.batches').textContent,
  checks: t.querySelector('.checks').textContent,
  since: t.querySelector('.since').textContent,
  alarms: t.querySelector('.alarms').textContent,
  offline: t.classList.contains('offline'),
  opacity: Number(getComputedStyle(t).opacity),
  now: Date.now(),
}));
"""


def chromium_present():
    return os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)


def start_browser(width=1600, height=1000):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                f"--window-size={width},{height}", "--hide-scrollbars", "--force-device-scale-factor=1"):
        options.add_argument(arg)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def sign_in(driver, url, user, password):
    driver.get(url)
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "signin-button").click()


def read_tiles(driver):
    return driver.execute_script(READ_TILES)


def settle(driver):
    """Returns once the page has laid out and painted what it was last asked to: two animation frames."""
    driver.execute_async_script(
        "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));")


def wait_for(what, condition, timeout):
    """Polls condition until it returns something true; fails naming what did not happen."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        last = condition()
        if last:
            return last
        time.sleep(0.1)
    raise AssertionError(f"{what}: not within {timeout} s")


class Monitor:
    """The test's own client on the broker (as the instructor): every state each bench published, and when
    it arrived; it also sends the benches' commands."""

    def __init__(self, broker):
        self.states = {}  # bench -> [(arrival wall time, state)]
        self.lock = threading.Lock()
        self.client = mqtt.Client(client_id="lab:test-monitor", protocol=mqtt.MQTTv311)
        self.client.username_pw_set("instructor", broker.users["instructor"])
        self.client.on_connect = lambda c, u, f, rc: c.subscribe("pasteurizer/+/state", 0)
        self.client.on_message = self._message
        self.client.connect("127.0.0.1", broker.mqtt_port, keepalive=30)
        self.client.loop_start()

    def _message(self, client, userdata, msg):
        name = msg.topic.split("/")[1]
        try:
            state = json.loads(msg.payload)
        except ValueError:
            return
        with self.lock:
            self.states.setdefault(name, []).append((time.time(), state))

    def history(self, name):
        with self.lock:
            return list(self.states.get(name, []))

    def latest(self, name):
        history = self.history(name)
        return history[-1][1] if history else None

    def send(self, topic, message):
        """Publishes `message` (JSON unless a text) on `topic` as the instructor, not retained."""
        text = message if isinstance(message, str) else json.dumps(message)
        self.client.publish(topic, text, qos=1).wait_for_publish(5)

    def command(self, name, action):
        self.client.publish(f"pasteurizer/{name}/command", json.dumps({"action": action}), qos=1).wait_for_publish(5)

    def close(self):
        self.client.disconnect()
        self.client.loop_stop()
