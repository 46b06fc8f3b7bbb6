#!/usr/bin/env python3
"""A stand-in for the desktop's status-notifier watcher, and a reader of the items it sees.

    sn_watcher.py serve                  takes the name org.kde.StatusNotifierWatcher on the
                                         session bus of DBUS_SESSION_BUS_ADDRESS; prints "ready",
                                         then "registered <bus name> <object path>" per item
    sn_watcher.py item NAME PATH         prints the item's properties and its menu as JSON
                                         ({"gone": true} once the item has left the bus)
    sn_watcher.py click NAME MENU ID     clicks entry ID of the item's menu

Runs under the system's python3, which has python3-gi, whichever python runs the tests.
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

items = []


def say(*words):
    print(*words, flush=True)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        # An item names its object path (its bus name is the caller) or a bus name.
        name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(f"{name}{obj}")
        say("registered", name, obj)

        def vanished(_conn, _name, key=f"{name}{obj}", n=name, o=obj):
            if key in items:
                items.remove(key)
                say("gone", n, o)

        Gio.bus_watch_name_on_connection(connection, name, Gio.BusNameWatcherFlags.NONE, None, vanished)
        connection.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def bus_call(bus, name, path, interface, method, args, reply):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 3000, None)


def menu_tree(layout):
    """[{id, label, items}] of a dbusmenu layout's children."""
    out = []
    for child in layout[2]:
        entry_id, props, _below = child
        out.append({"id": entry_id, "label": props.get("label", props.get("type", "")), "items": menu_tree(child)})
    return out


def item(name, path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = {}
    try:
        for prop in ("Title", "IconAccessibleDesc", "IconThemePath", "IconName", "Status", "Menu"):
            value = bus_call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)), "(v)")
            props[prop] = value.unpack()[0]
    except GLib.Error:
        print(json.dumps({"gone": True}))
        return 0
    layout = bus_call(bus, name, props["Menu"], "com.canonical.dbusmenu", "GetLayout",
                      GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()[1]
    props["menu"] = menu_tree(layout)
    print(json.dumps(props))
    return 0


def click(name, menu_path, entry_id):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus_call(bus, name, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (int(entry_id), "clicked", GLib.Variant("s", ""), 0)), None)
    return 0


def serve():
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    loop = GLib.MainLoop()

    def on_bus(connection, _name):
        connection.register_object(PATH, info, on_call, on_get, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: say("ready"), lambda *_: loop.quit())
    loop.run()
    return 0


if __name__ == "__main__":
    command, *args = sys.argv[1:] or ["serve"]
    sys.exit({"serve": serve, "item": item, "click": click}[command](*args))
