#!/usr/bin/env python3
"""Benches published to a real mosquitto through the lab's shipped configuration: the program itself,
headless, on a broker started here on free loopback ports with the shipped mosquitto.conf and ACLs (the
listeners, the password file and the ACLs' paths changed), users made with mosquitto_passwd, and paho-mqtt
clients as the instructor, a viewer and a bench's impostor. The topics and their JSON, the retained state,
the will on SIGKILL, the reconnection after the broker restarts, the commands obeyed and refused, the faults
sealed to the run's key, what the ACLs and the client ids refuse, and a wrong password.

Usage: lab_broker_test.py PROGRAM SOURCE_DIR [Class.test_method...]
"""

import base64
import getpass
import itertools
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
from nacl.public import Box, PrivateKey, PublicKey

PROGRAM, SOURCE = sys.argv[1:3]
CHECKS = os.path.join(SOURCE, "examples/checks/batch.toml")
STATE_KEYS = {"pump", "valve", "heater", "chiller", "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "level",
              "temperature", "shown_temperature", "seconds", "boiling", "freezing", "t", "tick", "paused",
              "port", "batches", "checks", "dropped", "changed", "error"}
PASSWORDS = {"instructor": "teach", "viewer": "look", "b1": "one", "b2": "two", "b3": "three", "b4": "four"}
WAIT = 20  # seconds anything may take at most
CLIENT_IDS = itertools.count(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, condition, timeout=WAIT):
    """Polls condition until it returns something true; fails naming what did not happen."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = condition()
        if found:
            return found
        time.sleep(0.02)
    raise AssertionError(f"{what}: not within {timeout} s")


def seal(key, command):
    """A command sealed to a bench's key (base64), as the lab page seals the instructor's faults: NaCl's box
    from a key pair of the sender's own, its public half and the nonce in front."""
    sender = PrivateKey.generate()
    box = Box(sender, PublicKey(base64.b64decode(key))).encrypt(json.dumps(command).encode())
    return json.dumps({"sealed": base64.b64encode(bytes(sender.public_key) + bytes(box)).decode()})


class Broker:
    """mosquitto with the shipped configuration, its two listeners on loopback ports of its own."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.ws_port = free_port()
        self.process = None
        self.passwords = os.path.join(folder, "pasteurizer.passwd")
        open(self.passwords, "w", encoding="utf-8").close()
        for user, password in PASSWORDS.items():
            self.set_password(user, password)
        for acl in ("pasteurizer.acl", "pasteurizer-page.acl"):
            shutil.copy(os.path.join(SOURCE, "lab", acl), os.path.join(folder, acl))
        lines = []
        with open(os.path.join(SOURCE, "lab/mosquitto.conf"), encoding="utf-8") as shipped:
            for line in shipped:
                word = line.split(" ", 1)[0]
                if word == "listener":
                    line = f"listener {self.port if line.split()[1] == '1883' else self.ws_port} 127.0.0.1\n"
                elif word in ("password_file", "acl_file"):
                    line = line.replace("/etc/mosquitto/", folder + "/")
                elif word == "http_dir":
                    line = f"http_dir {folder}\n"
                lines.append(line)
        lines.append(f"user {getpass.getuser()}\n")  # started as root, it would otherwise drop to mosquitto
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w", encoding="utf-8") as config:
            config.writelines(lines)
        self.start()

    def set_password(self, user, password):
        subprocess.run(["mosquitto_passwd", "-b", self.passwords, user, password], check=True)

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
        raise AssertionError("mosquitto did not start: " + self.log())

    def log(self):
        with open(os.path.join(self.folder, "mosquitto.log"), encoding="utf-8") as log:
            return log.read()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(WAIT)


def paho_client(client_id, websockets=False):
    transport = "websockets" if websockets else "tcp"
    try:
        return mqtt.Client(mqtt.CallbackAPIVersion.VERSION1, client_id=client_id, protocol=mqtt.MQTTv311,
                           transport=transport)
    except AttributeError:  # paho-mqtt 1.x
        return mqtt.Client(client_id=client_id, protocol=mqtt.MQTTv311, transport=transport)


def connack(broker, user, client_id, websockets=False):
    """What the broker answers `user` connecting as `client_id` (0: accepted), on the benches' listener or
    the page's; the connection is closed again."""
    client = paho_client(client_id, websockets)
    client.username_pw_set(user, PASSWORDS[user])
    answered = threading.Event()
    codes = []

    def on_connect(_client, _userdata, _flags, rc):
        codes.append(rc)
        answered.set()

    client.on_connect = on_connect
    client.connect("127.0.0.1", broker.ws_port if websockets else broker.port)
    client.loop_start()
    answered.wait(WAIT)
    client.disconnect()
    client.loop_stop()
    if not codes:
        raise AssertionError(f"no answer to {user} connecting as {client_id!r}")
    return codes[0]


class Client:
    """A paho-mqtt client that keeps every message it receives, with the time it came."""

    def __init__(self, broker, user, topics=()):
        self.client = paho_client(f"lab:test-{user}-{next(CLIENT_IDS)}")
        self.client.username_pw_set(user, PASSWORDS[user])
        self.messages = []
        self.lock = threading.Lock()
        self.client.on_message = self._take
        self.subscribed = threading.Event()
        self.client.on_subscribe = lambda *args: self.subscribed.set()
        self.client.connect("127.0.0.1", broker.port)
        self.client.loop_start()
        for topic in topics:
            self.subscribe(topic)

    def subscribe(self, topic):
        self.subscribed.clear()
        self.client.subscribe(topic, 1)
        self.subscribed.wait(WAIT)

    def _take(self, _client, _userdata, message):
        with self.lock:
            self.messages.append((message.topic, message.payload.decode(errors="replace"), message.retain,
                                  time.monotonic()))

    def taken(self, topic=None):
        with self.lock:
            return [(t, p, r) for t, p, r, _ in self.messages if topic is None or t == topic]

    def arrivals(self, topic):
        """(payload, when it came) of each message on `topic`."""
        with self.lock:
            return [(p, at) for t, p, _, at in self.messages if t == topic]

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

    def sync(self):
        """Once this returns, every message the broker sent this client before the call has come: a message
        to itself goes round the broker behind them (the instructor's)."""
        topic = f"pasteurizer/sync/{id(self)}"
        self.subscribe(topic)
        token = str(time.monotonic_ns())
        self.publish(topic, token)
        self.wait_for(topic, lambda p: p == token, "the client's own message back")

    def close(self):
        self.client.loop_stop()
        self.client.disconnect()


class BenchRun:
    """The program as a bench, its standard error read as it comes."""

    def __init__(self, arguments, env):
        self.process = subprocess.Popen(arguments, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stderr:
            with self.lock:
                self.lines.append(line)

    def stderr(self):
        with self.lock:
            return "".join(self.lines)

    def wait_for_line(self, text):
        return wait_until(f"the bench says {text!r} (it said {self.stderr()!r})", lambda: text in self.stderr())

    def end(self, how=signal.SIGTERM):
        """Ends the run; what it said on standard error."""
        if self.process.poll() is None:
            self.process.send_signal(how)
        self.process.wait(WAIT)
        self.reader.join(WAIT)
        return self.stderr()

    def poll(self):
        return self.process.poll()

    @property
    def returncode(self):
        return self.process.returncode


def state_of(payload):
    return json.loads(payload)


def kinds_of(client, topic):
    return [json.loads(p)["kind"] for _, p, _ in client.taken(topic)]


class Lab(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pasteurizer-lab-")
        self.broker = Broker(self.folder)
        self.children = []
        self.clients = []

    def tearDown(self):
        for child in self.children:
            if child.poll() is None:
                child.end(signal.SIGKILL)
        for client in self.clients:
            client.close()
        self.broker.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def client(self, user, *topics):
        client = Client(self.broker, user, topics)
        self.clients.append(client)
        return client

    def bench(self, name, *arguments, password_file=False, window=False, password=None):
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
            env["PASTEURIZER_LAB_PASSWORD"] = password or PASSWORDS[name]
        front = [] if window else ["--headless"]
        child = BenchRun([PROGRAM, *front, "--port", "virtual", "--no-defaults", *options, *arguments], env)
        self.children.append(child)
        return child

    def test_a_batch_is_published_with_its_events_and_retained_at_a_clean_end(self):
        watch = self.client("instructor", "pasteurizer/#")
        child = self.bench("b1", "--speed", "4", "--until", "batch", "--check", CHECKS, password_file=True)
        watch.wait_for("pasteurizer/b1/status", lambda p: p == "online", "online")
        child.process.wait(60)
        stderr = child.end()
        self.assertEqual(child.returncode, 0, stderr)
        self.assertEqual(stderr.count("lab: connected to mqtt://127.0.0.1:"), 1, stderr)
        self.assertIn(" as b1\n", stderr)
        self.assertEqual(watch.wait_for("pasteurizer/b1/status", lambda p: p == "offline", "offline"), "offline")

        states = [state_of(p) for _, p, _ in watch.taken("pasteurizer/b1/state")]
        self.assertTrue(states)
        for state in states:
            self.assertEqual(set(state), STATE_KEYS)
        self.assertEqual(states[-1]["port"], "virtual")
        self.assertEqual(states[-1]["batches"], 1)
        self.assertEqual(states[-1]["checks"]["failed"], 0)
        self.assertGreater(states[-1]["checks"]["passed"], 0)
        self.assertEqual(states[-1]["dropped"], {"serial": 0, "queue": 0, "offline": 0})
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
        self.assertEqual(len(base64.b64decode(watch.wait_for("pasteurizer/b1/instructor/key"))), 32)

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
        child.end(signal.SIGKILL)
        self.assertEqual(watch.wait_for("pasteurizer/b2/status", lambda p: p == "offline", "the will"), "offline")

    def test_the_bench_runs_on_while_the_broker_is_down_and_publishes_again_after(self):
        child = self.bench("b3")
        watch = self.client("instructor", "pasteurizer/b3/state")
        watch.wait_for("pasteurizer/b3/state")
        self.broker.stop()
        child.wait_for_line("lab: disconnected, retrying")
        self.broker.start()  # no persistence: the retained messages went with it
        later = self.client("viewer", "pasteurizer/b3/state", "pasteurizer/b3/status", "pasteurizer/b3/events")
        self.assertEqual(later.wait_for("pasteurizer/b3/status", lambda p: p == "online", "online again"), "online")
        ticks = state_of(later.wait_for("pasteurizer/b3/state"))["tick"]
        self.assertGreater(ticks, 0)
        # Back, the bench tells how long it was away: nothing on its topics meanwhile was its own.
        back = json.loads(later.wait_for("pasteurizer/b3/events", lambda p: json.loads(p)["kind"] == "reconnected",
                                         "the reconnection"))
        self.assertGreater(back["away"], 0)
        self.assertIsNone(child.poll())  # the run went on
        stderr = child.end()
        self.assertEqual(stderr.count("lab: disconnected, retrying"), 1, stderr)

    def test_the_instructors_commands_are_obeyed_and_bad_ones_said_once(self):
        watch = self.client("instructor", "pasteurizer/b1/#")
        base = "pasteurizer/b1/"
        # A command left retained would run again at every connection of the bench: it is refused.
        watch.publish(base + "command", json.dumps({"action": "pause"}), retain=True)
        child = self.bench("b1", "--press-start", "600s")
        watch.wait_for(base + "status", lambda p: p == "online", "online")
        key = watch.wait_for(base + "instructor/key")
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

        watch.publish(base + "instructor/command", seal(key, {"action": "fault", "fault": "heater=stuckoff"}))
        watch.publish(base + "instructor/command", seal(key, {"action": "fault", "fault": "d3=stuck0@999s"}))
        faults = watch.wait_for(base + "instructor/faults", lambda p: len(json.loads(p)) == 2, "two faults")
        self.assertEqual(json.loads(faults), ["heater=stuck0", "d3=stuck0@999000ms"])
        watch.publish(base + "instructor/command", json.dumps({"action": "clear-faults"}))
        watch.wait_for(base + "instructor/faults", lambda p: p == "[]", "the faults cleared")

        for bad in ("explode", "{\"action\": \"fly\"}", "{\"action\": \"fault\", \"fault\": \"d9=x\"}",
                    "[" * (1 << 20)):
            watch.publish(base + "command", bad)
        watch.publish(base + "instructor/command", "{\"action\": \"start\"}")
        # Commands are taken in order: once a good one after them is obeyed, the bad ones were all read.
        watch.publish(base + "command", json.dumps({"action": "pause"}))
        watch.wait_for(base + "events", lambda p: json.loads(p)["kind"] == "pause" and json.loads(p)["tick"] > paused["tick"] + 3,
                       "the pause after the bad commands")
        stderr = child.end()
        self.assertEqual(stderr.count("lab: ignored a command"), 1, stderr)
        self.assertIn("a retained command", stderr)

    def test_a_retained_command_sent_live_and_one_with_garbage_after_it_are_refused(self):
        watch = self.client("instructor", "pasteurizer/b1/#")
        base = "pasteurizer/b1/"
        child = self.bench("b1", "--press-start", "600s")
        watch.wait_for(base + "status", lambda p: p == "online", "online")
        watch.publish(base + "command", json.dumps({"action": "start"}), retain=True)
        child.wait_for_line("a retained command")
        watch.publish(base + "command", json.dumps({"action": "start"}) + "\0garbage")
        watch.publish(base + "command", json.dumps({"action": "pause"}))
        watch.wait_for(base + "events", lambda p: json.loads(p)["kind"] == "pause", "the pause after them")
        self.assertNotIn("start", kinds_of(watch, base + "events"))
        self.assertFalse(state_of(watch.taken(base + "state")[-1][1])["valve"])
        child.end()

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
        stderr = child.end()
        self.assertEqual(child.returncode, 0, stderr)
        watch.wait_for(base + "status", lambda p: p == "offline", "offline at the window's close")

    def test_the_acl_refuses_a_viewer_and_keeps_each_bench_to_its_own_topics(self):
        instructor = self.client("instructor", "pasteurizer/#")
        child = self.bench("b1")
        instructor.wait_for("pasteurizer/b1/status", lambda p: p == "online", "online")
        key = instructor.wait_for("pasteurizer/b1/instructor/key")
        instructor.publish("pasteurizer/b1/instructor/command", seal(key, {"action": "fault", "fault": "d3=stuck0"}))
        instructor.wait_for("pasteurizer/b1/instructor/faults", lambda p: p != "[]", "the fault")

        viewer = self.client("viewer", "pasteurizer/#")
        viewer.wait_for("pasteurizer/b1/state")
        viewer.publish("pasteurizer/b1/command", json.dumps({"action": "pause"}))
        viewer.publish("pasteurizer/viewer/state", json.dumps({"level": 3}))
        intruder = self.client("b2")
        intruder.publish("pasteurizer/b1/state", json.dumps({"level": 99}))
        intruder.publish("pasteurizer/b1/command", json.dumps({"action": "pause"}))
        intruder.publish("pasteurizer/b1/instructor/key", "a key of the intruder's")
        # Had the broker let any of them through, it would have sent them before this comes back.
        instructor.sync()
        seen = {topic for topic, _, _ in viewer.taken()}
        self.assertFalse([t for t in seen if "/instructor/" in t or t.endswith("/command")], seen)
        everything = instructor.taken()
        self.assertFalse([m for m in everything if m[0] == "pasteurizer/viewer/state"])
        self.assertFalse([m for m in everything if '"level": 99' in m[1]])
        self.assertFalse([m for m in everything if m[0] == "pasteurizer/b1/command"])
        self.assertEqual([p for t, p, _ in everything if t == "pasteurizer/b1/instructor/key"], [key])
        self.assertFalse(state_of(instructor.taken("pasteurizer/b1/state")[-1][1])["paused"])
        self.assertIsNone(child.poll())

    def test_no_other_user_can_take_a_benchs_place(self):
        watch = self.client("instructor", "pasteurizer/b1/status")
        child = self.bench("b1")
        watch.wait_for("pasteurizer/b1/status", lambda p: p == "online", "online")
        answers = {}
        for user, websockets in (("viewer", False), ("viewer", True), ("b2", False), ("b2", True)):
            for client_id in ("b1", "pasteurizer-b1", "lab:pasteurizer-b1", "lab:b1"):
                answers[(user, websockets, client_id)] = connack(self.broker, user, client_id, websockets)
        # The ids without "lab:" are refused; with it, a user connects as itself, beside the bench.
        self.assertEqual({k for k, code in answers.items() if code == 0},
                         {k for k in answers if k[2].startswith("lab:")}, answers)
        watch.sync()
        self.assertEqual([p for _, p, _ in watch.taken("pasteurizer/b1/status")], ["online"])
        stderr = child.end()
        self.assertNotIn("disconnected", stderr)

    def test_the_faults_are_sealed_from_the_benchs_own_user_and_its_impostor_is_told(self):
        watch = self.client("instructor", "pasteurizer/b1/#")
        base = "pasteurizer/b1/"
        child = self.bench("b1")
        watch.wait_for(base + "status", lambda p: p == "online", "online")
        key = watch.wait_for(base + "instructor/key")
        # In the open, as mosquitto_pub would send it: refused, since the bench's own user reads that topic.
        watch.publish(base + "instructor/command", json.dumps({"action": "fault", "fault": "d2=stuck0"}))
        child.wait_for_line("a fault in the open")
        # Sealed: armed, as many as a run holds; what crosses the broker shows none of them.
        for k in range(32):
            watch.publish(base + "instructor/command", seal(key, {"action": "fault", "fault": f"d3=stuck0@{100 + k}s"}))
        listed = json.loads(watch.wait_for(base + "instructor/faults", lambda p: len(json.loads(p)) == 32, "32 faults"))
        self.assertEqual(listed[-1], "d3=stuck0@131000ms")
        commands = [p for _, p, _ in watch.taken(base + "instructor/command")]
        self.assertEqual(sum("stuck0" in p for p in commands), 1, "only the one sent in the open")
        watch.publish(base + "instructor/command", seal(key, {"action": "fault", "fault": "d2=stuck1@99s"}))
        child.wait_for_line("32 faults are armed and waiting already, the most a run holds")

        # The bench's own user name and password: nothing on the page's listener, and on the benches' the
        # bench is knocked off while they are in use; back, it tells how long it was away.
        self.assertEqual(connack(self.broker, "b1", "lab:student", websockets=True), 0)
        impostor = paho_client("lab:student")
        impostor.username_pw_set("b1", PASSWORDS["b1"])
        impostor.connect("127.0.0.1", self.broker.port)
        impostor.loop_start()
        forged = json.dumps({"t": 1.0, "tick": 17, "kind": "batch", "batch": 7})
        impostor.publish(base + "events", forged, qos=1).wait_for_publish()
        impostor.disconnect()
        impostor.loop_stop()
        back = json.loads(watch.wait_for(base + "events", lambda p: json.loads(p)["kind"] == "reconnected",
                                         "the bench back"))
        arrivals = watch.arrivals(base + "events")
        came_back = next(at for p, at in arrivals if json.loads(p)["kind"] == "reconnected")
        forged_at = next(at for p, at in arrivals if p == forged)
        self.assertLess(forged_at, came_back)
        self.assertLessEqual(came_back - back["away"] - 0.5, forged_at, "the forged event came while it was away")
        self.assertIn("lab: disconnected, retrying", child.end())

    def test_a_wrong_password_is_said_once_and_tried_again_slowly(self):
        child = self.bench("b1", password="not-its-password")
        child.wait_for_line("lab: the broker refused user b1: wrong user or password")
        wait_until("a second try", lambda: self.broker.log().count("disconnected, not authorised") >= 2)
        self.broker.set_password("b1", "not-its-password")
        self.broker.process.send_signal(signal.SIGHUP)  # mosquitto reads its password file again
        child.wait_for_line(f"lab: connected to mqtt://127.0.0.1:{self.broker.port} as b1")
        stderr = child.end()
        self.assertEqual(stderr.count("refused user b1"), 1, stderr)
        self.assertEqual(stderr.count("lab: connected"), 1, stderr)
        self.assertNotIn("disconnected, retrying", stderr)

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
