#!/usr/bin/env python3
"""make bench-latency: how soon the monitor knows that a unit went on battery, that its battery
runs low, and that an alarm appeared.

tessel-sim plays the units on a pseudo-terminal at 9600 bit/s with --line-time, so that every
answer comes only after the time its request and itself take on a real line. At random moments
the bench tells the simulator that one unit's mains failed ("set N state = battery ...") and
measures the time from that switch to
  (a) the on-battery event, as tessel --headless prints it when it is logged, and
  (b) ups.status reading OB through the network UPS server (the protocol upsc speaks, polled
      every 10 ms over one connection; upsc itself confirms the first OB of every run);
with fast polling, at a random moment after that, the unit's battery runs low, and it measures
  (c) the time to "LB" in ups.status: with OB, what makes upsmon shut the machine down.
Beside these, with fast polling, other units raise an alarm that is not an operating state (the
bypass not available) and it measures
  (d) the alarm's event in the log and (e) "ALARM" in ups.status.
Then the unit's values return ("unset N") and it is used again once it reads OL.

Every combination of PROTOCOLS, UNITS and MODES runs once: the fixed cadence ("default") and fast
polling ("fast"). The fixed cadence re-reads a unit's state only every 5.2 s (Modbus) or 6.5 s
(ASCII) per unit on the bus, so there several units are switched at once (their polls do not
depend on each other), only (a) and (b) are measured and the run lasts DEFAULT_SECONDS; fast
polling has one mains failure at a time, TRIALS of them, and TRIALS alarms. Beside the figures it
prints the bus time one state round of all units needs at 9600 bit/s: the physical limit (under
the ASCII protocols one status answer a unit).

  PROTOCOLS="2 0 1" UNITS="16 3" MODES="default fast" TRIALS=40 DEFAULT_SECONDS=120
  TESSEL=build/bin/tessel SIM=build/bin/tessel-sim SEED=1 RAW=1 (every measured time, sorted)
"""

import os
import random
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESSEL = os.environ.get("TESSEL", os.path.join(ROOT, "build/bin/tessel"))
SIM = os.environ.get("SIM", os.path.join(ROOT, "build/bin/tessel-sim"))
PROTOCOLS = [int(p) for p in os.environ.get("PROTOCOLS", "2 0 1").split()]
UNITS = [int(u) for u in os.environ.get("UNITS", "16 3").split()]
MODES = os.environ.get("MODES", "default fast").split()
TRIALS = int(os.environ.get("TRIALS", "40"))
DEFAULT_SECONDS = float(os.environ.get("DEFAULT_SECONDS", "120"))
BAUD = 9600
CHAR = 10.0 / BAUD  # start bit, 8 data bits, 1 stop bit
GAP = 3.5 * CHAR  # the line's silence between two frames

SCENARIO = ("0 state = online in_a = 230 in_b = 230 in_c = 230 out_a = 230 out_b = 230 out_c = 230\n"
            "  freq = 50 load_a = 40 batt_capa = 100 batt_time = 60 batt_vp = 270 batt_vn = 270\n")
MAINS_FAIL = "state = battery in_a = 0 in_b = 0 in_c = 0"


def percentile(values, p):
    s = sorted(values)
    if not s:
        return float("nan")
    k = (len(s) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def ascii_request(ver, addr, cid2):
    head = "~%02X%02X2A%02X0000" % (ver, addr, cid2)
    total = sum(ord(c) for c in head[1:])
    return head + "%04X" % ((~total + 1) & 0xFFFF) + "\r"


def probe_ascii_answers(home, protocol):
    """Lengths of the status and alarm answers of an ASCII protocol, asked of a simulator."""
    link = os.path.join(home, "probe-tty-%d" % protocol)
    scen = os.path.join(home, "online.txt")
    sim = subprocess.Popen([SIM, "--protocol", str(protocol), "--addr", "1", "--link", link,
                            "--no-noise", "--no-commands", "--scenario", scen],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(link):
                break
            time.sleep(0.05)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        subprocess.run(["stty", "-F", link, "raw", "-echo"], check=False)
        lengths = []
        for cid2 in (0x43, 0x44):
            os.write(fd, ascii_request(0x31 if protocol == 0 else 0x11, 1, cid2).encode())
            got = b""
            end = time.monotonic() + 3
            while not got.endswith(b"\r") and time.monotonic() < end:
                r, _, _ = select.select([fd], [], [], 0.2)
                if r:
                    got += os.read(fd, 4096)
            lengths.append(len(got))
        os.close(fd)
        return lengths
    finally:
        sim.terminate()
        sim.wait()


def exchange_seconds(answer_len, request_len=18):
    """Bus time of one request and its answer: both frames and the silence after each."""
    return (request_len + answer_len) * CHAR + 2 * GAP


def state_round_seconds(protocol, units, ascii_answers):
    """Bus time of one round of state requests over all units (the ASCII status answer; Modbus
    reads state and alarm words in one answer)."""
    if protocol in (2, 3):
        return units * exchange_seconds(5 + 2 * 11, 8)  # 30081: eleven registers
    return units * exchange_seconds(ascii_answers[protocol][0])


class Monitor:
    """tessel --headless with its output read line by line, each line stamped on arrival."""

    def __init__(self, home):
        self.proc = subprocess.Popen([TESSEL, "--headless", "--home", home], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = []
        self.lock = threading.Lock()
        self.port = None
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            with self.lock:
                self.lines.append((now, line.rstrip("\n")))
            m = re.search(r"NUT server listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))

    def event_after(self, addr, t0, text):
        pat = re.compile(r"\s%d\s+%s$" % (addr, re.escape(text)))
        with self.lock:
            for at, text in self.lines:
                if at >= t0 and pat.search(text):
                    return at
        return None

    def stop(self):
        self.proc.send_signal(2)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class NutStatus:
    """ups.status of every unit, read again and again over one connection to the server."""

    def __init__(self, port, units):
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.file = self.sock.makefile("rw", newline="\n")
        self.units = units

    def read_all(self):
        out = {}
        for a in self.units:
            self.file.write("GET VAR ups%d ups.status\n" % a)
        self.file.flush()
        for a in self.units:
            line = self.file.readline().strip()
            m = re.match(r'VAR ups(\d+) ups\.status "(.*)"', line)
            if m:
                out[int(m.group(1))] = m.group(2)
        return out

    def close(self):
        self.sock.close()


def upsc_status(port, addr):
    r = subprocess.run(["upsc", "ups%d@127.0.0.1:%d" % (addr, port), "ups.status"],
                       capture_output=True, text=True)
    return r.stdout.strip()


def write_home(home, protocol, units, fast):
    os.makedirs(os.path.join(home, "Record"), exist_ok=True)
    with open(os.path.join(home, "UserParaIni.ini"), "w") as f:
        f.write("[CommPort]\nComName=%s\nBaudRate=%d\nProtocol=%d\nReadIntervalTimeout=200\n"
                "FastPoll=%d\n[CommMast]\nMaxReSend=2\n[DataLog]\nRecInterval=600\n"
                "[NutServer]\nEnabled=1\nListen=127.0.0.1\nPort=0\n"
                % (os.path.join(home, "tty"), BAUD, protocol, 1 if fast else 0))
    with open(os.path.join(home, "Record", "TreeNode.dat"), "wb") as f:
        for a in range(1, units + 1):
            name = ("UPS-%d" % a).encode()
            f.write(b"\x00" + bytes([a]) + name + b"\r" * (40 - len(name)))
    with open(os.path.join(home, "online.txt"), "w") as f:
        f.write(SCENARIO)


def condition_sets(protocol):
    """Simulator settings for a low battery and for an alarm that is not a state (the bypass not
    available: it changes no operating state under any protocol)."""
    if protocol == 1:
        return "tp_h5 = 1", "tp_h4 = 1"  # codes 206, 205
    return "cmm_alarm2 = 0x0400", "inv_alarm1 = 0x0010"  # codes 21, 43


class Trial:
    def __init__(self, kind, unit, switch_at):
        self.kind = kind  # "mains" or "alarm"
        self.unit = unit
        self.switch_at = switch_at
        self.phase = "pending"
        self.t0 = self.event = self.flag = None
        self.lb_set = None


def run(protocol, units, mode, rng):
    fast = mode == "fast"
    home = tempfile.mkdtemp(prefix="tessel-latency-")
    write_home(home, protocol, units, fast)
    link = os.path.join(home, "tty")
    sim = subprocess.Popen([SIM, "--protocol", str(protocol), "--addr", "1-%d" % units, "--link",
                            link, "--baud", str(BAUD), "--line-time", "--no-noise", "--scenario",
                            os.path.join(home, "online.txt")],
                           stdin=subprocess.PIPE, stdout=open(os.path.join(home, "sim.log"), "w"),
                           stderr=subprocess.STDOUT, text=True, bufsize=1)
    for _ in range(100):
        if os.path.exists(link):
            break
        time.sleep(0.05)
    mon = Monitor(home)
    for _ in range(200):
        if mon.port:
            break
        time.sleep(0.05)
    if not mon.port:
        raise SystemExit("the monitor's NUT server did not come up; see " + home)
    nut = NutStatus(mon.port, range(1, units + 1))
    low_battery, alarm_set = condition_sets(protocol)

    def send(line):
        sim.stdin.write(line + "\n")
        sim.stdin.flush()

    # Fast polling: one mains failure at a time (then, still on battery, its battery runs low)
    # and a few alarm trials beside it, on other units. The fixed cadence: mains failures only,
    # several at once, for DEFAULT_SECONDS.
    kinds = ["mains", "alarm"] if fast else ["mains"]
    concurrent = {"mains": 1 if fast else max(1, units // 2), "alarm": max(1, units // 4)}
    # The switch comes at a moment drawn evenly from a span longer than the round it must fall
    # anywhere in: a unit's state round under fast polling, its alarm turn (several rounds), or
    # the fixed cadence's 13 ticks per request, four requests a unit under Modbus, five under ASCII.
    span = {"mains": 2.5 if fast else units * (4 if protocol in (2, 3) else 5) * 1.3,
            "alarm": max(4.0, units * 0.6)}
    budget = DEFAULT_SECONDS if not fast else float("inf")
    start = time.monotonic()
    trials = {}  # unit -> Trial
    started = {k: 0 for k in kinds}
    results = {"event": [], "ob": [], "lb": [], "alarm_event": [], "alarm_flag": []}
    upsc_checked = False
    while True:
        now = time.monotonic()
        status = nut.read_all()
        for a, st in status.items():
            words = st.split()
            t = trials.get(a)
            if t is None:
                continue
            if t.phase == "pending" and now >= t.switch_at:
                send("set %d %s" % (a, MAINS_FAIL if t.kind == "mains" else alarm_set))
                t.t0 = time.monotonic()
                t.phase = t.kind
            elif t.phase == "mains":
                if t.flag is None and words[:1] == ["OB"]:
                    t.flag = now
                    if not upsc_checked:
                        got = upsc_status(mon.port, a)
                        if not got.startswith("OB"):
                            print("  upsc disagrees: %r" % got)
                        upsc_checked = True
                if t.event is None:
                    t.event = mon.event_after(a, t.t0, "Battery Status")
                if t.event is not None and t.flag is not None:
                    results["event"].append(t.event - t.t0)
                    results["ob"].append(t.flag - t.t0)
                    if fast:
                        t.phase = "battery"
                        t.switch_at = now + rng.uniform(0, span["mains"])
                    else:
                        t.phase = "done"
            elif t.phase == "battery" and now >= t.switch_at:
                send("set %d %s" % (a, low_battery))
                t.lb_set = time.monotonic()
                t.phase = "low"
            elif t.phase == "low" and "LB" in words:
                results["lb"].append(now - t.lb_set)
                t.phase = "done"
            elif t.phase == "alarm":
                if t.flag is None and "ALARM" in words:
                    t.flag = now
                if t.event is None:
                    t.event = mon.event_after(a, t.t0, "Bypass Not Available")
                if t.event is not None and t.flag is not None:
                    results["alarm_event"].append(t.event - t.t0)
                    results["alarm_flag"].append(t.flag - t.t0)
                    t.phase = "done"
            if t.phase == "done":
                send("unset %d" % a)
                t.phase = "recovering"
            elif t.phase == "recovering" and st == "OL":
                del trials[a]
        if all(started[k] >= TRIALS for k in kinds) if fast else now - start >= budget:
            if not trials:
                break
        else:
            for kind in kinds:
                active = sum(1 for t in trials.values() if t.kind == kind)
                if active >= concurrent[kind] or (fast and started[kind] >= TRIALS):
                    continue
                idle = [a for a, st in status.items() if st == "OL" and a not in trials]
                if idle:
                    a = rng.choice(idle)
                    trials[a] = Trial(kind, a, now + rng.uniform(0, span[kind]))
                    started[kind] += 1
        if now - start > budget + 900:
            print("  giving up on %d unfinished trial(s)" % len(trials))
            break
        time.sleep(0.01)
    nut.close()
    mon.stop()
    sim.terminate()
    sim.wait()
    shutil.rmtree(home, ignore_errors=True)
    return results, time.monotonic() - start


def main():
    rng = random.Random(int(os.environ.get("SEED", "1")))
    for tool in (TESSEL, SIM):
        if not os.access(tool, os.X_OK):
            raise SystemExit(tool + " is missing: make build first")
    probe_home = tempfile.mkdtemp(prefix="tessel-latency-")
    with open(os.path.join(probe_home, "online.txt"), "w") as f:
        f.write(SCENARIO)
    ascii_answers = {p: probe_ascii_answers(probe_home, p) for p in PROTOCOLS if p in (0, 1)}
    shutil.rmtree(probe_home, ignore_errors=True)

    def fmt(v):
        if not v:
            return "-"
        return "%.2f / %.2f / %.2f s" % (percentile(v, 50), percentile(v, 99), max(v))

    rows = []
    header = ("| protocol | units | polling | trials | event p50 / p99 / max | "
              "ups.status OB p50 / p99 / max | LB while on battery | alarm event | "
              "ALARM in ups.status | state round on the bus |")
    for protocol in PROTOCOLS:
        for units in UNITS:
            limit = state_round_seconds(protocol, units, ascii_answers)
            for mode in MODES:
                print("protocol %d, %d units, %s polling ..." % (protocol, units, mode), flush=True)
                r, took = run(protocol, units, mode, rng)
                trials = "%d" % len(r["event"]) + (
                    " + %d" % len(r["alarm_event"]) if r["alarm_event"] else "")
                row = "| %s | %d | %s | %s | %s | %s | %s | %s | %s | %.2f s |" % (
                    "Modbus" if protocol in (2, 3) else "ASCII (%d)" % protocol, units, mode,
                    trials, fmt(r["event"]), fmt(r["ob"]), fmt(r["lb"]), fmt(r["alarm_event"]),
                    fmt(r["alarm_flag"]), limit)
                print("  " + row + "  (%.0f s)" % took, flush=True)
                if os.environ.get("RAW"):
                    for k, v in r.items():
                        print("    %s: %s" % (k, " ".join("%.2f" % x for x in sorted(v))))
                rows.append(row)
    print()
    print(header)
    print("|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    sys.exit(main())
