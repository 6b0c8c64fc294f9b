"""Single-instance hand-off on the real binary: a later launch hands its working directory and
arguments to the running instance and ends with 0; the running instance comes forward, survives
floods, crashes of its predecessor are recovered from, a stalled instance is reported, and a
client of another user is refused."""
import ctypes
import fcntl
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

from harness import EXE, ShellTestCase, active_window, run, wait_until, window_state

IDENTIFIER = "com.zelkora.merchant-test"
LAUNCH_KIND = 1542
# How long a later launch waits for the running instance's answer, and a margin for a loaded
# machine (the shell links the web engine, which alone takes a while to start).
REPLY_WAIT = 5.0
LAUNCH_BOUND = REPLY_WAIT + 25.0


def record(kind, data):
    return struct.pack("<II", kind, len(data)) + data


class HandOffTestCase(ShellTestCase):
    def runtime(self, name):
        return os.path.join(self.env["XDG_RUNTIME_DIR"], IDENTIFIER + name)

    def start_first(self):
        first = self.start()
        wait_until(lambda: os.path.exists(self.runtime("-siw")) or not first.alive(), 30,
                   "the first instance's hand-off socket")
        self.assertTrue(first.alive(), f"the first instance ended: {first.stderr()!r}")
        return first

    def hand_offs(self):
        try:
            with open(self.runtime("-handoffs.jsonl")) as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def launch(self, *args, cwd=None, timeout=LAUNCH_BOUND):
        """A later launch, run to its end: (exit status, stdout, stderr)."""
        done = subprocess.run([EXE, *args], env=self.env, cwd=cwd or self.tmp,
                              capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout, done.stderr


class HandOffRecordTest(HandOffTestCase):
    def test_second_launch_hands_over_exactly_the_decoded_arguments_and_exits_zero(self):
        first = self.start_first()
        workdir = os.path.join(self.tmp, "work dir|x")
        os.mkdir(workdir)
        args = [b"a|b", b"", b"plain", b"bad \xff\xfe end", b"cut \xe2\x82", b"zelkora://x?a=1"]
        code, out, err = self.launch(*args, cwd=workdir)
        self.assertEqual((code, out, err), (0, b"", b""))
        got = wait_until(self.hand_offs, 10, "the first instance recording the hand-off")
        # Every "|" splits, the one in the working directory too; the empty argument stays;
        # each invalid byte sequence becomes one U+FFFD.
        self.assertEqual(got, [{
            "cwd": os.path.join(self.tmp, "work dir"),
            "args": ["x", EXE, "a", "b", "", "plain", "bad \ufffd\ufffd end", "cut \ufffd",
                     "zelkora://x?a=1"],
        }])
        self.assertTrue(first.alive())
        # A launch makes no window of its own: the first instance still has its one window.
        first.window_id()

    def test_record_of_another_kind_or_too_large_is_ignored_and_the_instance_carries_on(self):
        first = self.start_first()
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(REPLY_WAIT)
            s.connect(self.runtime("-siw"))
            s.sendall(record(7, b"/|other kind\0"))
            self.assertEqual(s.recv(4), struct.pack("<I", 1), "another kind is answered with 1")
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(REPLY_WAIT)
            s.connect(self.runtime("-siw"))
            s.sendall(struct.pack("<II", LAUNCH_KIND, 2 * 1024 * 1024))
            self.assertEqual(s.recv(4), b"", "an oversized record is refused without an answer")
        code, _, err = self.launch("after")
        self.assertEqual((code, err), (0, b""))
        got = wait_until(self.hand_offs, 10, "the hand-off after the refused records")
        self.assertEqual([h["args"] for h in got], [[EXE, "after"]])
        self.assertTrue(first.alive())


class WindowComesForwardTest(HandOffTestCase):
    def test_minimized_window_is_restored_shown_and_focused_by_a_second_launch(self):
        self.start_window_manager()
        first = self.start_first()
        wid = first.window_id()
        wait_until(lambda: window_state(self.env, wid)[0] == "Normal", 30,
                   "the window mapped by the window manager")
        run(["xdotool", "windowminimize", wid], env=self.env)
        wait_until(lambda: window_state(self.env, wid)[0] == "Iconic" and
                   "_NET_WM_STATE_HIDDEN" in window_state(self.env, wid)[1], 30,
                   "the window minimized (WM_STATE Iconic, _NET_WM_STATE_HIDDEN)")
        self.assertNotEqual(active_window(self.env), wid)

        code, out, err = self.launch()
        self.assertEqual((code, out, err), (0, b"", b""))
        wait_until(lambda: window_state(self.env, wid)[0] == "Normal" and
                   "_NET_WM_STATE_HIDDEN" not in window_state(self.env, wid)[1], 30,
                   f"the window restored (state now {window_state(self.env, wid)})")
        wait_until(lambda: active_window(self.env) == wid, 30,
                   f"the window focused (active window {active_window(self.env)}, ours {wid})")


class FloodTest(HandOffTestCase):
    def open_fds(self, pid):
        return len(os.listdir(f"/proc/{pid}/fd"))

    def fd_targets(self, pid):
        targets = []
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass
        return targets

    def test_hundred_launches_at_once_all_end_with_zero_and_leave_no_descriptor(self):
        first = self.start_first()
        self.records.report("marker")
        first.window_id()
        # The web engine's memory monitor opens /proc/meminfo and cgroup files of its own a few
        # seconds after start and keeps them; the count to come back to is the one after that.
        wait_until(lambda: "/proc/meminfo" in self.fd_targets(first.pid), 60,
                   "the web engine's memory monitor opening its files")
        before = self.open_fds(first.pid)
        launches = [subprocess.Popen([EXE, f"flood-{i}"], env=self.env, cwd=self.tmp,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL) for i in range(100)]
        failures = []
        deadline = time.monotonic() + 300
        for i, p in enumerate(launches):
            try:
                _, err = p.communicate(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                p.kill()
                _, err = p.communicate()
                failures.append((i, "no end", err))
                continue
            if p.returncode != 0:
                failures.append((i, p.returncode, err))
        self.assertEqual(failures, [], "every launch ends with 0")
        self.assertTrue(first.alive(), f"the first instance ended: {first.stderr()!r}")
        got = wait_until(lambda: sum(h["args"][1].startswith("flood-") for h in self.hand_offs())
                         >= 100 and self.hand_offs(), 30, "100 hand-offs recorded")
        flood = [h["args"][1] for h in got if h["args"][1].startswith("flood-")]
        self.assertEqual(sorted(flood), sorted(f"flood-{i}" for i in range(100)))
        wait_until(lambda: self.open_fds(first.pid) <= before, 30,
                   f"the first instance's descriptors back to {before} "
                   f"(now {self.open_fds(first.pid)})")


class RecoveryTest(HandOffTestCase):
    def test_after_sigkill_the_next_launch_becomes_the_first_instance(self):
        first = self.start_first()
        first.proc.send_signal(signal.SIGKILL)
        first.wait_exit()
        self.assertTrue(os.path.exists(self.runtime("-siw")), "the dead instance left its socket")
        second = self.start()
        second.window_id()  # a window of its own: it did not hand off to the dead socket
        self.assertTrue(second.alive())
        code, _, err = self.launch("to-the-new-first")
        self.assertEqual((code, err), (0, b""))
        got = wait_until(self.hand_offs, 10, "the new first instance recording a hand-off")
        self.assertEqual(got[-1]["args"], [EXE, "to-the-new-first"])

    def test_a_hundred_launches_as_the_dead_instance_is_replaced_leave_one_and_lose_none(self):
        # The killed instance leaves its socket behind; a hundred launches start at once. One
        # of them becomes the new first instance, every other one hands its arguments to it and
        # ends with 0: none hangs, none fails, none is lost.
        first = self.start_first()
        first.proc.send_signal(signal.SIGKILL)
        first.wait_exit()
        launches = [subprocess.Popen([EXE, f"after-{i}"], env=self.env, cwd=self.tmp,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL) for i in range(100)]
        for p in launches:  # cleanups run last first: kill, wait, close
            self.addCleanup(p.stderr.close)
            self.addCleanup(p.wait)
            self.addCleanup(p.kill)
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and sum(p.poll() is None for p in launches) > 1:
            time.sleep(0.05)
        running = [i for i, p in enumerate(launches) if p.poll() is None]
        self.assertEqual(len(running), 1, "one launch stays, as the new first instance")
        failures = [(i, p.returncode, p.stderr.read()) for i, p in enumerate(launches)
                    if i not in running and p.returncode != 0]
        self.assertEqual(failures, [], "every other launch ends with 0")
        survivor = running[0]
        expected = sorted(f"after-{i}" for i in range(100) if i != survivor)
        got = wait_until(lambda: sorted(h["args"][1] for h in self.hand_offs()
                                        if h["args"][1].startswith("after-")) == expected
                         and self.hand_offs(), 30, "99 hand-offs recorded")
        self.assertEqual(sorted(h["args"][1] for h in got if h["args"][1].startswith("after-")),
                         expected)
        code, _, err = self.launch("to-the-survivor")
        self.assertEqual((code, err), (0, b""))

    def test_a_stopped_instance_makes_a_later_launch_fail_within_its_bound(self):
        first = self.start_first()
        first.proc.send_signal(signal.SIGSTOP)
        try:
            started = time.monotonic()
            code, out, err = self.launch("zelkora://x?a=1", timeout=LAUNCH_BOUND)
            self.assertLess(time.monotonic() - started, LAUNCH_BOUND)
        finally:
            first.proc.send_signal(signal.SIGCONT)
        self.assertNotEqual(code, 0)
        self.assertEqual(out, b"")
        lines = err.decode().splitlines()
        self.assertEqual(len(lines), 1, f"one line on stderr: {err!r}")
        self.assertRegex(lines[0], r"^error while running the Zelkora Merchant desktop app: "
                                   r"single-instance: an instance is already running but did not "
                                   r"answer this launch within \d+ ms")
        self.assertEqual(self.hand_offs(), [])


# A stand-in for a first instance that dies at one step of a hand-off: it holds the instance
# lock and listens on the channel, says "ready" and each step it reaches on stdout, and is
# killed by the test at the step under test.
FAKE_FIRST = r"""
import fcntl, os, select, socket, sys, time
step, lock_path, socket_path = sys.argv[1:]
lock = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
if os.path.exists(socket_path):
    os.unlink(socket_path)
server = socket.socket(socket.AF_UNIX)
server.bind(socket_path)
server.listen(8)
def say(what):
    sys.stdout.write(what + "\n")
    sys.stdout.flush()
say("ready")
if step == "before-accept":
    # A connection waiting to be accepted makes the listening socket readable.
    select.select([server], [], [])
    say("pending")
    while True:
        time.sleep(1)
conn, _ = server.accept()
header = conn.recv(8, socket.MSG_WAITALL)
kind, length = int.from_bytes(header[:4], "little"), int.from_bytes(header[4:], "little")
if step == "mid-record":
    conn.recv(min(4, length), socket.MSG_WAITALL)
    say("mid-record")
    while True:
        time.sleep(1)
conn.recv(length, socket.MSG_WAITALL)
if step == "after-record":
    say("after-record")
    while True:
        time.sleep(1)
conn.sendall((1).to_bytes(4, "little"))
conn.close()
say("answered")
while True:
    time.sleep(1)
"""


class DyingFirstInstanceTest(HandOffTestCase):
    NO_ANSWER = (r"^error while running the Zelkora Merchant desktop app: single-instance: an "
                 r"instance is already running but did not answer this launch within \d+ ms")

    def lock_is_free(self):
        fd = os.open(self.runtime("-sim"), os.O_RDWR)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.flock(fd, fcntl.LOCK_UN)
            return True
        except BlockingIOError:
            return False
        finally:
            os.close(fd)

    def test_a_first_instance_killed_at_any_step_never_holds_a_later_launch(self):
        # Each step: where the first instance dies, what the later launch ends with, and
        # whether it says why (one line).
        steps = [("before-accept", "pending", 1), ("mid-record", "mid-record", 1),
                 ("after-record", "after-record", 1), ("answered", "answered", 0)]
        for step, reached, code in steps:
            with self.subTest(step=step):
                fake = subprocess.Popen(
                    [sys.executable, "-c", FAKE_FIRST, step, self.runtime("-sim"),
                     self.runtime("-siw")], stdout=subprocess.PIPE, text=True)
                self.addCleanup(fake.stdout.close)
                self.addCleanup(fake.kill)
                self.assertEqual(fake.stdout.readline().strip(), "ready")
                started = time.monotonic()
                later = subprocess.Popen([EXE, "zelkora://x?step=" + step], env=self.env,
                                         cwd=self.tmp, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(fake.stdout.readline().strip(), reached,
                                 f"the stand-in reaching {reached}")
                fake.kill()
                fake.wait(10)
                try:
                    _, err = later.communicate(timeout=LAUNCH_BOUND)
                except subprocess.TimeoutExpired:
                    later.kill()
                    raise AssertionError(f"the later launch hung after a death at {step}")
                self.assertLess(time.monotonic() - started, LAUNCH_BOUND)
                self.assertEqual(later.returncode, code, err)
                lines = err.decode().splitlines()
                if code == 0:
                    self.assertEqual(lines, [])
                else:
                    self.assertEqual(len(lines), 1, err)
                    self.assertRegex(lines[0], self.NO_ANSWER)
                self.assertTrue(self.lock_is_free(), "the dead instance's lock is free again")
        # The next launch finds the dead instance's socket and becomes the first instance.
        first = self.start_first()
        try:
            first.window_id()
        except AssertionError as e:
            raise AssertionError(f"{e}; its stderr: {first.stderr()!r}")
        code, _, err = self.launch("to-the-new-first")
        self.assertEqual((code, err), (0, b""))
        got = wait_until(self.hand_offs, 10, "the new first instance recording a hand-off")
        self.assertEqual(got[-1]["args"], [EXE, "to-the-new-first"])


def connect_as_nobody(path, data):
    """Runs in a child: connects to `path` as the user nobody and sends `data`; returns what
    came back (b"" when the connection was closed without an answer)."""
    libc = ctypes.CDLL(None, use_errno=True)
    # Real and effective user nobody, saved user root: the peer the instance sees is nobody,
    # while the file-system user may go back to root to reach the socket inside the private
    # runtime folder (which nobody could not even enter).
    os.setgroups([])
    os.setresgid(65534, 65534, 65534)
    os.setresuid(65534, 65534, 0)
    libc.setfsuid(0)
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(REPLY_WAIT)
        s.connect(path)
        try:
            s.sendall(data)
            return s.recv(4)
        except (ConnectionResetError, BrokenPipeError):
            # Closed with the record unread: refused just the same.
            return b""
        except socket.timeout:
            return b"timeout"


class OtherUserTest(HandOffTestCase):
    @unittest.skipUnless(os.geteuid() == 0, "changing user needs root")
    def test_a_client_of_another_user_is_refused_and_the_instance_is_unaffected(self):
        first = self.start_first()
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(read_end)
                answer = connect_as_nobody(self.runtime("-siw"),
                                           record(LAUNCH_KIND, b"/|intruder|zelkora://x?a=1\0"))
                os.write(write_end, b"answer:" + answer)
            except BaseException as e:  # reported to the parent
                os.write(write_end, b"error:" + repr(e).encode())
            finally:
                os._exit(0)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            outcome = f.read()
        os.waitpid(pid, 0)
        self.assertEqual(outcome, b"answer:", "the connection is closed without an answer")
        code, _, err = self.launch("after-intruder")
        self.assertEqual((code, err), (0, b""))
        got = wait_until(self.hand_offs, 10, "the hand-off of the launch after the intruder")
        self.assertEqual([h["args"] for h in got], [[EXE, "after-intruder"]],
                         "the intruder's record never reached the handler")
        self.assertTrue(first.alive())


if __name__ == "__main__":
    unittest.main()


class UnusableRuntimeFolderTest(HandOffTestCase):
    def test_a_folder_where_no_channel_fits_gives_an_ordinary_instance_with_one_line(self):
        # A private runtime folder whose path is too long for a socket address.
        deep = os.path.join(self.tmp, "r" * 60, "u" * 60)
        os.makedirs(deep, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = deep
        shell = self.start()
        shell.window_id()
        self.assertTrue(shell.alive(), f"the shell ended: {shell.stderr()!r}")
        lines = [l for l in shell.stderr().splitlines() if "single-instance" in l]
        self.assertEqual(len(lines), 1, shell.stderr())
        self.assertIn("without hand-off", lines[0])
        # The desktop libraries may keep their own things there (dconf's folder); none of ours.
        ours = [n for n in os.listdir(deep) if n.startswith(IDENTIFIER)]
        self.assertEqual(ours, [], "no lock, channel or hand-off log was made there")
