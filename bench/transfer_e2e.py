#!/usr/bin/env python3
"""End-to-end transfer benchmark: one zephlora sender and one receiver on loopback.

Sends a large random file (default 1 GiB) into the receiver's Shelf twice over: once with the
Shelf on a tmpfs, once on a disk folder, and puts beside each figure what bounds it:
  - tmpfs rate against the single-core AES-256-GCM rate of `openssl speed`,
  - disk rate against `dd bs=1M conv=fsync` of the same file into the same folder.
It also reports the receiver's peak resident memory above its idle level, for the large file
and for a small one (default 64 MiB), to show that it does not grow with the file, and splits
each send's wall time into phases from the sender's own messages, with both sides' CPU time.

The sender snapshots the file into its TMPDIR before sending; that folder is on the tmpfs by
default, so that on one machine the snapshot does not load the disk under test.

Everything runs in a private network namespace (loopback only) and mount namespace (for the
tmpfs); the script re-executes itself there. All processes it starts are stopped and all files
it makes are removed, except the source file when --source-cache names a folder to keep it in.
MB means 10^6 bytes throughout, as in `openssl speed`.
"""

import argparse
import glob
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20
INSIDE = "ZEPHLORA_BENCH_WORKDIR"

TARGET_TMPFS_VS_AES = 0.60
TARGET_DISK_VS_DD = 0.90
TARGET_RSS_GROWTH_MIB = 16.0


class Failure(Exception):
    pass


class Stop(BaseException):
    """Raised by SIGTERM/SIGINT so that cleanup runs."""


def on_signal(signum, _frame):
    raise Stop(f"stopped by signal {signum}")


def mb_per_s(byte_count, seconds):
    return byte_count / seconds / 1e6


# ---------------------------------------------------------------------------------------------
# Outside: enter the namespaces, bound the whole run in time, clean up whatever is left.


def descendants(pid):
    """PIDs of every process below `pid`."""
    found = []
    pending = [pid]
    while pending:
        parent = pending.pop()
        for task in glob.glob(f"/proc/{parent}/task/*/children"):
            try:
                with open(task) as f:
                    kids = [int(k) for k in f.read().split()]
            except OSError:
                continue
            found.extend(kids)
            pending.extend(kids)
    return found


def run_outside(args):
    disk_parent = os.path.abspath(args.disk_dir)
    workdir = tempfile.mkdtemp(prefix="zephlora-bench-", dir=disk_parent)
    unshare = ["unshare", "--net", "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        unshare.insert(1, "--map-root-user")
    command = unshare + [
        "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
        sys.executable, os.path.abspath(__file__), *sys.argv[1:],
    ]
    env = dict(os.environ, **{INSIDE: workdir})
    inner = subprocess.Popen(command, env=env)
    signal.signal(signal.SIGTERM, on_signal)
    status = 1
    try:
        status = inner.wait(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        print(f"benchmark: no result after {args.timeout} s, stopping it", file=sys.stderr)
    except (Stop, KeyboardInterrupt):
        print("benchmark: interrupted, stopping it", file=sys.stderr)
    finally:
        if inner.poll() is None:
            # The inner script stops its own children when asked; give it a moment.
            inner.send_signal(signal.SIGTERM)
            try:
                inner.wait(timeout=30)
            except subprocess.TimeoutExpired:
                for pid in [*descendants(inner.pid), inner.pid]:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                inner.wait()
        shutil.rmtree(workdir, ignore_errors=True)
    return status


# ---------------------------------------------------------------------------------------------
# Inside the namespaces.


class Receiver:
    """One `zephlora receive` process with its output read on a thread."""

    def __init__(self, zephlora, env):
        self.proc = subprocess.Popen(
            [zephlora, "receive"], env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.log = []
        self.port = None
        threading.Thread(target=self._read, daemon=True).start()

    def wait_ready(self, timeout):
        line = self.expect(r"^Ready on port (\d+)$", timeout)
        self.port = int(re.match(r"^Ready on port (\d+)$", line).group(1))

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def expect(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"receiver: no line matching {pattern!r} within {timeout} s; "
                              f"output so far: {self.log}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise Failure(f"receiver ended (status {self.proc.wait()}); output: {self.log}")
            self.log.append(line)
            if re.search(pattern, line):
                return line

    def status_kib(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise Failure(f"no {field} in /proc/{self.proc.pid}/status")

    def reset_peak(self):
        """Sets VmHWM to the current VmRSS, so that the start-up peak does not count."""
        try:
            with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
                f.write("5")
            return True
        except OSError:
            return False

    def stop(self, timeout=20):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def run(command, env=None, timeout=60, what=None):
    result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=timeout)
    if result.returncode != 0:
        raise Failure(f"{what or command[0]} failed ({result.returncode}): "
                      f"{result.stdout.strip()} {result.stderr.strip()}")
    return result.stdout


class Timed:
    """How one child process ran: wall time, CPU time, peak RSS, output lines with their times."""

    def __init__(self, seconds, cpu, max_rss_kib, lines):
        self.seconds = seconds
        self.cpu = cpu
        self.max_rss_kib = max_rss_kib
        self.lines = lines  # (seconds since start, text)

    @property
    def text(self):
        return "\n".join(line for _, line in self.lines)

    def first(self, prefix):
        """When the first line starting with `prefix` arrived, or None."""
        return next((t for t, line in self.lines if line.startswith(prefix)), None)


def timed(command, env=None, timeout=600):
    """Runs `command` to its end; wall time counts from just before start to its exit."""
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []

    def read():
        for raw in proc.stdout:
            lines.append((time.monotonic() - start, raw.decode(errors="replace").rstrip("\n")))

    # Read on a thread so that a full pipe cannot stall the child; wait4 gives its rusage.
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    deadline = start + timeout
    try:
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid != 0:
                break
            if time.monotonic() > deadline:
                raise Failure(f"{command[0]} took longer than {timeout} s")
            time.sleep(0.001)
    except BaseException:
        proc.kill()
        os.wait4(proc.pid, 0)
        raise
    seconds = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    reader.join(timeout=10)
    result = Timed(seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, lines)
    if proc.returncode != 0:
        raise Failure(f"{' '.join(command)} failed ({proc.returncode}): {result.text.strip()}")
    return result


def cpu_seconds(pid):
    """User + system time of all threads of a running process, dead threads included."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def filesystem_of(path):
    out = run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,TARGET", "-T", path], what="findmnt")
    return " ".join(out.split())


def make_source(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return False
    partial = path + ".partial"
    with open("/dev/urandom", "rb") as rnd, open(partial, "wb") as out:
        left = size
        while left:
            block = rnd.read(min(left, 4 * MIB))
            out.write(block)
            left -= len(block)
        out.flush()
        os.fsync(out.fileno())
    os.rename(partial, path)
    return True


def warm(path):
    """Reads a file once so that every measurement reads it from the page cache."""
    with open(path, "rb", buffering=0) as f:
        while f.read(8 * MIB):
            pass


def openssl_rate(seconds, repeats):
    """Single-core AES-256-GCM rate in bytes/s (median of `repeats`), per direction offered."""
    shown = subprocess.run(["openssl", "speed", "-help"], capture_output=True, text=True)
    help_text = shown.stdout + shown.stderr
    # -bytes measures the frame size itself; without it, 16384 is the largest standard column.
    size = 262144 if re.search(r"^\s*-bytes\b", help_text, re.M) else 16384
    directions = ["encrypt"]
    if re.search(r"^\s*-decrypt\b", help_text, re.M):
        directions.append("decrypt")
    samples = {direction: [] for direction in directions}
    for _ in range(repeats):
        for direction in directions:
            command = ["openssl", "speed", "-mr", "-seconds", str(seconds)]
            if direction == "decrypt":
                command.append("-decrypt")
            if size == 262144:
                command += ["-bytes", str(size)]
            command += ["-evp", "aes-256-gcm"]
            out = run(command, timeout=seconds * 10 + 60, what="openssl speed")
            # "+H:<size>:...", then "+F:<n>:AES-256-GCM:<bytes/s>:..." with one value per size.
            sizes = values = None
            for line in out.splitlines():
                if line.startswith("+H:"):
                    sizes = [int(v) for v in line.split(":")[1:]]
                elif line.startswith("+F:"):
                    values = [float(v) for v in line.split(":")[3:]]
            if not sizes or not values or size not in sizes:
                raise Failure(f"cannot read openssl speed output: {out}")
            samples[direction].append(values[sizes.index(size)])
    return size, {d: statistics.median(v) for d, v in samples.items()}, samples


def sync_fs(path):
    run(["sync", "-f", path], what="sync")


def shelf_items(data_home):
    shelf = os.path.join(data_home, "ZEPHLYN", "Shelf")
    return [p for p in glob.glob(os.path.join(shelf, "*")) if os.path.isdir(p)]


def received_file(data_home, name):
    found = glob.glob(os.path.join(data_home, "ZEPHLYN", "Shelf", "*", "payload", name))
    if len(found) != 1:
        raise Failure(f"expected one received {name} on the Shelf, found {found}")
    return found[0]


def clear_shelf(data_home):
    for item in shelf_items(data_home):
        shutil.rmtree(item)


def xdg(home):
    env = dict(os.environ)
    env.pop(INSIDE, None)
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "runtime")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    return env


def median_or_none(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, style=".3f"):
    return "n/a" if value is None else format(value, style)


class Bench:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.zephlora = os.path.abspath(args.zephlora)
        self.sender_env = xdg(os.path.join(workdir, "sender"))
        self.receivers = []
        self.tmpfs = None
        self.tmpfs_fallback = None

    def mount_tmpfs(self, size):
        mountpoint = os.path.join(self.workdir, "tmpfs")
        os.mkdir(mountpoint, 0o700)
        result = subprocess.run(
            ["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "zephlora-bench",
             mountpoint], capture_output=True, text=True)
        if result.returncode == 0:
            self.tmpfs = mountpoint
            return mountpoint, "private tmpfs in the benchmark's mount namespace"
        os.rmdir(mountpoint)
        fallback = tempfile.mkdtemp(prefix="zephlora-bench-", dir="/dev/shm")
        self.tmpfs_fallback = fallback
        return fallback, f"/dev/shm (mounting a tmpfs failed: {result.stderr.strip()})"

    def cleanup(self):
        for receiver in self.receivers:
            receiver.stop()
        if self.tmpfs:
            subprocess.run(["umount", self.tmpfs], capture_output=True)
        if self.tmpfs_fallback:
            shutil.rmtree(self.tmpfs_fallback, ignore_errors=True)

    def pair(self, label, receiver_env):
        code = run([self.zephlora, "code"], env=receiver_env, what="zephlora code").split()
        if not code:
            raise Failure("zephlora code printed nothing")
        run([self.zephlora, "pair", "mac", f"Bench-{label}", code[-1]], env=self.sender_env,
            what="zephlora pair")

    def send_once(self, label, receiver, data_home, source):
        size = os.path.getsize(source)
        sync_fs(data_home)
        receiver_cpu = cpu_seconds(receiver.proc.pid)
        sent = timed([self.zephlora, "send", source, "--address", f"127.0.0.1:{receiver.port}"],
                     env=self.sender_env, timeout=self.args.step_timeout)
        if not re.search(rf"^Received .* on Bench-{label}\.$", sent.text, re.M):
            raise Failure(f"send printed no receipt: {sent.text.strip()}")
        receiver.expect(r"^On Shelf: ", self.args.step_timeout)
        receiver_cpu = cpu_seconds(receiver.proc.pid) - receiver_cpu
        arrived = received_file(data_home, os.path.basename(source))
        if os.path.getsize(arrived) != size or run(["cmp", source, arrived], what="cmp") != "":
            raise Failure(f"{arrived} differs from {source}")
        clear_shelf(data_home)

        # The sender's own messages mark its phases: "Sending to" once the snapshot is made,
        # "Saving on" once the last chunk is handed to the socket, "Received" with the receipt.
        sending, saving, received = (sent.first(p) for p in ("Sending to ", "Saving on ",
                                                             "Received "))

        def span(a, b):
            return None if a is None or b is None else b - a

        run_result = {
            "seconds": sent.seconds, "rate": mb_per_s(size, sent.seconds),
            "prepare": sending, "stream": span(sending, saving), "save": span(saving, received),
            "exit": span(received, sent.seconds), "data": span(sending, received),
            "sender_cpu": sent.cpu, "receiver_cpu": receiver_cpu,
            "sender_rss": sent.max_rss_kib,
        }
        print(f"  {label:5} {size // MIB:5} MiB: {sent.seconds:6.3f} s {run_result['rate']:7.1f} "
              f"MB/s | prepare {fmt(sending)} stream {fmt(run_result['stream'])} save "
              f"{fmt(run_result['save'])} exit {fmt(run_result['exit'])} s | CPU sender "
              f"{sent.cpu:.2f} s, receiver {receiver_cpu:.2f} s", flush=True)
        return run_result

    def send_runs(self, label, receiver_env, source, runs, before_each=None):
        """One receiver for `runs` sends of `source`; medians and the receiver's memory."""
        receiver = Receiver(self.zephlora, receiver_env)
        self.receivers.append(receiver)
        receiver.wait_ready(self.args.step_timeout)
        idle_rss = receiver.status_kib("VmRSS")
        reset = receiver.reset_peak()
        data_home = receiver_env["XDG_DATA_HOME"]
        results = []
        for i in range(runs):
            if before_each:
                before_each(i)
            results.append(self.send_once(label, receiver, data_home, source))
        peak = receiver.status_kib("VmHWM")
        status = receiver.stop()
        self.receivers.remove(receiver)
        if status != 0:
            raise Failure(f"receiver ended with status {status} on SIGINT: {receiver.log}")
        summary = {key: median_or_none([r[key] for r in results]) for key in results[0]}
        summary["sender_rss"] = max(r["sender_rss"] for r in results)
        summary.update(size=os.path.getsize(source), idle_rss=idle_rss, peak=peak,
                       growth=peak - idle_rss, reset=reset)
        return summary

    def dd(self, source, folder):
        target = os.path.join(folder, "dd.out")
        sync_fs(folder)
        copied = timed(["dd", f"if={source}", f"of={target}", "bs=1M", "conv=fsync",
                        "status=none"], timeout=self.args.step_timeout)
        os.remove(target)
        rate = mb_per_s(os.path.getsize(source), copied.seconds)
        print(f"  dd    {os.path.getsize(source) // MIB:5} MiB: {copied.seconds:6.3f} s "
              f"{rate:7.1f} MB/s", flush=True)
        return rate

    def main(self):
        args = self.args
        big, small = args.size_mib * MIB, args.small_mib * MIB
        source_dir = args.source_cache or os.path.join(self.workdir, "source")
        os.makedirs(source_dir, exist_ok=True)
        big_source = os.path.join(source_dir, f"zephlora-bench-{args.size_mib}MiB.bin")
        small_source = os.path.join(source_dir, f"zephlora-bench-{args.small_mib}MiB.bin")
        for path, size in ((big_source, big), (small_source, small)):
            made = make_source(path, size)
            print(f"source: {path} ({'made' if made else 'reused'})", flush=True)
            warm(path)
        sync_fs(source_dir)

        # Room for one received item and one sender snapshot of the large file at a time.
        tmpfs_dir, tmpfs_note = self.mount_tmpfs(2 * big + 2 * small + 256 * MIB)
        disk_dir = os.path.join(self.workdir, "disk")
        os.mkdir(disk_dir, 0o700)
        receiver_envs = {"tmpfs": xdg(os.path.join(tmpfs_dir, "receiver")),
                         "disk": xdg(os.path.join(self.workdir, "receiver"))}
        receiver_envs["disk"]["XDG_DATA_HOME"] = disk_dir
        # The sender snapshots the file into its temporary folder before sending. On one
        # machine that copy would land on the disk under test; a real sender is elsewhere.
        sender_tmp = args.sender_tmpdir or os.path.join(tmpfs_dir, "sender-tmp")
        os.makedirs(sender_tmp, mode=0o700, exist_ok=True)
        self.sender_env["TMPDIR"] = sender_tmp

        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        print(f"CPU: {os.cpu_count()} cores, load average {load}")
        print(f"receiver Shelf on tmpfs: {tmpfs_note}: {filesystem_of(tmpfs_dir)}")
        print(f"receiver Shelf on disk:  {disk_dir}: {filesystem_of(disk_dir)}")
        print(f"sender TMPDIR (snapshot): {sender_tmp}: {filesystem_of(sender_tmp)}")
        print(f"runs per figure: {args.runs} (medians reported)", flush=True)

        block, aes, samples = openssl_rate(args.openssl_seconds, args.openssl_repeats)
        aes_enc, aes_dec = aes["encrypt"] / 1e6, aes.get("decrypt", 0) / 1e6
        for direction, values in samples.items():
            print(f"openssl speed -evp aes-256-gcm, {block}-byte blocks, one core, {direction}: "
                  + ", ".join(f"{v / 1e6:.1f}" for v in values) + " MB/s", flush=True)

        results = {}
        dd_rates = []
        for label in ("tmpfs", "disk"):
            env = receiver_envs[label]
            self.pair(label, env)
            before = None
            if label == "disk":
                before = lambda _i: dd_rates.append(self.dd(big_source, disk_dir))
            results[(label, big)] = self.send_runs(label, env, big_source, args.runs, before)
            results[(label, small)] = self.send_runs(label, env, small_source, args.runs)

        with open("/proc/loadavg") as f:
            load = " ".join(f.read().split()[:3])
        return self.report(results, aes_enc, aes_dec, statistics.median(dd_rates), load)

    def report(self, results, aes_enc, aes_dec, dd_rate, load):
        args = self.args
        big, small = args.size_mib * MIB, args.small_mib * MIB
        tmpfs, disk = results[("tmpfs", big)], results[("disk", big)]
        tmpfs_ratio = tmpfs["rate"] / aes_enc
        disk_ratio = disk["rate"] / dd_rate

        def verdict(ok):
            return "met" if ok else "MISSED"

        print()
        print(f"== zephlora send of {args.size_mib} MiB, wall time from start to exit, median of "
              f"{args.runs} (MB = 10^6 bytes; load average at the end {load})")
        print(f"tmpfs:               {tmpfs['rate']:7.1f} MB/s")
        print(f"disk:                {disk['rate']:7.1f} MB/s")
        print(f"AES-256-GCM:         {aes_enc:7.1f} MB/s (openssl speed, encrypt"
              + (f"; decrypt {aes_dec:.1f} MB/s)" if aes_dec else ")"))
        print(f"dd bs=1M conv=fsync: {dd_rate:7.1f} MB/s")
        print(f"tmpfs / AES-GCM:     {tmpfs_ratio * 100:5.1f} %  (target >= "
              f"{TARGET_TMPFS_VS_AES * 100:.0f} %: {verdict(tmpfs_ratio >= TARGET_TMPFS_VS_AES)})")
        print(f"disk / dd:           {disk_ratio * 100:5.1f} %  (target >= "
              f"{TARGET_DISK_VS_DD * 100:.0f} %: {verdict(disk_ratio >= TARGET_DISK_VS_DD)})")
        # Not the headline: the part of the run the transfer itself controls, without process
        # start-up, the sender's snapshot copy (prepare) and its removal (exit).
        bounds = (("tmpfs", tmpfs, aes_enc, "AES-GCM"), ("disk", disk, dd_rate, "dd"))
        for label, r, bound, name in bounds:
            if r["data"]:
                print(f"{label:5} stream+save only (excludes start-up, snapshot copy and "
                      f"removal): {mb_per_s(big, r['data']) / bound * 100:5.1f} % of {name}")
        print(f"{args.small_mib} MiB file:         tmpfs "
              f"{results[('tmpfs', small)]['rate']:.1f} MB/s, disk "
              f"{results[('disk', small)]['rate']:.1f} MB/s")
        print("== where the time goes (medians, seconds; prepare = start-up + snapshot copy, "
              "stream = chunks to the socket, save = receiver drains, fsyncs, places, answers, "
              "exit = snapshot removal)")
        for label, r in (("tmpfs", tmpfs), ("disk", disk)):
            data_rate = None if not r["data"] else mb_per_s(big, r["data"])
            print(f"{label:5}: wall {r['seconds']:.3f} = prepare {fmt(r['prepare'])} + stream "
                  f"{fmt(r['stream'])} + save {fmt(r['save'])} + exit {fmt(r['exit'])}; "
                  f"stream+save alone {fmt(data_rate, '.1f')} MB/s; CPU sender "
                  f"{r['sender_cpu']:.2f} s, receiver {r['receiver_cpu']:.2f} s")
        print("== receiver resident memory: peak (VmHWM) during the sends minus idle (VmRSS "
              "right after 'Ready on port')")
        growths = {}
        for (label, size), r in results.items():
            growth = r["growth"] / 1024
            growths.setdefault(size, []).append(growth)
            note = "" if r["reset"] else " (start-up peak included: clear_refs refused)"
            print(f"{label:5} {size // MIB:5} MiB: idle {r['idle_rss'] / 1024:5.1f} MiB, peak "
                  f"{r['peak'] / 1024:5.1f} MiB, growth {growth:4.1f} MiB{note} "
                  f"(sender peak RSS {r['sender_rss'] / 1024:.1f} MiB)")
        largest = max(max(g) for g in growths.values())
        rss_ok = largest < TARGET_RSS_GROWTH_MIB
        print(f"largest growth {largest:.1f} MiB (target < {TARGET_RSS_GROWTH_MIB:.0f} MiB: "
              f"{verdict(rss_ok)}); {args.size_mib} MiB minus {args.small_mib} MiB: "
              f"{max(growths[big]) - max(growths[small]):+.1f} MiB")
        missed = not (tmpfs_ratio >= TARGET_TMPFS_VS_AES and disk_ratio >= TARGET_DISK_VS_DD
                      and rss_ok)
        return 2 if (missed and args.strict) else 0


def run_inside(args, workdir):
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    bench = Bench(args, workdir)
    try:
        return bench.main()
    except Failure as e:
        print(f"benchmark failed: {e}", file=sys.stderr)
        return 1
    except Stop as e:
        print(f"benchmark {e}; cleaning up", file=sys.stderr)
        return 1
    finally:
        bench.cleanup()
        shutil.rmtree(workdir, ignore_errors=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zephlora", required=True, help="the zephlora program to measure")
    p.add_argument("--size-mib", type=int, default=1024, help="large file size (MiB)")
    p.add_argument("--small-mib", type=int, default=64, help="small file size (MiB)")
    p.add_argument("--runs", type=int, default=3, help="sends per figure; the median counts")
    p.add_argument("--disk-dir", default="/var/tmp",
                   help="disk folder for the receiver's Shelf and for dd (default /var/tmp)")
    p.add_argument("--sender-tmpdir",
                   help="the sender's TMPDIR, where it snapshots the file (default: the tmpfs)")
    p.add_argument("--source-cache",
                   help="folder to keep the random source files in and reuse them from")
    p.add_argument("--openssl-seconds", type=int, default=2, help="length of one openssl run")
    p.add_argument("--openssl-repeats", type=int, default=3, help="openssl runs per direction")
    p.add_argument("--step-timeout", type=int, default=300, help="limit for each step (s)")
    p.add_argument("--timeout", type=int, default=1800, help="limit for the whole run (s)")
    p.add_argument("--strict", action="store_true", help="exit 2 when a target is missed")
    return p.parse_args()


if __name__ == "__main__":
    arguments = parse_args()
    for option in ("source_cache", "sender_tmpdir"):
        if getattr(arguments, option):
            setattr(arguments, option, os.path.abspath(getattr(arguments, option)))
    inside = os.environ.get(INSIDE)
    sys.exit(run_inside(arguments, inside) if inside else run_outside(arguments))
