#!/usr/bin/env python3
"""Benches published to a real mosquitto through the lab's shipped configuration: the program itself,
headless, on a broker started here on a free loopback port with the shipped mosquitto.conf and ACL (the
listener, the password file and the ACL's path changed), users made with mosquitto_passwd, and a
paho-mqtt client as the instructor, a viewer and a bench. The topics and their JSON, the retained state,
the will on SIGKILL, the reconnection after the broker restarts, the commands obeyed, and what the ACL
refuses.

Usage: lab_broker_test.py PROGRAM SOURCE_DIR [Class.test_method...]
"""

import getpass
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import paho.mqtt.client as mqtt

PROGRAM, SOURCE = sys.argv[1:3]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
STATE_KEYS = {"pump", "valve", "heater", "chiller", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "level",
              "temperature", "shown_temperature", "seconds", "boiling", "freezing", "t", "tick", "paused",
              "port", "batches", "checks", "error"}
PASSWORDS = {"instructor": "teach", "viewer": "look", "b1": "one", "b2": "two", "b3": "three", "b4": "four"}
WAIT = 20  # seconds anything may take at most


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto with the shipped configuration, on a loopback port of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.process = None
        passwords = os.path.join(folder, "passwd")
        open(passwords, "w", encoding="utf-8").close()
        for user, password in PASSWORDS.items():
            subprocess.run(["mosquitto_passwd", "-b", passwords, user, password], check=True)
        shutil.copy(os.path.join(SOURCE, "lab/pasteurizer.acl"), os.path.join(folder, "acl"))
        lines = []
        with open(os.path.join(SOURCE, "lab/mosquitto.conf"), encoding="utf-8") as shipped:
            for line in shipped:
                word = line.split(" ", 1)[0]
                if word == "listener" and line.split()[1] == "1883":
                    line = f"listener {self.port} 127.0.0.1\n"
                elif word == "listener":  # the page's WebSocket listener is not needed here
                    line = f"listener {free_port()} 127.0.0.1\n"
                elif word == "password_file":
                    line = f"password_file {passwords}\n"
                elif word == "acl_file":
                    line = f"acl_file {os.path.join(folder, 'acl')}\n"
                elif word == "http_dir":
                    line = f"http_dir {folder}\n"
                lines.append(line)
        lines.append(f"user {getpass.getuser()}\n")  # started as root, it would otherwise drop to mosquitto
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w", encoding="utf-8") as config:
            config.writelines(lines)
        self.start()

    def start(self):
        with open(os.path.join(self.folder, "mosquitto.log"), "a", encoding="utf-8") as log:
            self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=subprocess.DEVNULL, stderr=log)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        with open(os.path.join(self.folder, "mosquitto.log"), encoding="utf-8") as log:
            raise AssertionError("mosquitto did not start: " + log.read())

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(WAIT)


class Client:
    """A paho-mqtt client that keeps every message it receives."""

    def __init__(self, broker, user, topics=()):
        try:
            self.client = mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, protocol=mqtt.MQTTv311)
        except AttributeError:  # paho-mqtt 1.x
            self.client = mqtt.Client(protocol=mqtt.MQTTv311)
        self.client.username_pw_set(user, PASSWORDS[user])
        self.messages = []
        self.lock = threading.Lock()
        self.client.on_message = self._take
        self.subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        for topic in topics:
            self.subscribed.clear()
            self.client.subscribe(topic, 1)
            self.subscribed.wait(WAIT)

    def _take(self, _client, _userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(), message.retain))

    def taken(self, topic=None):
        with self.lock:
            return [(t, p, r) for t, p, r in self.messages if topic is None or t == topic]

    def wait_for(self, topic, test=lambda payload: True, what="a message"):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            for _, payload, _ in self.taken(topic):
                if test(payload):
                    return payload
            time.sleep(0.02)
        raise AssertionError(f"no {what} on {topic} within {WAIT} s; got {self.taken(topic)[-3:]}")

    def publish(self, topic, payload, retain=False):
        self.client.publish(topic, payload, qos=1, retain=retain).wait_for_publish()

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


def state_of(payload):
    return json.loads(payload)


class Lab(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pasteurizer-lab-")
        self.broker = Broker(self.folder)
        self.children = []
        self.clients = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.communicate()
        for client in self.clients:
            client.close()
        self.broker.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def client(self, user, *topics):
        client = Client(self.broker, user, topics)
        self.clients.append(client)
        return client

    def bench(self, name, *arguments, password_file=False, window=False):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if window:
            env["QT_QPA_PLATFORM"] = "offscreen"
            env["SDL_AUDIODRIVER"] = "dummy"
        options = ["--lab", f"mqtt://127.0.0.1:{self.broker.port}", "--bench", name]
        if password_file:
            path = os.path.join(self.folder, name + ".password")
            with open(path, "w", encoding="utf-8") as file:
                file.write(PASSWORDS[name] + "\n")
            options += ["--lab-password-file", path]
        else:
            env["PASTEURIZER_LAB_PASSWORD"] = PASSWORDS[name]
        front = [] if window else ["--headless"]
        child = subprocess.Popen([PROGRAM, *front, "--port", "virtual", "--no-defaults", *options, *arguments],
                                 env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.children.append(child)
        return child

    def test_a_batch_is_published_with_its_events_and_retained_at_a_clean_end(self):
        watch = self.client("instructor", "pasteurizer/#")
        child = self.bench("b1", "--speed", "4", "--until", "batch", "--check", CHECKS, password_file=True)
        watch.wait_for("pasteurizer/b1/status", lambda p: p == "online", "online")
        _, stderr = child.communicate(timeout=60)
        self.assertEqual(child.returncode, 0, stderr)
        self.assertEqual(watch.wait_for("pasteurizer/b1/status", lambda p: p == "offline", "offline"), "offline")

        states = [state_of(p) for _, p, _ in watch.taken("pasteurizer/b1/state")]
        self.assertTrue(states)
        for state in states:
            self.assertEqual(set(state), STATE_KEYS)
        self.assertEqual(states[-1]["port"], "virtual")
        self.assertEqual(states[-1]["batches"], 1)
        self.assertEqual(states[-1]["checks"]["failed"], 0)
        self.assertGreater(states[-1]["checks"]["passed"], 0)
        self.assertGreaterEqual(max(s["level"] for s in states), 15)
        # At most five a second (the run took a few seconds of wall time at 4 times real time).
        self.assertLess(len(states), 5 * 8 + 5)

        events = [json.loads(p) for _, p, _ in watch.taken("pasteurizer/b1/events")]
        kinds = [e["kind"] for e in events]
        self.assertEqual(kinds[0], "start")
        self.assertEqual(kinds.count("batch"), 1)
        self.assertIn("check", kinds)
        for event in events:
            self.assertIn("t", event)
            self.assertIn("tick", event)
        self.assertEqual(watch.wait_for("pasteurizer/b1/instructor/faults"), "[]")

        # A display that comes later gets the retained state and status at once.
        viewer = self.client("viewer", "pasteurizer/+/state", "pasteurizer/+/status")
        retained = viewer.wait_for("pasteurizer/b1/state")
        self.assertEqual(state_of(retained)["batches"], 1)
        self.assertEqual(viewer.wait_for("pasteurizer/b1/status"), "offline")
        self.assertTrue(all(r for _, _, r in viewer.taken()))

    def test_a_killed_bench_goes_offline_by_its_will(self):
        watch = self.client("instructor", "pasteurizer/+/status")
        child = self.bench("b2")
        watch.wait_for("pasteurizer/b2/status", lambda p: p == "online", "online")
        child.send_signal(signal.SIGKILL)
        child.wait(WAIT)
        self.assertEqual(watch.wait_for("pasteurizer/b2/status", lambda p: p == "offline", "the will"), "offline")

    def test_the_bench_runs_on_while_the_broker_is_down_and_publishes_again_after(self):
        child = self.bench("b3")
        watch = self.client("instructor", "pasteurizer/b3/state")
        watch.wait_for("pasteurizer/b3/state")
        self.broker.stop()
        time.sleep(1.5)
        self.broker.start()  # no persistence: the retained messages went with it
        later = self.client("viewer", "pasteurizer/b3/state", "pasteurizer/b3/status")
        self.assertEqual(later.wait_for("pasteurizer/b3/status", lambda p: p == "online", "online again"), "online")
        ticks = state_of(later.wait_for("pasteurizer/b3/state"))["tick"]
        self.assertGreater(ticks, 0)
        self.assertIsNone(child.poll())  # the run went on
        child.send_signal(signal.SIGTERM)
        _, stderr = child.communicate(timeout=WAIT)
        self.assertEqual(stderr.count("lab: disconnected, retrying"), 1, stderr)

    def test_the_instructors_commands_are_obeyed_and_bad_ones_said_once(self):
        watch = self.client("instructor", "pasteurizer/b1/#")
        base = "pasteurizer/b1/"
        # A command left retained would run again at every connection of the bench: it is refused.
        watch.publish(base + "command", json.dumps({"action": "pause"}), retain=True)
        child = self.bench("b1", "--press-start", "600s")
        watch.wait_for(base + "status", lambda p: p == "online", "online")
        watch.publish(base + "command", json.dumps({"action": "start"}))
        watch.wait_for(base + "events", lambda p: json.loads(p)["kind"] == "start", "the start event")
        watch.wait_for(base + "state", lambda p: state_of(p)["valve"] == 1, "the valve opened by the controller")

        watch.publish(base + "command", json.dumps({"action": "pause"}))
        paused = state_of(watch.wait_for(base + "state", lambda p: state_of(p)["paused"], "a paused state"))
        watch.publish(base + "command", json.dumps({"action": "step"}))
        stepped = watch.wait_for(base + "state", lambda p: state_of(p)["tick"] == paused["tick"] + 1, "one step")
        self.assertTrue(state_of(stepped)["paused"])
        watch.publish(base + "command", json.dumps({"action": "resume"}))
        watch.wait_for(base + "state", lambda p: state_of(p)["tick"] > paused["tick"] + 3, "a resumed run")

        watch.publish(base + "instructor/command", json.dumps({"action": "fault", "fault": "heater=stuckoff"}))
        watch.publish(base + "instructor/command", json.dumps({"action": "fault", "fault": "d3=stuck0@999s"}))
        faults = watch.wait_for(base + "instructor/faults", lambda p: len(json.loads(p)) == 2, "two faults")
        self.assertEqual(json.loads(faults), ["heater=stuck0", "d3=stuck0@999000ms"])
        watch.publish(base + "instructor/command", json.dumps({"action": "clear-faults"}))
        watch.wait_for(base + "instructor/faults", lambda p: p == "[]", "the faults cleared")

        for bad in ("explode", "{\"action\": \"fly\"}", "{\"action\": \"fault\", \"fault\": \"d9=x\"}"):
            watch.publish(base + "command", bad)
        watch.publish(base + "instructor/command", "{\"action\": \"start\"}")
        time.sleep(0.5)
        child.send_signal(signal.SIGTERM)
        _, stderr = child.communicate(timeout=WAIT)
        self.assertEqual(stderr.count("lab: ignored a command"), 1, stderr)
        self.assertIn("a retained command", stderr)

    def test_a_window_run_publishes_and_obeys_alike(self):
        watch = self.client("instructor", "pasteurizer/b4/#")
        child = self.bench("b4", "--no-sound", window=True)
        base = "pasteurizer/b4/"
        watch.wait_for(base + "status", lambda p: p == "online", "online")
        watch.publish(base + "command", json.dumps({"action": "start"}))
        watch.wait_for(base + "state", lambda p: state_of(p)["valve"] == 1, "the valve opened by the controller")
        watch.publish(base + "command", json.dumps({"action": "pause"}))
        paused = state_of(watch.wait_for(base + "state", lambda p: state_of(p)["paused"], "a paused state"))
        watch.publish(base + "command", json.dumps({"action": "step"}))
        watch.wait_for(base + "state", lambda p: state_of(p)["tick"] == paused["tick"] + 1, "one step")
        child.send_signal(signal.SIGTERM)
        _, stderr = child.communicate(timeout=WAIT)
        self.assertEqual(child.returncode, 0, stderr)
        watch.wait_for(base + "status", lambda p: p == "offline", "offline at the window's close")

    def test_the_acl_refuses_a_viewer_and_keeps_each_bench_to_its_own_topics(self):
        instructor = self.client("instructor", "pasteurizer/#")
        child = self.bench("b1")
        instructor.wait_for("pasteurizer/b1/status", lambda p: p == "online", "online")
        instructor.publish("pasteurizer/b1/instructor/command",
                           json.dumps({"action": "fault", "fault": "d3=stuck0"}))
        instructor.wait_for("pasteurizer/b1/instructor/faults", lambda p: p != "[]", "the fault")

        viewer = self.client("viewer", "pasteurizer/#")
        viewer.wait_for("pasteurizer/b1/state")
        viewer.publish("pasteurizer/b1/command", json.dumps({"action": "pause"}))
        viewer.publish("pasteurizer/viewer/state", json.dumps({"level": 3}))
        intruder = self.client("b2")
        intruder.publish("pasteurizer/b1/state", json.dumps({"level": 99}))
        intruder.publish("pasteurizer/b1/command", json.dumps({"action": "pause"}))
        time.sleep(1.0)
        seen = {topic for topic, _, _ in viewer.taken()}
        self.assertFalse([t for t in seen if "/instructor/" in t or t.endswith("/command")], seen)
        everything = instructor.taken()
        self.assertFalse([m for m in everything if m[0] == "pasteurizer/viewer/state"])
        self.assertFalse([m for m in everything if '"level": 99' in m[1]])
        self.assertFalse([m for m in everything if m[0] == "pasteurizer/b1/command"])
        self.assertFalse(state_of(instructor.taken("pasteurizer/b1/state")[-1][1])["paused"])
        self.assertIsNone(child.poll())

    def test_bad_lab_options_start_nothing(self):
        for arguments, says in (
                (["--lab", "http://x"], "--lab takes mqtt://HOST"),
                (["--lab", "mqtt://127.0.0.1:1", "--bench", "viewer"], "is a user of the lab's broker"),
                (["--lab", "mqtt://127.0.0.1:1", "--bench", "a/b"], "a bench's name is 1 to 64"),
                (["--bench", "b1"], "--bench needs --lab"),
                (["--lab", "mqtt://x", "--lab-ca", "/etc/hostname"], "--lab-ca needs --lab mqtts://"),
                (["--lab", "mqtt://x", "--lab-password-file", "/nonexistent"], "--lab-password-file")):
            done = subprocess.run([PROGRAM, "--headless", "--port", "virtual", "--no-defaults", *arguments],
                                  capture_output=True, text=True, timeout=WAIT, check=False)
            self.assertEqual(done.returncode, 2, arguments)
            self.assertIn(says, done.stderr, arguments)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
