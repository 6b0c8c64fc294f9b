"""The page command bridge in the real window: what the remote dashboard, a local page of the
shell's own origin and a cross-origin frame can and cannot do."""
import glob
import json
import os
import unittest

from harness import ShellTestCase, wait_until

MANIFESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "manifests")


def manifest_command_keys():
    keys = []
    for path in sorted(glob.glob(os.path.join(MANIFESTS, "*.json"))):
        with open(path) as f:
            manifest = json.load(f)
        service = manifest["manifest"].removeprefix("core:")
        keys += [f"plugin:{service}|{c}" for c in manifest.get("commands", [])]
    return keys


class BridgeTestCase(ShellTestCase):
    """Serves /commands.json: every command key of the services' manifests, and a few more."""

    extra_commands = ["nope", "plugin:nosuch|thing"]

    def setUp(self):
        super().setUp()
        commands = json.dumps(manifest_command_keys() + self.extra_commands).encode()
        handler = self.server.handler
        original = handler.do_GET

        def do_get(h):
            if h.path == "/commands.json":
                h.records.add_hit("/commands.json", "")
                h._send(200, commands, "application/json")
            else:
                original(h)
        handler.do_GET = do_get


class RemotePageTest(BridgeTestCase):
    root_page = "bridge-remote.html"

    def test_the_dashboard_is_refused_every_command(self):
        shell = self.start()
        results = self.records.report("remote-results")["results"]
        expected = manifest_command_keys() + self.extra_commands
        self.assertGreater(len(manifest_command_keys()), 150)
        self.assertEqual([r["cmd"] for r in results], expected)
        for r in results:
            self.assertEqual((r["ok"], r["value"]), (False, f"Command {r['cmd']} not allowed by ACL"),
                             r["cmd"])
        self.assertEqual(self.records.report("remote-results")["keyGlobal"], [],
                         "no page global holds the invoke key")

        get = self.records.report("remote-get")["get"]
        self.assertEqual(get, {"status": 405, "body": "only POST and OPTIONS are allowed"})

        forged = self.records.report("remote-forged")
        self.assertNotIn("response", forged["settled"], "a call with a forged key gets no reply")
        lines = [l for l in shell.stderr().splitlines() if "invoke key" in l]
        self.assertEqual(len(lines), 1, shell.stderr())


class ContentSecurityPolicyTest(BridgeTestCase):
    root_page = "bridge-csp.html"

    def test_message_transport_gives_the_same_answers(self):
        self.start()
        results = self.records.report("csp-results")["results"]
        self.assertEqual([(r["ok"], r["value"]) for r in results], [
            (False, "Command plugin:window|title not allowed by ACL"),
            (False, "Command nope not allowed by ACL"),
            (False, "Command plugin:opener|open_url not allowed by ACL"),
        ])


class LocalPageTest(BridgeTestCase):
    root_page = "bridge-to-local.html"

    def test_a_local_page_in_main_is_answered(self):
        self.start()
        report = self.records.report("local-results")
        self.assertEqual(report["origin"], "zkapp://localhost")
        got = {r["cmd"]: (r["ok"], r["value"]) for r in report["results"]}
        self.assertEqual(got["plugin:window|title"], (True, "Zelkora Merchant"))
        self.assertEqual(got["plugin:app|name"], (True, "Zelkora Merchant"))
        self.assertEqual(got["plugin:app|version"], (True, "1.0.2"))
        self.assertEqual(got["plugin:app|identifier"], (True, "com.zelkora.merchant-test"))
        self.assertEqual(got["plugin:path|join"], (True, "/a/c"))
        # Refused by the table although the window service knows the command.
        self.assertEqual(got["plugin:window|set_title"],
                         (False, "Command plugin:window|set_title not allowed by ACL"))
        self.assertEqual(got["nope"], (False, "Command nope not found"))
        # Authorization comes before dispatch: an unknown service is an ACL refusal.
        self.assertEqual(got["plugin:nosuch|thing"],
                         (False, "Command plugin:nosuch|thing not allowed by ACL"))
        self.assertEqual(got["plugin:window"], (False, "Command plugin:window not allowed by ACL"))
        self.assertEqual(got["plugin:menu|new"], (False, "Command new not found"))
        # The configured content-security policy comes with the local page.
        self.assertEqual(report["violations"], ["img-src"])


class CrossOriginFrameTest(BridgeTestCase):
    root_page = "bridge-frame-host.html"

    def test_a_cross_origin_frame_gets_nothing_it_could_use(self):
        shell = self.start()
        seen = self.records.report("frame-bridge")
        self.assertEqual(seen["bridge"], "undefined")
        self.assertEqual(seen["parentBridge"], "blocked")
        self.assertEqual(seen["answered"], "no")
        if seen["handler"]:
            # Its guessed key was dropped, with one line naming neither key.
            lines = [l for l in shell.stderr().splitlines() if "invoke key" in l]
            self.assertEqual(len(lines), 1, shell.stderr())
            self.assertNotIn("guessed-key-guessed-", shell.stderr())


class HostilePageTest(BridgeTestCase):
    """A dashboard script that replaces built-ins and sends what no bridge would."""

    def run_hostile(self, page, transport):
        """Runs the hostile page; checks what holds for both transports."""
        self.server.handler.root_page = page
        shell = self.start()
        report = self.records.report("hostile")
        self.assertEqual(report["transport"], transport)
        self.assertTrue(report["control"], "the page's spies see a key-shaped string they are given")
        self.assertEqual(report["seen"], [], f"the page saw key-shaped text; hooks run: {report['hooked']}")
        self.assertEqual(report["keyGlobal"], [], "no page global holds the invoke key")
        for r in report["results"]:
            self.assertEqual((r["ok"], r["value"]), (False, f"Command {r['cmd']} not allowed by ACL"), r)
        self.assertEqual((report["after"]["ok"], report["after"]["value"]),
                         (False, "Command plugin:window|title not allowed by ACL"),
                         "the bridge still answers after the attacks")
        self.assertTrue(shell.alive(), f"the shell ended: {shell.stderr()!r}")
        self.assertNotIn("terminate", shell.stderr())
        wait_until(lambda: "invoke key does not match" in shell.stderr(), 10,
                   "the error line for the forged keys")
        return report, shell

    def test_scheme_transport_leaks_no_key_and_survives(self):
        report, shell = self.run_hostile("bridge-hostile.html", "scheme")
        not_utf8, no_headers, deep, huge_id = report["raw"]
        self.assertEqual(not_utf8, {"status": 400, "body": "invalid command: not UTF-8"})
        self.assertEqual(no_headers, {"status": 400, "body": "missing header zk-invoke-key"})
        self.assertEqual(deep, {"status": 400, "body": "the body is not valid JSON"})
        self.assertEqual(huge_id, {"status": 400, "body": "invalid header zk-callback: out of range"})
        self.assertNotIn("response", report["forgedSettled"], "a forged key gets no reply")
        self.assertNotIn("00000000000000000000", shell.stderr(), "no key is written")

    def test_message_transport_leaks_no_key_and_survives(self):
        report, _ = self.run_hostile("bridge-hostile-csp.html", "message")
        # The policy blocks the bridge scheme for the page's own requests too.
        for answer in report["raw"]:
            self.assertIn("failed", answer)


class LocalFrameTest(BridgeTestCase):
    root_page = "bridge-to-frame-host.html"

    def test_a_frame_of_a_local_page_is_not_the_page(self):
        shell = self.start()
        poster = self.records.report("frame-poster")
        self.assertEqual(poster["bridge"], "undefined", "frames get no bridge")
        heard = self.records.report("frame-host-heard")
        self.assertEqual(heard["heard"], ["from-top"])
        if poster["handler"]:
            wait_until(lambda: "invoke key does not match" in shell.stderr(), 10,
                       "the frame's message to be dropped")
        self.assertEqual([r["payload"] for r in self.records.reports_of("frame-host-heard")],
                         ["from-top"], "the frame's emit never ran")
        self.assertNotIn("guessed-key-guessed-", shell.stderr())


class ListenersAcrossDocumentsTest(BridgeTestCase):
    root_page = "bridge-to-listen.html"

    def test_a_new_document_hears_nothing_for_the_previous_one(self):
        self.start()
        ready = self.records.report("listen-a-ready")
        first = self.records.report("listen-a-event")
        self.assertEqual(first["payload"], "first", "the listener works while its page is shown")
        result = self.records.report("listen-b-result")
        self.assertEqual(result["own"], "second")
        self.assertLessEqual(ready["handler"], 50)
        self.assertEqual(result["stale"], [], "the previous page's listener reached the next page")
        events = self.records.reports_of("listen-a-event")
        self.assertEqual(len(events), 1,
                         f"the first page's listener ran {len(events)} times: {events}; its "
                         f"readiness reports: {self.records.reports_of('listen-a-ready')}")


if __name__ == "__main__":
    unittest.main()
