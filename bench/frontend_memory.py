#!/usr/bin/env python3
"""The whole application's memory once a person used its pages, as proportional set size per process.

Starts the application (a test build) with its four windows on a private X server and session
bus, with private folders, through bench_frontend_memory_signed_in: signed in against the fake
hosted backend, every route of the workspace visited once and a note open in the editor. Once the
process tree has settled it reads the PSS of the native process and of every WebKit process it
started. In the same run it measures the baseline the same way: four empty related web views with
the application's WebKit settings and window sizes (bench_frontend_memory_baseline). It reports
the application against that baseline as a ratio, and its median figure against the budget of
250 MB for the whole tree; beside it the medians per kind of process and of the anonymous part of
the PSS, the part other processes on the machine do not move, by which two builds compare.

  python3 bench/frontend_memory.py [--binary build/ci/src/zarn]
      [--driver build/ci/bench/frontend_memory/bench_frontend_memory_signed_in]
      [--baseline build/ci/bench/frontend_memory/bench_frontend_memory_baseline]
      [--settle 10] [--runs 3]

Nothing leaves the machine: the proxy variables point at a closed loopback port, and the web
views reach only the fake hosted backend on loopback.
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

kBudgetMb = 250.0
kWindows = 4


def pss_kb(pid):
    """(PSS, its anonymous part) in kB, or None for a process that is gone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                words = line.split()
                if words and words[0] in ("Pss:", "Pss_Anon:"):
                    fields[words[0]] = int(words[1])
    except OSError:
        return None
    if "Pss:" not in fields:
        return None
    return fields["Pss:"], fields.get("Pss_Anon:", 0)


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except OSError:
            pass
    return out


def tree(pid):
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo.extend(children(p))
    return pids


def start_desktop(base):
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display = ":" + xvfb.stdout.readline().strip()
    env = dict(os.environ)
    for d in ("config", "data", "state", "cache", "tmp", "home", "run"):
        os.makedirs(os.path.join(base, d), exist_ok=True)
    os.chmod(os.path.join(base, "run"), 0o700)
    env.update({
        "DISPLAY": display,
        "XDG_CONFIG_HOME": f"{base}/config", "XDG_DATA_HOME": f"{base}/data", "XDG_STATE_HOME": f"{base}/state",
        "XDG_CACHE_HOME": f"{base}/cache", "XDG_RUNTIME_DIR": f"{base}/run", "TMPDIR": f"{base}/tmp",
        "HOME": f"{base}/home", "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
        "http_proxy": "http://127.0.0.1:9", "https_proxy": "http://127.0.0.1:9", "no_proxy": "",
    })
    # What the bus activates (the accessibility bus) takes this desktop's folders and display.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    # Root has no web-process sandbox; rendering stays as a user's session has it.
    if os.geteuid() == 0:
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    return [xvfb, bus], env


def started_windows(base):
    path = os.path.join(base, "state", "ai.zarn.desktop", "zarn.log")
    try:
        with open(path, errors="replace") as f:
            return sum(1 for line in f if "[fe:bootstrap]" in line and "window started" in line)
    except OSError:
        return 0


def wait_ready(proc, deadline):
    """Waits for the "ready" line of either side; the rest of it, or None."""
    while time.time() < deadline and proc.poll() is None:
        readable, _, _ = select.select([proc.stdout], [], [], 0.2)
        if readable:
            words = proc.stdout.readline().split()
            if words and words[0] == "ready":
                return words[1:]
    return None


def measure(argv, settle, is_baseline=False):
    base = tempfile.mkdtemp(prefix="zarn-bench-memory-")
    helpers, env = start_desktop(base)
    # Both sides say "ready" on their standard output and end when their standard input closes.
    side = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL if is_baseline else None,
                            start_new_session=True, text=True)
    try:
        if is_baseline:
            if wait_ready(side, time.time() + 60) is None:
                raise RuntimeError(f"the baseline did not load its {kWindows} views")
            root = side.pid
        else:
            ready = wait_ready(side, time.time() + 300)
            if not ready:
                raise RuntimeError("the application was not signed in with its pages visited and a note open")
            root = int(ready[0])
            if started_windows(base) < kWindows:
                raise RuntimeError(f"the application did not start its {kWindows} windows "
                                   f"({started_windows(base)} started)")
        time.sleep(settle)
        rows = []
        for pid in tree(root):
            kb = pss_kb(pid)
            if kb is not None:
                rows.append((name_of(pid), pid, kb[0] / 1024.0, kb[1] / 1024.0))
        return rows
    finally:
        side.stdin.close()
        try:
            side.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(side.pid, signal.SIGKILL)
            side.wait()
        for h in helpers:
            h.terminate()
            h.wait()
        shutil.rmtree(base, ignore_errors=True)


def by_process(rows):
    """MB per kind of process: the native one and WebKit's web and network processes."""
    out = {}
    for name, _, mb, _ in rows:
        out[name] = out.get(name, 0.0) + mb
    return out


def median(values):
    return sorted(values)[len(values) // 2]


def print_rows(title, rows):
    """Prints a side's processes; its total PSS and the anonymous part of it."""
    total, anon = sum(r[2] for r in rows), sum(r[3] for r in rows)
    print(f"  {title}:")
    for name, pid, mb, anon_mb in sorted(rows, key=lambda r: -r[2]):
        print(f"    {name:<24} pid {pid:<8} {mb:8.1f} MB  ({anon_mb:6.1f} MB anonymous)")
    print(f"    {'total':<33} {total:8.1f} MB  ({anon:6.1f} MB anonymous)")
    return total, anon


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--binary", default=os.path.join(top, "build/ci/src/zarn"),
                   help="a test build: the driver signs in through its command channel")
    p.add_argument("--driver",
                   default=os.path.join(top, "build/ci/bench/frontend_memory/bench_frontend_memory_signed_in"))
    p.add_argument("--baseline",
                   default=os.path.join(top, "build/ci/bench/frontend_memory/bench_frontend_memory_baseline"))
    p.add_argument("--settle", type=float, default=10.0, help="seconds to wait once a side is ready")
    p.add_argument("--runs", type=int, default=3)
    args = p.parse_args()
    for program in (args.binary, args.driver, args.baseline):
        if not os.path.exists(program):
            sys.exit(f"{program} is missing: build it first")
    totals, anons, ratios, kinds = [], [], [], {}
    for run in range(args.runs):
        print(f"run {run + 1}:")
        baseline, _ = print_rows("baseline, four empty web views with the application's settings",
                                 measure([args.baseline], args.settle, True))
        rows = measure([args.driver, args.binary], args.settle)
        total, anon = print_rows("application, signed in, every route visited, a note open", rows)
        for name, mb in by_process(rows).items():
            kinds.setdefault(name, []).append(mb)
        totals.append(total)
        anons.append(anon)
        ratios.append(total / baseline)
        print(f"  application / baseline: {total / baseline:.2f}")
    # Where it goes, for the next cut: the process kinds' medians, which need not add up to the total's.
    print("median per process: " + ", ".join(f"{name} {median(mbs):.1f} MB"
                                            for name, mbs in sorted(kinds.items(), key=lambda k: -median(k[1]))))
    # The libraries' pages count shared with whatever else on the machine maps them (another WebKit
    # application, a test's browser), so the file-backed part moves with the machine; the
    # anonymous part is the tree's own, the figure to compare two builds by.
    print(f"anonymous PSS: median {median(anons):.1f} MB")
    total_median, ratio = median(totals), median(ratios)
    print(f"PSS signed in with every route visited and a note open: median {total_median:.1f} MB, "
          f"{ratio:.2f} of the baseline; budget {kBudgetMb:.0f} MB ({total_median / kBudgetMb:.2f} of it)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
