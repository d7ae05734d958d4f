"""Stand-in benches for the lab page's tests: each publishes its run to the lab's broker as a bench does.

A bench here is a small plant (fill, heat, chill, drain) under a built-in controller, ticked every 60 ms,
publishing `status`, `state` (on change at most 5 times a second, at least every 10 s), `events` and
`instructor/faults` and `instructor/key`, and obeying `command` and `instructor/command` (the faults sealed to
its key, as the program's are). Each bench notes every state it published
with the wall time, so a test can compare what the page shows with what the bench said and when.
"""

import base64
import json
import threading
import time

import paho.mqtt.client as mqtt
from nacl.public import Box, PrivateKey, PublicKey

TICK_S = 0.06
STATE_MIN_GAP_S = 0.2
STATE_MAX_GAP_S = 10.0


class PythonBench:
    def __init__(self, name, password, port, record_path=None):
        self.name = name
        self.topic = f"pasteurizer/{name}/"
        self.lock = threading.Lock()
        self.tick = 0
        self.level = 0
        self.temperature = 60.0
        self.outputs = {"pump": 0, "valve": 0, "heater": 0, "chiller": 0}
        self.phase = "idle"
        self.paused = False
        self.steps = 0
        self.batches = 0
        self.faults = []
        self.published = []  # (wall time, state dict)
        self.last_sent = None
        self.last_sent_at = 0.0
        self.record = open(record_path, "w") if record_path else None
        if self.record:
            self.record.write("t,tick,level,temperature,events\n")
        self.key = PrivateKey.generate()
        self.client = mqtt.Client(client_id=f"lab:bench-{name}", protocol=mqtt.MQTTv311)
        self.client.username_pw_set(name, password)
        self.client.will_set(self.topic + "status", "offline", qos=1, retain=True)
        self.client.on_connect = self._connected
        self.client.on_message = self._message
        self.client.connect("127.0.0.1", port, keepalive=5)
        self.client.loop_start()

    def _connected(self, client, userdata, flags, rc):
        client.subscribe([(self.topic + "command", 1), (self.topic + "instructor/command", 1)])
        client.publish(self.topic + "status", "online", qos=1, retain=True)
        client.publish(self.topic + "instructor/faults", json.dumps(self.faults), qos=1, retain=True)
        client.publish(self.topic + "instructor/key", base64.b64encode(bytes(self.key.public_key)).decode(),
                       qos=1, retain=True)

    def _open(self, sealed):
        whole = base64.b64decode(sealed)
        return json.loads(Box(self.key, PublicKey(whole[:32])).decrypt(whole[32:]))

    def _message(self, client, userdata, msg):
        try:
            command = json.loads(msg.payload)
            if "sealed" in command and msg.topic.endswith("instructor/command"):
                command = self._open(command["sealed"])
            action = command["action"]
        except (ValueError, KeyError, TypeError):
            return
        except Exception:  # a box that does not open (nacl's CryptoError)
            return
        with self.lock:
            if msg.topic.endswith("instructor/command"):
                if action == "fault" and isinstance(command.get("fault"), str):
                    self.faults.append(command["fault"])
                    self._note("fault " + command["fault"])
                elif action == "clear-faults":
                    self.faults = []
                    self._note("faults cleared")
                client.publish(self.topic + "instructor/faults", json.dumps(self.faults), qos=1, retain=True)
            elif action == "start" and self.phase == "idle":
                self.phase = "fill"
                self._event("start")
            elif action == "pause":
                self.paused = True
                self._event("pause")
            elif action == "resume":
                self.paused = False
                self._event("resume")
            elif action == "step" and self.paused:
                self.steps += 1
            elif action == "reset":
                self.level, self.temperature, self.phase, self.tick = 0, 60.0, "idle", 0
                self.paused = False
                for key in self.outputs:
                    self.outputs[key] = 0

    def _note(self, text):
        if self.record:
            self.record.write(f"{self.tick * TICK_S:.2f},{self.tick},{self.level},{self.temperature:.2f},{text}\n")
            self.record.flush()

    def _event(self, kind, **rest):
        event = {"t": round(self.tick * TICK_S, 2), "tick": self.tick, "kind": kind, **rest}
        self.client.publish(self.topic + "events", json.dumps(event), qos=1)

    def _scan(self):
        o = self.outputs
        if self.phase == "fill":
            o.update(valve=1, pump=0, heater=0, chiller=0)
            self.level = min(22, self.level + 1)
            if self.level >= 15:
                self.phase = "heat"
        elif self.phase == "heat":
            o.update(valve=0, heater=1)
            self.temperature = min(210.0, self.temperature + 2.0)
            if self.wire("d2", self.temperature >= 160):
                self.phase = "chill"
        elif self.phase == "chill":
            o.update(heater=0, chiller=1)
            self.temperature -= 2.5
            if self.temperature <= 45:
                self.phase = "drain"
        elif self.phase == "drain":
            o.update(chiller=0, pump=1)
            self.level = max(0, self.level - 1)
            if self.level == 0:
                o["pump"] = 0
                self.batches += 1
                self._event("batch", batch=self.batches)
                self.phase = "fill"
        self.tick += 1

    def wire(self, line, level):
        """An input as the controller reads it: what the plant sets, unless a fault holds the line."""
        for fault in reversed(self.faults):
            if fault.split("@")[0] == f"{line}=stuck0":
                return False
            if fault.split("@")[0] == f"{line}=stuck1":
                return True
        return level

    def state(self):
        s = dict(self.outputs)
        for bit in range(8):
            s[f"d{bit}"] = 0
        s["d3"] = int(self.level >= 15)
        s["d2"] = int(self.temperature >= 160)
        s.update(
            level=self.level,
            temperature=round(self.temperature, 2),
            shown_temperature=int(round(self.temperature)),
            seconds=0,
            boiling=int(self.temperature >= 200),
            freezing=0,
            t=round(self.tick * TICK_S, 2),
            tick=self.tick,
            paused=self.paused,
            port="virtual",
            batches=self.batches,
            checks={"passed": 0, "failed": 0, "pending": 0},
            error=None,
        )
        return s

    def advance(self, now):
        with self.lock:
            if not self.paused:
                self._scan()
            elif self.steps:
                self.steps -= 1
                self._scan()
            state = self.state()
            changed = {k: v for k, v in state.items() if k not in ("t", "tick")} != self.last_sent
            due = now - self.last_sent_at >= STATE_MAX_GAP_S
            if (changed and now - self.last_sent_at >= STATE_MIN_GAP_S) or due:
                self.last_sent = {k: v for k, v in state.items() if k not in ("t", "tick")}
                self.last_sent_at = now
                self.published.append((time.time(), state))
                self.client.publish(self.topic + "state", json.dumps(state), qos=0, retain=True)

    def stop_cleanly(self):
        self.client.publish(self.topic + "status", "offline", qos=1, retain=True).wait_for_publish(5)
        self.client.disconnect()
        self.client.loop_stop()
        self.running = False

    def vanish(self):
        """Ends the connection without a word, as a killed bench: the broker sends its will."""
        self.client.loop_stop()
        self.client.socket().close()
        self.running = False


class PythonLab:
    """Benches ticked together on one thread, each on its own connection."""

    def __init__(self, names, broker, record_dir=None):
        self.benches = {
            name: PythonBench(name, broker.users[name], broker.mqtt_port,
                              f"{record_dir}/{name}.csv" if record_dir else None)
            for name in names
        }
        for bench in self.benches.values():
            bench.running = True
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        next_tick = time.monotonic()
        while not self.stop_event.is_set():
            now = time.monotonic()
            for bench in self.benches.values():
                if bench.running:
                    bench.advance(now)
            next_tick += TICK_S
            self.stop_event.wait(max(0.0, next_tick - time.monotonic()))

    def close(self):
        self.stop_event.set()
        self.thread.join(5)
        for bench in self.benches.values():
            if bench.running:
                bench.stop_cleanly()
