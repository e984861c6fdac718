#!/usr/bin/env python3
"""A network of simulated receivers run by `quevlan run` across a day's (and
so an hour's) change, as an operator runs it: the installed-style binaries
from another folder, the simulator over TCP and pseudo-terminals, RT17 and
RT27 types mixed, one station at 5 Hz, and the faults a network meets (a
receiver sending garbage, one killed and restarted, one stalled for a
minute, a station added and one removed by SIGHUP).

What must hold afterwards, for every station:
  - the hourly, daily 30 s, navigation and raw files of the day before the
    change are under their final names and complete;
  - every epoch of the native-rate files equals what a replay of the
    station's raw files gives;
  - the daily 30 s file equals the native files thinned to 30 s.

  network_test.py --quevlan BIN --sim BIN --dir DIR [--stations 20] [--stall 60]

A second case kills the service with SIGKILL in the middle of a period and
starts it again: nothing half-written under a final name, and the files of
the period that ended while it was down are finished by the next run.
"""

import argparse
import glob
import gzip
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

GPS_EPOCH_UNIX = 315964800  # 1980-01-06 00:00 UTC
LEAP_SECONDS = 18


def start_before_midnight(lead):
    """GPS week and seconds of week, lead seconds before the day's change
    nearest to now: a live host dates the receiver's epochs by the week of
    its own clock, so the simulated time stays within a day of it."""
    now = time.time() - GPS_EPOCH_UNIX + LEAP_SECONDS
    start = round(now / 86400.0) * 86400 - lead
    return int(start // 604800), start % 604800

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


class Sim:
    """One simulated receiver; restartable with its clock carried on."""

    def __init__(self, args, index, receiver_id, interval, tcp, start, extra):
        self.args, self.index, self.receiver_id, self.interval = args, index, receiver_id, interval
        self.tcp, self.extra = tcp, extra
        self.week, self.start_tow = start
        self.port = 0
        self.link = os.path.join(args.dir, f"pty{index}")
        self.proc = None
        self.started = None

    def start(self, start_tow=None):
        cmd = [self.args.sim, "--receiver-id", str(self.receiver_id), "--start-week", str(self.week),
               "--start-tow", str(start_tow if start_tow is not None else self.start_tow),
               "--interval", str(self.interval), "--quiet"] + self.extra
        if self.tcp:
            cmd += ["--tcp", f"127.0.0.1:{self.port}"]
        else:
            cmd += ["--pty", "--pty-link", self.link]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().strip()
        self.started = time.monotonic()
        if self.tcp and self.port == 0:
            self.port = int(first.rsplit(":", 1)[1])
        return self

    def source(self):
        return f"tcp:127.0.0.1:{self.port}" if self.tcp else f"serial:{self.link}:9600"

    def now_tow(self):
        return self.start_tow + (time.monotonic() - self.started)

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def station_name(i):
    return f"N{i:03d}00DNK"


def write_config(path, archive, stations):
    lines = ["[service]", f'archive = "{archive}"', 'layout = "{year}/{doy}/{station}/"', "",
             "[defaults]", 'products = ["hourly", "daily", "nav", "met", "raw"]', "compress = true",
             'observer = "network test"', 'agency = "quevlan"', ""]
    for name, sim in stations:
        lines += ["[[station]]", f'name = "{name}"', f'source = "{sim.source()}"',
                  f"receiver_type = {sim.receiver_id}", f"interval = {sim.interval}", ""]
    Path(path).write_text("\n".join(lines))


def epochs_of(text):
    """The epoch records of a RINEX 3 observation file: {epoch line: record}."""
    body = text.split("END OF HEADER", 1)[1].split("\n", 1)[1]
    records, current = {}, None
    for line in body.splitlines(keepends=True):
        if line.startswith(">"):
            current = line[:29]
            records[current] = line
        elif current is not None:
            records[current] += line
    return records


def epoch_seconds(key):
    # "> 2020 06 25 00 00 30.0000000"
    return float(key[19:29])


def read_rinex(path, quevlan, work):
    """The text of an archived observation file (.crx.gz through the program's decoder)."""
    if path.endswith(".rnx"):
        return Path(path).read_text()
    out = os.path.join(work, os.path.basename(path) + ".rnx")
    r = subprocess.run([quevlan, "crx2rnx", path, "-o", out], capture_output=True, text=True, cwd=work)
    if r.returncode != 0:
        fail(f"crx2rnx {path}: exit {r.returncode}: {r.stderr.strip()}")
        return ""
    return Path(out).read_text()


def all_files(root):
    """Every file under root, hidden folders (the working files) included."""
    for folder, _, names in os.walk(root):
        for n in names:
            yield os.path.join(folder, n)


def archive_files(archive, station):
    """Every file of a station in the archive, final and working, by product."""
    found = {"hourly": [], "daily": [], "nav": [], "met": [], "raw": [], "working": [], "temporary": [], "qc": []}
    for p in sorted(all_files(archive)):
        name = os.path.basename(p)
        if not name.startswith(station):
            continue
        if "/." in p[len(archive):]:
            found["working"].append(p)
            continue
        if re.search(r"\.qc\.(json|html)$", name):
            found["qc"].append(p)  # the daily file's quality reports
            continue
        if re.search(r"\.(tmp|part)$|~", name):
            found["temporary"].append(p)
        elif "_01H_" in name and "_MO." in name:
            found["hourly"].append(p)
        elif "_01D_" in name and "_MO." in name:
            found["daily"].append(p)
        elif "_MN." in name:
            found["nav"].append(p)
        elif "_MM." in name:
            found["met"].append(p)
        elif ".qvl" in name:
            found["raw"].append(p)
    return found


def replay_station(args, station, sim, raw_files, work):
    """The station's raw files, in order, replayed into hourly RINEX: {period start: epochs}."""
    rec = os.path.join(work, station + ".qvl")
    with open(rec, "wb") as out:
        for f in raw_files:
            opener = gzip.open if f.endswith(".gz") else open
            with opener(f, "rb") as src:
                shutil.copyfileobj(src, out)
    rdir = os.path.join(work, station + "-replay")
    r = subprocess.run([args.quevlan, "replay", rec, "--receiver-type", str(sim.receiver_id), "--rinex", rdir,
                        "--split", "hourly", "--quiet"], capture_output=True, text=True, cwd=work,
                       stdin=subprocess.DEVNULL)
    if r.returncode != 0:
        fail(f"{station}: replay of its raw files: exit {r.returncode}: {r.stderr.strip()[-300:]}")
        return {}
    epochs = {}
    for f in sorted(glob.glob(os.path.join(rdir, "*MO.rnx"))):
        epochs.update(epochs_of(Path(f).read_text()))
    return epochs


def check_station(args, station, sim, archive, work, least_epochs, log_text=None):
    files = archive_files(archive, station)
    if files["temporary"]:
        fail(f"{station}: temporary files under the final folders after a clean stop: {files['temporary']}")
    # Each final daily file was checked with the day's navigation file (it
    # closes within the grace, and the check waits for it), or the check was
    # still pending at SIGTERM and the log says how to run it.
    for f in files["daily"] if log_text is not None else []:
        reports = [f + ".qc.json" in files["qc"], f + ".qc.html" in files["qc"]]
        if all(reports):
            note = json.loads(Path(f + ".qc.json").read_text()).get("elevation_note", "")
            if "navigation file" in note:
                fail(f"{station}: {f} was checked without the day's navigation file: {note}")
        elif any(reports):
            fail(f"{station}: {f} has one of its two quality reports only")
        elif f"quality check of {f} not run: the service stopped first; run quevlan qc {f}" not in log_text:
            fail(f"{station}: {f} has no quality reports and the log does not say why")
    for f in files["hourly"] + files["daily"] + files["nav"] + files["met"]:
        if f.endswith(".gz"):
            try:
                with gzip.open(f, "rb") as g:
                    g.read()
            except (OSError, EOFError) as e:
                fail(f"{station}: {f} is not a whole gzip file: {e}")
    native = {}
    for f in sorted(files["hourly"]) + sorted(w for w in files["working"] if "_01H_" in w and "_MO." in w):
        native.update(epochs_of(read_rinex(f, args.quevlan, work)))
    if len(native) < least_epochs:
        fail(f"{station}: only {len(native)} epochs in its native-rate files, not {least_epochs} or more")
    # The periods before the change are over: their files are under final
    # names, whole (the daily 30 s file only where the station had an epoch
    # on a 30 s mark before midnight).
    before = [k for k in native if k[11:13] == "23"]
    due = ["hourly", "nav", "raw"] if before else []
    if any(abs(epoch_seconds(k) % 30.0) < 1e-6 for k in before):
        due.append("daily")
    for product in due:
        if not files[product]:
            fail(f"{station}: no {product} file under a final name (files: {sorted(sum(files.values(), []))})")
    raw = sorted(files["raw"]) + sorted(w for w in files["working"] if ".qvl" in os.path.basename(w))
    replayed = replay_station(args, station, sim, raw, work)
    if replayed != native:
        missing = sorted(set(replayed) - set(native))[:3]
        extra = sorted(set(native) - set(replayed))[:3]
        differ = sorted(k for k in set(native) & set(replayed) if native[k] != replayed[k])[:3]
        fail(f"{station}: native files ({len(native)} epochs) differ from the replay of its raw files "
             f"({len(replayed)}): only in the replay {missing}, only in the files {extra}, different {differ}")
    daily = {}
    for f in sorted(files["daily"]) + sorted(w for w in files["working"] if "_01D_" in w and "_MO." in w):
        daily.update(epochs_of(read_rinex(f, args.quevlan, work)))
    thinned = {k: v for k, v in native.items() if abs(epoch_seconds(k) % 30.0) < 1e-6}
    if daily != thinned:
        fail(f"{station}: the 30 s file ({len(daily)} epochs) is not the native files thinned ({len(thinned)})")
    return len(native)


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def network_case(args):
    work = os.path.join(args.dir, "network")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    archive = os.path.join(work, "archive")
    lead = args.before
    start = start_before_midnight(lead)
    sims = []
    for i in range(args.stations + 1):
        rt27 = i % 2 == 0
        receiver_id = 44 if rt27 else (24 if i % 4 == 1 else 37)
        interval = 0.2 if i == 2 else 1
        extra = []
        if i == 3:
            extra = ["--garbage-rate", "0.0002"]
        sims.append(Sim(args, i, receiver_id, interval, tcp=i % 3 != 0, start=start, extra=extra))
    for s in sims:
        s.start()
    # The last simulator is the station a reload adds.
    stations = [(station_name(i), s) for i, s in enumerate(sims)]
    config = os.path.join(work, "stations.toml")
    write_config(config, archive, stations[:-1])
    log = open(os.path.join(work, "service.log"), "w")
    service = subprocess.Popen([args.quevlan, "run", config], cwd=work, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    t0 = time.monotonic()
    killed, stalled = sims[4], sims[5]
    removed = stations[-2][0]
    events = [
        (8, "kill", lambda: killed.stop(signal.SIGKILL)),
        (12, "restart", None),
        (10, "stall", lambda: stalled.proc.send_signal(signal.SIGSTOP)),
        (10 + args.stall, "resume", lambda: stalled.proc.send_signal(signal.SIGCONT)),
        (15, "reload", lambda: (write_config(config, archive, stations[:-2] + stations[-1:]),
                               service.send_signal(signal.SIGHUP))),
    ]
    events.sort(key=lambda e: e[0])
    end = lead + args.after
    for at, what, act in events:
        while time.monotonic() - t0 < at:
            time.sleep(0.1)
        if what == "restart":  # its clock carried on from where it was killed
            killed.start_tow = round(killed.now_tow())
            killed.start(start_tow=killed.start_tow)
        else:
            act()
    while time.monotonic() - t0 < max(end, 12 + args.stall + 5):
        if service.poll() is not None:
            fail(f"quevlan run ended early with exit {service.returncode}")
            break
        time.sleep(0.2)
    service.send_signal(signal.SIGTERM)
    try:
        rc = service.wait(60)
    except subprocess.TimeoutExpired:
        service.kill()
        rc = service.wait()
        fail("quevlan run did not end within 60 s of SIGTERM")
    log.close()
    for s in sims:
        s.stop()
    if rc not in (0, 5):
        fail(f"quevlan run: exit {rc} after SIGTERM")
    text = Path(os.path.join(work, "service.log")).read_text()
    epochs = {}
    for name, sim in stations:
        # The station removed and the one added ran part of the time.
        least = 5 if name in (removed, stations[-1][0]) else 20
        epochs[name] = check_station(args, name, sim, archive, work, least, text)
    # A reload's removal and addition are in the log.
    for name in (removed, stations[-1][0]):
        if name not in text:
            fail(f"the log does not name {name}, which the reload removed or added")
    print("epochs per station:", " ".join(f"{n}={e}" for n, e in sorted(epochs.items())))
    return epochs


def kill_case(args):
    """SIGKILL in the middle of an hour, then a start after the hour: the ended
    hour's files are finished by the new run, and no final name ever holds a
    half-written file."""
    work = os.path.join(args.dir, "kill")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    archive = os.path.join(work, "archive")
    start = start_before_midnight(12)
    sims = [Sim(args, 100 + i, 44 if i != 1 else 24, 1, tcp=True, start=start, extra=[]) for i in range(3)]
    for s in sims:
        s.start()
    stations = [(station_name(100 + i), s) for i, s in enumerate(sims)]
    config = os.path.join(work, "stations.toml")
    write_config(config, archive, stations)
    log = open(os.path.join(work, "service.log"), "w")
    service = subprocess.Popen([args.quevlan, "run", config], cwd=work, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    time.sleep(8)  # before the change
    service.kill()
    service.wait()
    # Whatever is under a final name now must be whole.
    for p in all_files(archive):
        if "/." in p[len(archive):] or not p.endswith(".gz"):
            continue
        try:
            with gzip.open(p, "rb") as g:
                g.read()
        except (OSError, EOFError) as e:
            fail(f"after SIGKILL, {p} is under a final name but not whole: {e}")
    time.sleep(8)  # the hour changes while the service is down
    service = subprocess.Popen([args.quevlan, "run", config], cwd=work, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    wait_for(lambda: False, 10)
    service.send_signal(signal.SIGTERM)
    rc = service.wait(60)
    log.close()
    for s in sims:
        s.stop()
    if rc not in (0, 5):
        fail(f"quevlan run after the kill: exit {rc}")
    for name, _ in stations:
        files = archive_files(archive, name)
        hour = [f for f in files["hourly"] if "2300_01H" in os.path.basename(f)]
        if not hour:
            fail(f"{name}: the hour that ended while the service was down was not finished by the next run "
                 f"(files: {sorted(sum(files.values(), []))})")
        for f in hour:
            with gzip.open(f, "rb") as g:
                g.read()
        if files["temporary"]:
            fail(f"{name}: temporary files left: {files['temporary']}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quevlan", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--stations", type=int, default=20)
    # A 30 s epoch before midnight, and the day's files closed after it (a
    # minute's grace past the period's end for late records).
    p.add_argument("--before", type=float, default=40.0, help="seconds of data before midnight")
    p.add_argument("--after", type=float, default=70.0, help="seconds of data after midnight")
    p.add_argument("--stall", type=float, default=60.0, help="seconds one receiver stalls")
    p.add_argument("--case", choices=["network", "kill", "all"], default="all")
    args = p.parse_args()
    args.quevlan, args.sim, args.dir = map(os.path.abspath, (args.quevlan, args.sim, args.dir))
    os.makedirs(args.dir, exist_ok=True)
    if args.case in ("network", "all"):
        network_case(args)
    if args.case in ("kill", "all"):
        kill_case(args)
    if failures:
        print(f"{len(failures)} failures", flush=True)
        sys.exit(1)
    print("network: all checks hold")


if __name__ == "__main__":
    main()
