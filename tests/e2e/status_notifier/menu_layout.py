#!/usr/bin/env python3
"""Prints, as JSON, the top-level entries of a status-notifier item's
exported menu: [{"label", "enabled", "type"}, ...].

Usage: menu_layout.py BUS_NAME ITEM_PATH
"""

import json
import sys

import dbus


def main():
    bus_name, item_path = sys.argv[1:3]
    bus = dbus.SessionBus()
    item = bus.get_object(bus_name, item_path)
    menu_path = item.Get("org.kde.StatusNotifierItem", "Menu", dbus_interface=dbus.PROPERTIES_IFACE)
    menu = bus.get_object(bus_name, menu_path)
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface="com.canonical.dbusmenu")
    entries = []
    for child in children:
        _, props, _ = child
        if not bool(props.get("visible", True)):
            continue
        entries.append(
            {
                "label": str(props.get("label", "")),
                "enabled": bool(props.get("enabled", True)),
                "type": str(props.get("type", "standard")),
            }
        )
    print(json.dumps(entries, ensure_ascii=False))


if __name__ == "__main__":
    main()
