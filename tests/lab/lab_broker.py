"""The lab's broker for the tests: Debian's mosquitto with the shipped configuration, on free loopback ports.

The shipped lab/mosquitto.conf and its two ACL files are used as they are, with only the listeners' ports and
addresses, the folder of the password file and the ACLs, and the page's folder put in place of the lab
server's.
"""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

MOSQUITTO = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
MOSQUITTO_PASSWD = shutil.which("mosquitto_passwd") or "/usr/bin/mosquitto_passwd"
USERS = {"instructor": "teach-pw", "viewer": "look-pw"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"mosquitto did not listen on 127.0.0.1:{port} within {timeout} s")


class LabBroker:
    """mosquitto on two free loopback ports (MQTT, WebSockets + the page) with the lab's users and ACL."""

    def __init__(self, source_dir, page_dir, benches=()):
        if not os.path.exists(MOSQUITTO):
            raise RuntimeError("no mosquitto (Debian package mosquitto; scripts/install-deps.sh installs it)")
        self.dir = tempfile.mkdtemp(prefix="lab-broker-")
        self.mqtt_port = free_port()
        self.ws_port = free_port()
        self.users = dict(USERS)
        for bench in benches:
            self.users[bench] = "pw-" + bench
        passwd = os.path.join(self.dir, "pasteurizer.passwd")
        open(passwd, "w").close()
        for user, password in self.users.items():
            subprocess.run([MOSQUITTO_PASSWD, "-b", passwd, user, password], check=True)
        for acl in ("pasteurizer.acl", "pasteurizer-page.acl"):
            shutil.copy(os.path.join(source_dir, "lab", acl), os.path.join(self.dir, acl))
        with open(os.path.join(source_dir, "lab", "mosquitto.conf")) as f:
            conf = f.read()
        conf = re.sub(r"(?m)^(password_file|acl_file) /etc/mosquitto/", r"\1 " + self.dir + "/", conf)
        conf = re.sub(r"(?m)^listener 1883.*$", f"listener {self.mqtt_port} 127.0.0.1", conf)
        conf = re.sub(r"(?m)^listener 8080.*$", f"listener {self.ws_port} 127.0.0.1", conf)
        conf = re.sub(r"(?m)^http_dir .*$", "http_dir " + page_dir, conf)
        for wanted in ("password_file " + passwd, "acl_file " + os.path.join(self.dir, "pasteurizer-page.acl"),
                       str(self.mqtt_port), str(self.ws_port), "http_dir " + page_dir):
            if wanted not in conf:
                raise RuntimeError(f"the shipped mosquitto.conf has no line to put {wanted} in")
        if os.geteuid() == 0:
            # As root mosquitto would drop to the mosquitto user, who cannot read a private temporary folder
            # or a build tree under /root.
            conf += "\nuser root\n"
        self.conf = os.path.join(self.dir, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        self.log = open(os.path.join(self.dir, "mosquitto.log"), "w+")
        self.process = None

    def start(self):
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.conf], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for_port(self.mqtt_port)
        wait_for_port(self.ws_port)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process = None

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def page_url(self, query=""):
        return f"http://127.0.0.1:{self.ws_port}/index.html" + (("?" + query) if query else "")

    def close(self):
        self.stop()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
