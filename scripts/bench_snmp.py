#!/usr/bin/env python3
"""make bench-snmp: what serving the units over SNMP costs and how soon a manager sees a mains
failure.

A private snmpd (AgentX master on a socket of its own, v2c community "public1".."publicN" mapped to
the unit contexts) and tesseld with fast polling serve UNITS units that tessel-sim plays at 9600
bit/s with --line-time. It measures
  (a) from a unit's mains failing ("set N state = battery ...") to upsOutputSource reading
      battery (5) through snmpd, polled every 20 ms with v2c GETs: TRIALS failures, p50/p99/max;
  (b) CPU per SNMP GET of one object, in snmpd and in tesseld, over GETS requests;
  (c) tesseld's resident memory with the subagent on and off (VmRSS once all units answer).
Needs snmpd (Debian: snmpd) and root or a user that may run it.

  UNITS=16 TRIALS=30 GETS=3000 TESSELD=build/bin/tesseld SIM=build/bin/tessel-sim SEED=1
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESSELD = os.environ.get("TESSELD", os.path.join(ROOT, "build/bin/tesseld"))
SIM = os.environ.get("SIM", os.path.join(ROOT, "build/bin/tessel-sim"))
UNITS = int(os.environ.get("UNITS", "16"))
TRIALS = int(os.environ.get("TRIALS", "30"))
GETS = int(os.environ.get("GETS", "3000"))
SOURCE = (1, 3, 6, 1, 2, 1, 33, 1, 4, 1, 0)  # upsOutputSource.0
SCENARIO = ("0 state = online in_a = 230 out_a = 230 freq = 50 load_a = 40 batt_capa = 100\n"
            "  batt_time = 60 batt_vp = 270 batt_vn = 270\n")


def ber(tag, body):
    n = len(body)
    size = bytes([n]) if n < 128 else bytes([0x82, n >> 8, n & 0xFF])
    return bytes([tag]) + size + body


def ber_int(v):
    return ber(0x02, v.to_bytes(4, "big", signed=True))


def ber_oid(oid):
    out = bytes([40 * oid[0] + oid[1]])
    for p in oid[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(chunk)
    return ber(0x06, out)


def get_request(community, request_id, oid):
    varbind = ber(0x30, ber_oid(oid) + b"\x05\x00")
    pdu = ber(0xA0, ber_int(request_id) + ber_int(0) + ber_int(0) + ber(0x30, varbind))
    return ber(0x30, ber_int(1) + ber(0x04, community.encode()) + pdu)


class Agent:
    """snmpd on a private socket and port, asked over one UDP socket."""

    def __init__(self, home, units):
        self.socket_path = os.path.join(home, "agentx")
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        self.port = udp.getsockname()[1]
        udp.close()
        conf = os.path.join(home, "snmpd.conf")
        with open(conf, "w") as f:
            f.write("master agentx\nagentXSocket %s\nview all included .1\n" % self.socket_path)
            for a in range(1, units + 1):
                f.write("com2sec -Cn ups%d u%d 127.0.0.1 public%d\ngroup g%d v2c u%d\n"
                        "access g%d ups%d any noauth exact all none none\n" % ((a,) * 7))
        os.makedirs(os.path.join(home, "state"), exist_ok=True)
        env = dict(os.environ, SNMP_PERSISTENT_DIR=os.path.join(home, "state"), MIBS="")
        self.proc = subprocess.Popen(["snmpd", "-f", "-Lf", os.path.join(home, "snmpd.log"), "-C",
                                      "-c", conf, "-p", os.path.join(home, "snmpd.pid"),
                                      "udp:127.0.0.1:%d" % self.port], env=env)
        for _ in range(200):
            if os.path.exists(self.socket_path):
                break
            time.sleep(0.05)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.settimeout(2)
        self.request_id = 0

    def output_source(self, unit):
        """upsOutputSource of the unit, or None (no such instance, timeout)."""
        self.request_id += 1
        self.sock.sendto(get_request("public%d" % unit, self.request_id, SOURCE),
                         ("127.0.0.1", self.port))
        try:
            data = self.sock.recv(2048)
        except socket.timeout:
            return None
        # The value is the packet's last element: an INTEGER of one byte when served.
        if len(data) > 3 and data[-3] == 0x02 and data[-2] == 1:
            return data[-1]
        return None

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def write_home(home, units, snmp_socket):
    os.makedirs(os.path.join(home, "Record"), exist_ok=True)
    with open(os.path.join(home, "UserParaIni.ini"), "w") as f:
        f.write("[CommPort]\nComName=%s\nBaudRate=9600\nProtocol=2\nReadIntervalTimeout=200\n"
                "FastPoll=1\n[CommMast]\nMaxReSend=2\n[DataLog]\nRecInterval=600\n"
                % os.path.join(home, "tty"))
        if snmp_socket:
            f.write("[Snmp]\nEnabled=1\nSocket=%s\n" % snmp_socket)
    with open(os.path.join(home, "Record", "TreeNode.dat"), "wb") as f:
        for a in range(1, units + 1):
            name = ("UPS-%d" % a).encode()
            f.write(b"\x00" + bytes([a]) + name + b"\r" * (40 - len(name)))
    with open(os.path.join(home, "online.txt"), "w") as f:
        f.write(SCENARIO)


def start(home, units, snmp_socket):
    write_home(home, units, snmp_socket)
    sim = subprocess.Popen([SIM, "--protocol", "2", "--addr", "1-%d" % units, "--link",
                            os.path.join(home, "tty"), "--line-time", "--no-noise", "--scenario",
                            os.path.join(home, "online.txt")],
                           stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True, bufsize=1)
    for _ in range(200):
        if os.path.exists(os.path.join(home, "tty")):
            break
        time.sleep(0.05)
    monitor = subprocess.Popen([TESSELD, "--home", home], stdout=subprocess.DEVNULL)
    return sim, monitor


def percentile(values, p):
    s = sorted(values)
    k = (len(s) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def main():
    if not shutil.which("snmpd"):
        print("snmpd is not installed (Debian: snmpd)")
        return 1
    random.seed(int(os.environ.get("SEED", "1")))
    home = tempfile.mkdtemp(prefix="tessel-bench-snmp-")
    agent = Agent(home, UNITS)
    sim, monitor = start(home, UNITS, agent.socket_path)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if all(agent.output_source(a) == 3 for a in range(1, UNITS + 1)):
                break
            time.sleep(0.5)
        else:
            print("not every unit reads online within 60 s")
            return 1
        time.sleep(5)
        rss_on = rss_kib(monitor.pid)

        # (a) mains failure to upsOutputSource = battery.
        times = []
        for _ in range(TRIALS):
            unit = random.randint(1, UNITS)
            time.sleep(random.uniform(0.5, 2.0))
            sim.stdin.write("set %d state = battery in_a = 0\n" % unit)
            t0 = time.monotonic()
            while agent.output_source(unit) != 5:
                if time.monotonic() - t0 > 30:
                    break
                time.sleep(0.02)
            times.append(time.monotonic() - t0)
            sim.stdin.write("unset %d\n" % unit)
            t1 = time.monotonic()
            while agent.output_source(unit) != 3 and time.monotonic() - t1 < 30:
                time.sleep(0.05)
        print("units %d, fast polling, 9600 bit/s: mains failure to upsOutputSource=battery "
              "via snmpd, %d trials: p50 %.2f s, p99 %.2f s, max %.2f s"
              % (UNITS, TRIALS, percentile(times, 50), percentile(times, 99), max(times)))

        # (b) CPU per GET, agent and subagent.
        a0, m0 = cpu_seconds(agent.proc.pid), cpu_seconds(monitor.pid)
        w0 = time.monotonic()
        for i in range(GETS):
            agent.output_source(1 + i % UNITS)
        wall = time.monotonic() - w0
        a1, m1 = cpu_seconds(agent.proc.pid), cpu_seconds(monitor.pid)
        print("%d GETs in %.1f s: snmpd %.0f us CPU a GET, tesseld %.0f us (polling included)"
              % (GETS, wall, (a1 - a0) / GETS * 1e6, (m1 - m0) / GETS * 1e6))
        idle0 = cpu_seconds(monitor.pid)
        time.sleep(wall)
        idle = cpu_seconds(monitor.pid) - idle0
        print("tesseld without GETs over the same time: %.0f us a GET's worth; the GETs' own: "
              "%.0f us each" % (idle / GETS * 1e6, ((m1 - m0) - idle) / GETS * 1e6))
    finally:
        for p in (monitor, sim):
            p.terminate()
            p.wait()
        agent.stop()

    # (c) the same monitor without the subagent.
    home2 = tempfile.mkdtemp(prefix="tessel-bench-snmp-off-")
    sim, monitor = start(home2, UNITS, None)
    try:
        time.sleep(25)
        rss_off = rss_kib(monitor.pid)
    finally:
        for p in (monitor, sim):
            p.terminate()
            p.wait()
    print("tesseld VmRSS: %d KiB with the subagent, %d KiB without (%+d KiB)"
          % (rss_on, rss_off, rss_on - rss_off))
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(home2, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
