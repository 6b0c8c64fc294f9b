"""Downloads: what the dashboard offers for download lands in the user's Downloads folder,
complete or not at all, never over an existing file, and only for the dashboard."""
import json
import os
import socket
import subprocess
import threading
import unittest
import urllib.parse

from desktop_support import FakeDesktop
from harness import ShellTestCase, wait_until

CSV = b"id,total,note\r\n1,9.50,caf\xc3\xa9\r\n2,12.00,\"a, b\"\r\n"
REPORT = b"report \x00\x01\xff bytes\n"
BINARY = bytes(range(256)) * 64
TEMPORARY_PREFIX = ".zelkora-download-"


def size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def attachment(body, name, content_type="text/csv"):
    def answer(handler):
        handler._send(200, body, content_type,
                      {"Content-Disposition": f'attachment; filename="{name}"'})
    return answer


class DownloadsTestCase(ShellTestCase):
    root_page = "downloads.html"

    def setUp(self):
        super().setUp()
        # The user's Downloads folder is wherever their XDG user folders say.
        self.downloads = os.path.join(self.env["HOME"], "Incoming")
        os.makedirs(self.downloads)
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Incoming"\n')
        self.desktop = FakeDesktop(self)
        self.server.route("/export/orders.csv", attachment(CSV, "orders.csv"))
        self.server.route("/files/report.bin", lambda h: h._send(200, REPORT, "text/plain"))
        # A type the engine cannot show, without any hint to save it.
        self.server.route("/export/data.bin",
                          lambda h: h._send(200, BINARY, "application/x-zelkora-export"))

    def listing(self):
        return set(os.listdir(self.downloads))

    def read(self, name):
        with open(os.path.join(self.downloads, name), "rb") as f:
            return f.read()

    def wait_file(self, name):
        return wait_until(lambda: name in self.listing(), 30,
                          f"{name!r} in the Downloads folder (has {sorted(self.listing())})")

    def click(self, element):
        self.server.command({"do": "click", "id": element})

    def start_dashboard(self):
        shell = self.start()
        self.records.report("loaded")
        return shell


class SavedDownloadsTest(DownloadsTestCase):
    def test_exports_land_with_exact_bytes_and_unique_names_and_older_files_stay(self):
        older = os.path.join(self.downloads, "orders.csv")
        with open(older, "wb") as f:
            f.write(b"older export")
        os.utime(older, (1_000_000_000, 1_000_000_000))
        self.start_dashboard()

        self.click("csv")
        self.wait_file("orders (1).csv")
        self.click("csv")
        self.wait_file("orders (2).csv")
        self.click("report")
        self.wait_file("report.txt")
        self.click("blob")
        self.wait_file("blob.csv")
        self.click("binary")
        self.wait_file("data.bin")

        self.assertEqual(self.read("orders (1).csv"), CSV)
        self.assertEqual(self.read("orders (2).csv"), CSV)
        self.assertEqual(self.read("report.txt"), REPORT)
        self.assertEqual(self.read("blob.csv"), b"made,here\n1,2\n")
        self.assertEqual(self.read("data.bin"), BINARY)
        self.assertEqual(self.read("orders.csv"), b"older export")
        self.assertEqual(os.stat(older).st_mtime, 1_000_000_000)
        # No temporary file is left and nothing else was written.
        self.assertEqual(self.listing(), {"orders.csv", "orders (1).csv", "orders (2).csv",
                                          "report.txt", "blob.csv", "data.bin"})

    def test_notice_names_the_file_and_shows_it_in_its_folder(self):
        self.start_dashboard()
        self.click("csv")
        first = self.desktop.wait_for(
            lambda c: c["call"] == "Notify" and c["body"] == "orders.csv",
            "a notification naming orders.csv")
        self.assertEqual(first["app"], "Zelkora Merchant")
        self.assertEqual(first["actions"], ["reveal", "Show in folder"])
        self.click("csv")
        second = self.desktop.wait_for(
            lambda c: c["call"] == "Notify" and c["body"] == "orders (1).csv",
            "a notification naming orders (1).csv")

        # A signal from anyone but the notification service is not the user's choice.
        self.desktop.forge(first["id"], "reveal")
        self.desktop.invoke(second["id"], "reveal")
        shown = self.desktop.wait_for(lambda c: c["call"] == "ShowItems",
                                      "the file manager asked to show the download")
        self.assertEqual([urllib.parse.unquote(u) for u in shown["uris"]],
                         ["file://" + os.path.join(self.downloads, "orders (1).csv")])
        self.assertEqual([c for c in self.desktop.calls() if c["call"] == "ShowItems"], [shown])

    def test_a_suggested_name_with_folders_stays_in_the_downloads_folder(self):
        self.server.route("/export/evil", attachment(b"echo hi\n", "../../evil.sh", "text/plain"))
        self.start_dashboard()
        self.click("evil")
        self.wait_file("evil.sh")
        self.assertEqual(self.read("evil.sh"), b"echo hi\n")
        self.assertFalse(os.path.exists(os.path.join(self.env["HOME"], "evil.sh")))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "evil.sh")))


class InterruptedDownloadTest(DownloadsTestCase):
    def test_interrupted_download_leaves_no_file_and_touches_no_other(self):
        sent = threading.Event()
        release = threading.Event()

        def slow(handler):
            handler.send_response(200)
            handler.send_header("Content-Type", "text/csv")
            handler.send_header("Content-Length", "1000000")
            handler.send_header("Content-Disposition", 'attachment; filename="slow.csv"')
            handler.end_headers()
            handler.wfile.write(b"x" * 65536)
            handler.wfile.flush()
            sent.set()
            release.wait(60)
            # The connection drops before the promised length.
            handler.close_connection = True
            handler.connection.shutdown(socket.SHUT_RDWR)

        self.server.route("/export/slow.csv", slow)
        self.addCleanup(release.set)
        keep = os.path.join(self.downloads, "keep.txt")
        with open(keep, "wb") as f:
            f.write(b"kept")
        shell = self.start_dashboard()
        self.click("slow")

        def partial():
            names = [n for n in self.listing() if n.startswith(TEMPORARY_PREFIX)]
            written = [n for n in names if size(os.path.join(self.downloads, n)) > 0]
            return sent.is_set() and written
        wait_until(partial, 30, "part of slow.csv written under a temporary name")
        self.screenshot("download-progress")
        release.set()
        wait_until(lambda: not any(n.startswith(TEMPORARY_PREFIX) for n in self.listing()), 30,
                   f"the partial download removed (has {sorted(self.listing())})")
        self.screenshot("download-failed")
        self.assertEqual(self.listing(), {"keep.txt"})
        self.assertEqual(self.read("keep.txt"), b"kept")
        self.assertTrue(shell.alive())
        self.assertEqual([c for c in self.desktop.calls() if c["call"] == "Notify"], [],
                         "no completion notice for a download that failed")


def failure_lines(shell):
    return [line for line in shell.stderr().splitlines() if line.startswith("a download failed")]


class DiskFaultsTest(DownloadsTestCase):
    """A full disk and an unusable Downloads folder: the download fails with its reason and
    leaves nothing, and the page goes on."""

    def test_full_disk_then_unusable_folder_fail_clearly_and_leave_nothing(self):
        # A Downloads folder of 64 KiB (a tmpfs; mounting needs root, as the test command runs).
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0755", "tmpfs",
                                  self.downloads], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("a small tmpfs cannot be mounted here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", self.downloads], capture_output=True)
        self.server.route("/export/big.csv", attachment(b"x" * (1024 * 1024), "big.csv"))
        shell = self.start_dashboard()
        self.server.command({"do": "go", "url": "/export/big.csv"})
        got = wait_until(lambda: failure_lines(shell), 30, "the stderr line of the full disk")
        self.assertEqual(got, ["a download failed (not enough space): big.csv"])
        wait_until(lambda: self.listing() == set(), 30,
                   f"the partial download removed (has {sorted(self.listing())})")
        # The page goes on: a download that fits still lands.
        self.click("report")
        self.wait_file("report.txt")
        self.assertEqual(self.read("report.txt"), REPORT)

        # Then a file stands where the folder was: nothing replaces it, and the reason is named.
        subprocess.run(["umount", self.downloads], check=True)
        os.rmdir(self.downloads)
        with open(self.downloads, "wb") as f:
            f.write(b"not a folder")
        self.click("csv")
        got = wait_until(lambda: failure_lines(shell)[1:], 30,
                         "the stderr line of the unusable folder")
        self.assertEqual(len(got), 1, got)
        self.assertRegex(got[0], r"^a download failed \(cannot create the folder .*Incoming: "
                                 r"Not a directory\): orders\.csv$")
        with open(self.downloads, "rb") as f:
            self.assertEqual(f.read(), b"not a folder")
        self.assertEqual([n for n in os.listdir(self.env["HOME"]) if n.startswith(TEMPORARY_PREFIX)],
                         [])
        self.assertTrue(shell.alive())
        self.assertEqual([c for c in self.desktop.calls() if c["call"] == "Notify"
                          and "big.csv" in json.dumps(c)], [])


class OutsideDownloadTest(DownloadsTestCase):
    def test_a_frame_from_another_site_cannot_download(self):
        self.start_dashboard()
        self.click("outside-frame")
        self.records.wait_for(
            lambda r: any(x.get("page") == "/download-frame.html" for x in r.reports), 30,
            "the outside frame to load")
        # The download goes to the browser instead of the Downloads folder.
        outside = f"https://127.0.0.1:{self.server.httpd.server_address[1]}/files/report.bin"
        self.assertEqual(self.wait_opened(1), [outside])
        self.assertEqual(self.listing(), set())
        # The dashboard's own downloads still work afterwards, and only they land.
        self.click("report")
        self.wait_file("report.txt")
        self.assertEqual(self.listing(), {"report.txt"})


class RedirectedDownloadTest(DownloadsTestCase):
    def test_a_redirect_to_another_site_is_decided_before_it_is_requested(self):
        # Another loopback address, where a server only counts who connects.
        listener = socket.socket()
        listener.bind(("127.0.0.2", 0))
        listener.listen(8)
        self.addCleanup(listener.close)
        connections = []

        def count():
            while True:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    return
                connections.append(conn)
        threading.Thread(target=count, daemon=True).start()
        elsewhere = f"https://127.0.0.2:{listener.getsockname()[1]}/files/elsewhere.bin"
        self.server.redirect("/files/moved", elsewhere)
        self.start_dashboard()
        self.click("redirected")
        # Decided like a navigation: another site's address goes to the browser.
        self.assertEqual(self.wait_opened(1), [elsewhere])
        self.records.wait_for(lambda r: r.hits_of("/files/moved"), 30, "the first hop")
        # The dashboard's own downloads still work afterwards, and only they land.
        self.click("report")
        self.wait_file("report.txt")
        self.assertEqual(self.listing(), {"report.txt"})
        self.assertEqual(connections, [], "the shell connected to the redirect's target")


if __name__ == "__main__":
    unittest.main()
