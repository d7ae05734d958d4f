"""The benches of a test lab: the program itself, headless on the virtual port with --lab, or stand-ins."""

import os
import signal
import subprocess

import python_benches


class StandInLab:
    def __init__(self, names, broker, work):
        self.work = work
        self.lab = python_benches.PythonLab(names, broker, record_dir=work)

    def stop(self, name):
        self.lab.benches[name].stop_cleanly()

    def trace_has_fault(self, name, line, kind):
        with open(os.path.join(self.work, f"{name}.csv")) as f:
            return any(f"fault {line}={kind}" in row for row in f)

    def close(self):
        self.lab.close()


class ProgramLab:
    """Each bench a pasteurizer-sim run, headless on the virtual port, recording its trace to a CSV file."""

    def __init__(self, names, broker, work, program):
        self.work = work
        self.runs = {}
        for name in names:
            env = dict(os.environ, PASTEURIZER_LAB_PASSWORD=broker.users[name])
            log = open(os.path.join(work, f"{name}.log"), "w")
            self.runs[name] = subprocess.Popen(
                [program, "--headless", "--port", "virtual", "--lab", f"mqtt://127.0.0.1:{broker.mqtt_port}",
                 "--bench", name, "--lab-user", name, "--record", os.path.join(work, f"{name}.csv")],
                env=env, stdout=log, stderr=subprocess.STDOUT)

    def stop(self, name):
        run = self.runs[name]
        run.send_signal(signal.SIGTERM)
        run.wait(10)

    def trace_has_fault(self, name, line, kind):
        path = os.path.join(self.work, f"{name}.csv")
        if not os.path.exists(path):
            return False
        with open(path) as f:
            return any(f"fault {line} {kind}" in row for row in f)

    def close(self):
        for run in self.runs.values():
            if run.poll() is None:
                run.send_signal(signal.SIGTERM)
        for run in self.runs.values():
            try:
                run.wait(10)
            except subprocess.TimeoutExpired:
                run.kill()


def start(names, broker, work, program=None):
    return ProgramLab(names, broker, work, program) if program else StandInLab(names, broker, work)
