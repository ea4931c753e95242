#!/usr/bin/env python3
"""Speed where users feel it: each figure beside its yardstick, measured in the same run.

  link    a ready item (from the start of the transfer to the receipt) over loopback shaped to
          1 Gbit/s and 10 Gbit/s (tbf, MTU 1500) against iperf3's goodput on the same link
  cipher  a ready item over plain loopback into a Shelf on tmpfs against one core's
          AES-256-GCM rate (openssl speed) and against iperf3's goodput on the same loopback,
          the link's own ceiling; CPU seconds per GiB on each side beside scp's;
          the receiver's resident memory above idle
  snapshot  the copy made when an item is prepared, against `cp` of the same file on the same
          file system (ext4 here, and loop-mounted btrfs and XFS images when they can be made)
  save    `shelf save` of a large item into a folder on the Shelf's file system
  small   10,000 files of 100 B to 20 KB from a tmpfs into a Shelf on disk, against
          `tar -c | tar -x` and `tar -c | ssh tar -x` between the same folders (each followed by
          a sync of the target, since the receipt promises the bytes are on disk)

Every figure is the median of --runs (3). Run it pinned too: --cpus 0,1 (taskset).
Everything runs in a private network namespace (loopback only) and mount namespace; sshd is a
throwaway one on 127.0.0.1 with keys made for the run, started and stopped by its PID.
MB means 10^6 bytes.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_e2e as e2e  # noqa: E402
from transfer_e2e import median_or_none as median  # noqa: E402

MIB = 1 << 20
GIB = 1 << 30
# zephlora writes one 256 KiB chunk (and 32 bytes of framing) per call; iperf3 writes as much, so
# that the yardstick pays the same per-call cost (its default of 128 KiB moves a third less).
WRITE_SIZE = 262144
INSIDE = "ZEPHLORA_SPEED_WORKDIR"


def sh(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs).stdout


class CpuWait:
    """How long the threads of a running process ran, and how long they waited for a CPU while
    runnable (schedstat), from now until stop(). Sampled every few milliseconds, so that threads
    which end before stop() still count up to their last sample."""

    def __init__(self, pid, interval=0.005):
        self.pid = pid
        self.start, self.last = {}, {}
        self.start.update(self._sample())
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(interval,), daemon=True)
        self.thread.start()

    def _sample(self):
        found = {}
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except OSError:
            return found
        for tid in tids:
            try:
                with open(f"/proc/{self.pid}/task/{tid}/schedstat") as f:
                    ran, waited = (int(x) for x in f.read().split()[:2])
            except (OSError, ValueError):
                continue  # the thread ended in between
            found[tid] = (ran, waited)
        return found

    def _run(self, interval):
        while not self.done.wait(interval):
            self.last.update(self._sample())

    def stop(self):
        """Seconds run and seconds waited for a CPU by all the threads since the start."""
        self.done.set()
        self.thread.join()
        self.last.update(self._sample())
        ran = waited = 0
        for tid, (r, w) in self.last.items():
            r0, w0 = self.start.get(tid, (0, 0))  # a thread started since begins at zero
            ran, waited = ran + r - r0, waited + w - w0
        return ran / 1e9, waited / 1e9


def cpu_pressure():
    """Microseconds in which some task on the machine waited for a CPU (PSI), or None."""
    try:
        with open("/proc/pressure/cpu") as f:
            return int(re.search(r"^some .*total=(\d+)", f.read(), re.M).group(1))
    except (OSError, AttributeError):
        return None


def pressure_share(before, seconds):
    after = cpu_pressure()
    if before is None or after is None or seconds <= 0:
        return "n/a"
    return f"{(after - before) / 1e6 / seconds * 100:.0f} %"


class Suite:
    def __init__(self, args, workdir):
        self.args = args
        self.workdir = workdir
        self.zephlora = os.path.abspath(args.zephlora)
        self.procs = []
        self.mounts = []
        self.results = {}
        self.tmpfs = os.path.join(workdir, "tmpfs")
        self.disk = os.path.join(workdir, "disk")

    # ---- plumbing -------------------------------------------------------------------------

    def mount(self, *options, target):
        os.makedirs(target, exist_ok=True)
        subprocess.run(["mount", *options, target], check=True, capture_output=True)
        self.mounts.append(target)

    def cleanup(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        for receiver in getattr(self, "receivers", []):
            receiver.stop()
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-l", target], capture_output=True)

    def home(self, name, data_parent):
        env = e2e.xdg(os.path.join(self.disk, name))
        env["XDG_DATA_HOME"] = os.path.join(data_parent, name + "-data")
        env["HOME"] = os.path.join(self.disk, name)
        os.makedirs(env["HOME"], exist_ok=True)
        return env

    def start_receiver(self, env):
        receiver = e2e.Receiver(self.zephlora, env)
        self.receivers = getattr(self, "receivers", []) + [receiver]
        receiver.wait_ready(60)
        return receiver

    def pair(self, receiver_env, sender_env, label):
        code = sh([self.zephlora, "code"], env=receiver_env).split()[-1]
        sh([self.zephlora, "pair", "mac", label, code], env=sender_env)

    def send(self, sender_env, receiver, source, label):
        """One send; returns wall time, the ready item's transfer time and both sides' CPU."""
        receiver_cpu = e2e.cpu_seconds(receiver.proc.pid)
        waits = CpuWait(receiver.proc.pid)
        sent = e2e.timed([self.zephlora, "send", source, "--address",
                          f"127.0.0.1:{receiver.port}"], env=sender_env, timeout=900)
        if not re.search(rf"^Received .* on {label}\.$", sent.text, re.M):
            raise e2e.Failure(f"send printed no receipt: {sent.text.strip()}")
        receiver.expect(r"^On Shelf: ", 120)
        receiver_cpu = e2e.cpu_seconds(receiver.proc.pid) - receiver_cpu
        ran, waited = waits.stop()
        start, end = sent.first("Sending to "), sent.first("Received ")
        return {"wall": sent.seconds, "prepare": start, "ready": end - start,
                "sender_cpu": sent.cpu, "receiver_cpu": receiver_cpu,
                "receiver_ran": ran, "receiver_waited": waited}

    @staticmethod
    def waits(runs):
        """The receiver's threads: time run and time spent runnable without a CPU (a loaded
        machine shows here, not in the CPU seconds), medians over the runs."""
        return (f"receiver threads ran {median([r['receiver_ran'] for r in runs]):.2f} s and "
                f"waited for a CPU {median([r['receiver_waited'] for r in runs]):.2f} s")

    # ---- link -----------------------------------------------------------------------------

    def iperf3(self, seconds=5):
        server = subprocess.Popen(["iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", "5301"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(server)
        time.sleep(0.3)  # iperf3 -s has no readiness signal; the client retries below if early
        for _ in range(20):
            result = subprocess.run(["iperf3", "-c", "127.0.0.1", "-p", "5301", "-t",
                                     str(seconds), "-l", str(WRITE_SIZE), "-J"],
                                    capture_output=True, text=True)
            if result.returncode == 0:
                break
            time.sleep(0.2)
        server.wait(timeout=30)
        data = json.loads(result.stdout)
        return data["end"]["sum_received"]["bytes"] / data["end"]["sum_received"]["seconds"]

    def link(self, receiver, sender_env, label, source):
        size = os.path.getsize(source)
        subprocess.run(["ip", "link", "set", "lo", "mtu", "1500"], check=True)
        out = {}
        for rate in self.args.link_rates.split(","):
            subprocess.run(["tc", "qdisc", "replace", "dev", "lo", "root", "tbf", "rate", rate,
                            "burst", "256kb" if rate == "1gbit" else "2mb", "latency", "20ms"],
                           check=True)
            iperf, ours, runs = [], [], []
            pressure, began = cpu_pressure(), time.monotonic()
            for _ in range(self.args.runs):
                iperf.append(self.iperf3())
                r = self.send(sender_env, receiver, source, label)
                runs.append(r)
                ours.append(size / r["ready"])
                e2e.clear_shelf(receiver_env_data(receiver))
            out[rate] = (median(ours), median(iperf))
            print(f"  link {rate}: zephlora {median(ours) / 1e6:.1f} MB/s, iperf3 "
                  f"{median(iperf) / 1e6:.1f} MB/s = {median(ours) / median(iperf) * 100:.1f} %; "
                  f"{self.waits(runs)}; some task waited for a CPU "
                  f"{pressure_share(pressure, time.monotonic() - began)} of the time",
                  flush=True)
        subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], check=True)
        subprocess.run(["ip", "link", "set", "lo", "mtu", "65536"], check=True)
        return out

    # ---- sshd and scp ---------------------------------------------------------------------

    def start_sshd(self):
        folder = os.path.join(self.workdir, "ssh")
        os.makedirs(folder, mode=0o700)
        sh(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{folder}/host"])
        sh(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{folder}/user"])
        shutil.copy(f"{folder}/user.pub", f"{folder}/authorized_keys")
        config = f"{folder}/sshd_config"
        with open(config, "w") as f:
            f.write(f"Port 2222\nListenAddress 127.0.0.1\nHostKey {folder}/host\n"
                    f"AuthorizedKeysFile {folder}/authorized_keys\nPidFile {folder}/sshd.pid\n"
                    "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
                    "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                    "Subsystem sftp /usr/lib/openssh/sftp-server\n")
        if not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755)  # sshd's privilege separation folder
        self.sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.procs.append(self.sshd)
        self.ssh = ["ssh", "-p", "2222", "-i", f"{folder}/user", "-o", "BatchMode=yes",
                    "-o", "StrictHostKeyChecking=no", "-o", f"UserKnownHostsFile={folder}/known",
                    "-o", "LogLevel=ERROR", "root@127.0.0.1"]
        for _ in range(50):
            if subprocess.run(self.ssh + ["true"], capture_output=True).returncode == 0:
                return True
            time.sleep(0.1)
        print("sshd did not answer; scp and tar|ssh figures are left out", flush=True)
        return False

    def sshd_cpu(self):
        with open(f"/proc/{self.sshd.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")

    def scp(self, source, target_dir):
        before = self.sshd_cpu()
        ran = e2e.timed(["scp", "-q", "-P", "2222"] + self.ssh[3:-1] +
                        [source, f"root@127.0.0.1:{target_dir}/"], timeout=900)
        subprocess.run(["sync", "-f", target_dir], check=True)
        time.sleep(0.2)  # the session's sshd child is reaped into the master's times
        return ran.seconds, ran.cpu, self.sshd_cpu() - before

    # ---- snapshot and save ----------------------------------------------------------------

    def snapshot(self, folder, label, receiver, sender_env, tag):
        """zephlora's snapshot of a 1 GiB file in `folder` against cp on the same file system."""
        source = os.path.join(folder, "snapshot-source.bin")
        e2e.make_source(source, GIB)
        tiny = os.path.join(folder, "tiny.bin")
        with open(tiny, "wb") as f:
            f.write(b"x")
        cps, ours, bases = [], [], []
        for _ in range(self.args.runs):
            target = os.path.join(folder, "cp.out")
            e2e.warm(source)
            start = time.monotonic()
            subprocess.run(["cp", source, target], check=True)
            cps.append(time.monotonic() - start)
            os.remove(target)
            e2e.warm(source)
            ours.append(self.send(sender_env, receiver, source, label)["prepare"])
            bases.append(self.send(sender_env, receiver, tiny, label)["prepare"])
            e2e.clear_shelf(receiver_env_data(receiver))
        snap = max(median(ours) - median(bases), 0.0)
        print(f"  snapshot 1 GiB on {tag}: zephlora {snap * 1000:.0f} ms (prepare "
              f"{median(ours):.3f} s less {median(bases):.3f} s for a 1-byte file), cp "
              f"{median(cps) * 1000:.0f} ms = {snap / median(cps):.2f}x", flush=True)
        os.remove(source)
        return snap, median(cps)

    def save(self, receiver_env, receiver, sender_env, label, source):
        """`shelf save` of an item as large as `source`, against that of a 1-byte item."""
        import glob
        shelf_saves, tiny_saves = [], []
        name = os.path.basename(source)
        stand_in = os.path.join(self.disk, "stand-in", name)
        os.makedirs(os.path.dirname(stand_in), exist_ok=True)
        tiny = os.path.join(self.disk, "tiny.txt")
        for path in (stand_in, tiny):
            with open(path, "wb") as f:
                f.write(b"x")
        for _ in range(self.args.runs):
            # The large item arrives as a stand-in whose content is then swapped for the large
            # file: what is measured is the save, not a 2 GiB transfer.
            self.send(sender_env, receiver, stand_in, label)
            payload, = glob.glob(os.path.join(receiver.data_home, "ZEPHLYN", "Shelf", "*",
                                              "payload", name))
            os.remove(payload)
            subprocess.run(["cp", source, payload], check=True)
            self.send(sender_env, receiver, tiny, label)
            subprocess.run(["sync", "-f", payload], check=True)
            items = sh([self.zephlora, "shelf", "list"], env=receiver_env).splitlines()
            ids = {line.split("\t")[1]: line.split("\t")[0] for line in items}
            for item, bucket in ((name, shelf_saves), ("tiny.txt", tiny_saves)):
                bucket.append(e2e.timed([self.zephlora, "shelf", "save", ids[item]],
                                        env=receiver_env).seconds)
            shutil.rmtree(os.path.join(self.disk, "saved"))
            os.makedirs(os.path.join(self.disk, "saved"))
        size_gib = os.path.getsize(source) / GIB
        net = max(median(shelf_saves) - median(tiny_saves), 0)
        print(f"  save {size_gib:.0f} GiB, same file system: shelf save {median(shelf_saves):.3f} s"
              f", of a 1-byte item {median(tiny_saves):.3f} s: the save itself "
              f"{net * 1000:.0f} ms", flush=True)
        return net

    # ---- small files ----------------------------------------------------------------------

    def small_files(self, receiver, sender_env, label, have_ssh):
        import random
        source = os.path.join(self.tmpfs, "small")
        rng = random.Random(14)
        total = 0
        for i in range(10000):
            folder = os.path.join(source, f"d{i // 500:02d}")
            os.makedirs(folder, exist_ok=True)
            size = rng.randint(100, 20000)
            total += size
            with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
                f.write(os.urandom(size))
        target = os.path.join(self.disk, "tar-target")

        def tar(remote):
            shutil.rmtree(target, ignore_errors=True)
            os.makedirs(target)
            subprocess.run(["sync", "-f", target], check=True)
            extract = (self.ssh + [f"tar -C {target} -xf - && sync -f {target}"] if remote
                       else ["sh", "-c", f'tar -C "{target}" -xf - && sync -f "{target}"'])
            start = time.monotonic()
            producer = subprocess.Popen(["tar", "-C", source, "-cf", "-", "."],
                                        stdout=subprocess.PIPE)
            subprocess.run(extract, stdin=producer.stdout, check=True)
            producer.stdout.close()
            producer.wait()
            return time.monotonic() - start

        tars, sshs, ready, wall = [], [], [], []
        for _ in range(self.args.runs):
            tars.append(tar(False))
            if have_ssh:
                sshs.append(tar(True))
            subprocess.run(["sync", "-f", self.disk], check=True)
            r = self.send(sender_env, receiver, source, label)
            ready.append(r["ready"])
            wall.append(r["wall"])
            e2e.clear_shelf(receiver_env_data(receiver))
        shutil.rmtree(target, ignore_errors=True)
        shutil.rmtree(source)
        z, t = median(ready), median(tars)
        line = (f"  10,000 small files ({total / 1e6:.0f} MB) tmpfs -> disk Shelf: zephlora ready "
                f"item {z:.2f} s (whole send with snapshot {median(wall):.2f} s), tar|tar "
                f"{t:.2f} s: {t / z * 100:.0f} % of tar's rate")
        if sshs:
            line += f"; tar|ssh tar {median(sshs):.2f} s: {median(sshs) / z:.2f}x its rate"
        print(line, flush=True)
        return z, median(wall), t, median(sshs)

    # ---- main -----------------------------------------------------------------------------

    def main(self):
        a = self.args
        os.makedirs(self.disk)
        self.mount("-t", "tmpfs", "-o", "size=6g,mode=0700", "speed-bench", target=self.tmpfs)
        subprocess.run(["ip", "link", "set", "lo", "mtu", "65536"], check=False)
        print(f"zephlora: {self.zephlora}\nCPU: {os.cpu_count()} cores; affinity "
              f"{sorted(os.sched_getaffinity(0))}; load {open('/proc/loadavg').read().split()[:3]}"
              f"\ndisk: {e2e.filesystem_of(self.disk)}\nruns per figure: {a.runs} (medians)",
              flush=True)
        have_ssh = self.start_sshd()

        sender = self.home("sender", self.disk)
        sender["TMPDIR"] = os.path.join(self.tmpfs, "sender-tmp")  # the tmpfs /tmp of many
        os.makedirs(sender["TMPDIR"], exist_ok=True)
        tmpfs_home = self.home("tmpfs-receiver", self.tmpfs)
        disk_home = self.home("disk-receiver", self.disk)
        disk_home["XDG_CONFIG_HOME"] = os.path.join(self.disk, "disk-receiver-config")
        saved = os.path.join(self.disk, "saved")
        os.makedirs(saved)
        conf = os.path.join(disk_home["XDG_CONFIG_HOME"], "zephlora", "zephlora.conf")
        os.makedirs(os.path.dirname(conf))
        with open(conf, "w") as f:
            f.write(f"[General]\nreceiveFolder={saved}\n")
        on_tmpfs = self.start_receiver(tmpfs_home)
        on_disk = self.start_receiver(disk_home)
        self.pair(tmpfs_home, sender, "Tmpfs")
        self.pair(disk_home, sender, "Disk")
        sh([self.zephlora, "select", "Tmpfs"], env=sender)

        ready_item = os.path.join(self.disk, "ready.bin")
        e2e.make_source(ready_item, a.size_mib * MIB)
        e2e.warm(ready_item)

        if "cipher" in a.only:
            block, aes, _ = e2e.openssl_rate(2, a.runs)
            runs, ceiling = [], []
            pressure, began = cpu_pressure(), time.monotonic()
            idle = on_tmpfs.status_kib("VmRSS")
            on_tmpfs.reset_peak()
            for _ in range(a.runs):
                # The link's own ceiling, taken between the sends: one TCP stream on plain
                # loopback moves no more than this however fast the cipher is.
                ceiling.append(self.iperf3())
                runs.append(self.send(sender, on_tmpfs, ready_item, "Tmpfs"))
                e2e.clear_shelf(tmpfs_home["XDG_DATA_HOME"])
            growth = (on_tmpfs.status_kib("VmHWM") - idle) / 1024
            rate = a.size_mib * MIB / median([r["ready"] for r in runs])
            gib = a.size_mib * MIB / GIB
            print(f"  ready {a.size_mib} MiB over loopback to tmpfs: {rate / 1e6:.1f} MB/s; "
                  f"AES-256-GCM one core {aes['encrypt'] / 1e6:.1f} MB/s ({block}-byte blocks): "
                  f"{rate / aes['encrypt'] * 100:.1f} %; iperf3 on the same loopback "
                  f"{median(ceiling) / 1e6:.1f} MB/s: {rate / median(ceiling) * 100:.1f} %",
                  flush=True)
            print(f"  CPU per GiB: zephlora sender "
                  f"{median([r['sender_cpu'] for r in runs]) / gib:.2f} s, receiver "
                  f"{median([r['receiver_cpu'] for r in runs]) / gib:.2f} s; receiver memory "
                  f"+{growth:.1f} MiB over idle; {self.waits(runs)}; some task waited for a CPU "
                  f"{pressure_share(pressure, time.monotonic() - began)} of the time", flush=True)
            if have_ssh:
                target = os.path.join(self.tmpfs, "scp-target")
                os.makedirs(target)
                scps = [self.scp(ready_item, target) for _ in range(a.runs)]
                print(f"  scp of the same file: {a.size_mib * MIB / median([s[0] for s in scps]) / 1e6:.1f}"
                      f" MB/s; CPU per GiB: scp {median([s[1] for s in scps]) / gib:.2f} s, sshd "
                      f"{median([s[2] for s in scps]) / gib:.2f} s", flush=True)
                shutil.rmtree(target)

        if "link" in a.only:
            self.link(on_tmpfs, sender, "Tmpfs", ready_item)

        if "snapshot" in a.only:
            self.snapshot(self.disk, "Tmpfs", on_tmpfs, sender, e2e.filesystem_of(self.disk))
            for fstype, mkfs in (("btrfs", ["mkfs.btrfs", "-q", "-f"]),
                                 ("xfs", ["mkfs.xfs", "-q", "-f", "-m", "reflink=1"])):
                image = os.path.join(self.disk, f"{fstype}.img")
                mountpoint = os.path.join(self.workdir, fstype)
                try:
                    with open(image, "wb") as f:
                        f.truncate(4 * GIB)
                    sh(mkfs + [image])
                    self.mount("-o", "loop", image, target=mountpoint)
                except (subprocess.CalledProcessError, OSError) as error:
                    print(f"  {fstype}: a loop-mounted image could not be made here ({error})")
                    continue
                self.snapshot(mountpoint, "Tmpfs", on_tmpfs, sender, f"loop-mounted {fstype}")
                subprocess.run(["umount", mountpoint], check=False)
                self.mounts.remove(mountpoint)
                os.remove(image)

        if "save" in a.only:
            big = os.path.join(self.disk, "save-source.bin")
            e2e.make_source(big, 2 * GIB)
            sh([self.zephlora, "select", "Disk"], env=sender)
            self.save(disk_home, on_disk, sender, "Disk", big)
            os.remove(big)

        if "small" in a.only:
            sh([self.zephlora, "select", "Disk"], env=sender)
            self.small_files(on_disk, sender, "Disk", have_ssh)
        return 0


def receiver_env_data(receiver):
    return receiver.data_home


def run_inside(args, workdir):
    signal.signal(signal.SIGTERM, e2e.on_signal)
    suite = Suite(args, workdir)
    # The data folder of each receiver, for clearing its Shelf between runs.
    original = e2e.Receiver.__init__

    def init(self, zephlora, env):
        original(self, zephlora, env)
        self.data_home = env["XDG_DATA_HOME"]

    e2e.Receiver.__init__ = init
    try:
        return suite.main()
    except (e2e.Failure, subprocess.CalledProcessError) as error:
        print(f"benchmark failed: {error}", file=sys.stderr)
        return 1
    finally:
        suite.cleanup()
        shutil.rmtree(workdir, ignore_errors=True)


def run_outside(args):
    workdir = tempfile.mkdtemp(prefix="zephlora-speed-", dir=os.path.abspath(args.disk_dir))
    command = ["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
               'ip link set lo up && exec "$0" "$@"', sys.executable, os.path.abspath(__file__),
               *sys.argv[1:]]
    if args.cpus:
        command = ["taskset", "-c", args.cpus] + command
    inner = subprocess.Popen(command, env=dict(os.environ, **{INSIDE: workdir}))
    try:
        return inner.wait(timeout=args.timeout)
    except (subprocess.TimeoutExpired, KeyboardInterrupt):
        inner.send_signal(signal.SIGTERM)
        inner.wait(timeout=60)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--zephlora", required=True)
    p.add_argument("--size-mib", type=int, default=512, help="the ready item's size")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--disk-dir", default="/var/tmp")
    p.add_argument("--cpus", help="run pinned to these CPUs, for example 0,1")
    p.add_argument("--only", default="cipher,link,snapshot,save,small",
                   help="comma-separated parts to run")
    p.add_argument("--link-rates", default="1gbit,10gbit",
                   help="comma-separated tc rates for the link part")
    p.add_argument("--timeout", type=int, default=3600)
    return p.parse_args()


if __name__ == "__main__":
    arguments = parse_args()
    arguments.only = set(arguments.only.split(","))
    inside = os.environ.get(INSIDE)
    sys.exit(run_inside(arguments, inside) if inside else run_outside(arguments))
