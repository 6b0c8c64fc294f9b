"""A stand-in for the desktop's notification service and file manager on a test's own session
bus. Run with Debian's Python (it needs GObject introspection): fake_desktop.py RECORD_FILE.

Every call it gets is appended to RECORD_FILE as one JSON object per line; a first line
{"call": "ready"} says both names are owned. The test makes it report an action on one of its
notifications by calling com.zelkora.TestDesktop.Invoke(id, action) on it.
"""
import json
import sys

from gi.repository import Gio, GLib

RECORD = sys.argv[1]
PATH = "/org/freedesktop/Notifications"

NOTIFICATIONS = """<node>
 <interface name="org.freedesktop.Notifications">
  <method name="Notify">
   <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
   <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
   <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 </interface>
 <interface name="com.zelkora.TestDesktop">
  <method name="Invoke"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
 </interface>
</node>"""

FILE_MANAGER = """<node>
 <interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
 </interface>
</node>"""


def record(entry):
    with open(RECORD, "a") as f:
        f.write(json.dumps(entry) + "\n")


class Desktop:
    def __init__(self):
        self.next_id = 1
        self.owned = 0
        self.loop = GLib.MainLoop()

    def on_notifications(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if method == "Notify":
            app, _replaces, icon, summary, body, actions, hints, timeout = args
            nid = self.next_id
            self.next_id += 1
            record({"call": "Notify", "id": nid, "app": app, "summary": summary, "body": body,
                    "actions": list(actions), "icon": icon, "sender": sender})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "Invoke":
            nid, action = args
            conn.emit_signal(None, PATH, "org.freedesktop.Notifications", "ActionInvoked",
                             GLib.Variant("(us)", (nid, action)))
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "zelkora", "1", "1.2")))
        else:
            invocation.return_value(None)

    def on_file_manager(self, conn, sender, path, iface, method, params, invocation):
        uris, _startup = params.unpack()
        record({"call": method, "uris": list(uris)})
        invocation.return_value(None)

    def on_bus(self, conn, name):
        for xml, path, handler in ((NOTIFICATIONS, PATH, self.on_notifications),
                                   (FILE_MANAGER, "/org/freedesktop/FileManager1",
                                    self.on_file_manager)):
            for iface in Gio.DBusNodeInfo.new_for_xml(xml).interfaces:
                conn.register_object(path, iface, handler, None, None)

    def on_name(self, conn, name):
        self.owned += 1
        if self.owned == 2:
            record({"call": "ready"})

    def run(self):
        Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                         Gio.BusNameOwnerFlags.NONE, self.on_bus, self.on_name,
                         lambda *a: self.loop.quit())
        Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1",
                         Gio.BusNameOwnerFlags.NONE, None, self.on_name,
                         lambda *a: self.loop.quit())
        self.loop.run()


Desktop().run()
