#!/usr/bin/env python3
"""A status-notifier watcher on the session bus for the tray tests.

Prints "registered BUS_NAME OBJECT_PATH" for each item that registers. The
object and its methods are on the bus before the watcher owns its name:
dbusmock's own start-up owns the name first and exports the object after,
so an indicator that registers as soon as it sees the name is refused in
that gap and falls back for good.
"""

import dbus
import dbus.mainloop.glib
import dbus.service
import dbusmock
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"


class Watcher(dbusmock.DBusMockObject):
    @dbus.service.method(NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender):
        # An item names its object path, or a bus name on the usual path.
        bus_name, path = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items = self.props[NAME]["RegisteredStatusNotifierItems"]
        items.append(dbus.String(bus_name + path))
        print(f"registered {bus_name} {path}", flush=True)
        self.EmitSignal(NAME, "StatusNotifierItemRegistered", "s", [bus_name + path])

    @dbus.service.method(NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    Watcher(
        bus,
        PATH,
        NAME,
        {
            "RegisteredStatusNotifierItems": dbus.Array([], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        },
    )
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("watching", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
