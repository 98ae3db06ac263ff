#!/usr/bin/python3
"""A stand-in for BlueZ's profile manager on a private bus, for the library's tests.

It owns org.bluez, serves org.bluez.ProfileManager1 at /org/bluez (recording each registration
and unregistration) and a control interface on the same object, org.veltramonic.test.FakeBluez, through
which a test reads what was registered and makes a "phone" connect: Connect(profile, device)
creates a socketpair, hands one end to the profile's NewConnection and returns the other end
(ConnectPackets: the same with packet sockets).

Usage: fake_bluez.py BUS_ADDRESS [accept|refuse|silent]
  accept  registrations succeed (the default)
  refuse  RegisterProfile fails with org.bluez.Error.NotPermitted, as when another holder (the
          input plugin, for HID) has the service
  silent  RegisterProfile is never answered
Prints "ready" once it owns the name.
"""

import json
import socket
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.bluez.ProfileManager1"
CONTROL = "org.veltramonic.test.FakeBluez"


def plain(value):
    """D-Bus values as JSON-friendly Python values."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32,
                          dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    return str(value)


class FakeBluez(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, "/org/bluez")
        self.bus = bus
        self.mode = mode
        self.registered = {}  # path -> {"sender", "uuid", "options"}
        self.unregistered = []
        self.connections = []  # {"profile", "device", "result"}
        self.waiters = []  # SettledState calls waiting for every connection's answer

    @dbus.service.method(MANAGER, in_signature="osa{sv}", out_signature="",
                         sender_keyword="sender", async_callbacks=("reply", "error"))
    def RegisterProfile(self, path, uuid, options, sender=None, reply=None, error=None):
        if self.mode == "silent":
            return  # never answered
        if self.mode == "refuse":
            error(dbus.exceptions.DBusException("UUID already registered",
                                                name="org.bluez.Error.NotPermitted"))
            return
        if str(path) in self.registered:
            error(dbus.exceptions.DBusException("already registered",
                                                name="org.bluez.Error.AlreadyExists"))
            return
        self.registered[str(path)] = {"sender": str(sender), "uuid": str(uuid),
                                      "options": plain(options)}
        reply()

    @dbus.service.method(MANAGER, in_signature="o", out_signature="", sender_keyword="sender")
    def UnregisterProfile(self, path, sender=None):
        if str(path) not in self.registered:
            raise dbus.exceptions.DBusException("not registered",
                                                name="org.bluez.Error.DoesNotExist")
        del self.registered[str(path)]
        self.unregistered.append(str(path))

    def profile(self, path):
        entry = self.registered[str(path)]
        return self.bus.get_object(entry["sender"], str(path))

    def state(self):
        return json.dumps({"registered": self.registered, "unregistered": self.unregistered,
                           "connections": self.connections})

    @dbus.service.method(CONTROL, in_signature="", out_signature="s")
    def State(self):
        return self.state()

    @dbus.service.method(CONTROL, in_signature="", out_signature="s",
                         async_callbacks=("reply", "error"))
    def SettledState(self, reply=None, error=None):
        """The state once every NewConnection has been answered."""
        self.waiters.append(reply)
        self.settle()

    def settle(self):
        if all(c["result"] != "pending" for c in self.connections):
            waiters, self.waiters = self.waiters, []
            for reply in waiters:
                reply(self.state())

    @dbus.service.method(CONTROL, in_signature="oo", out_signature="h")
    def Connect(self, path, device):
        """A stream link, as RFCOMM is."""
        return self.connect(path, device, socket.SOCK_STREAM)

    @dbus.service.method(CONTROL, in_signature="oo", out_signature="h")
    def ConnectPackets(self, path, device):
        """A packet link, as L2CAP is."""
        return self.connect(path, device, socket.SOCK_SEQPACKET)

    def connect(self, path, device, kind):
        ours, phone = socket.socketpair(socket.AF_UNIX, kind)
        record = {"profile": str(path), "device": str(device), "result": "pending"}
        self.connections.append(record)

        def done():
            record["result"] = "accepted"
            self.settle()

        def failed(e):
            record["result"] = e.get_dbus_name() or "failed"
            self.settle()

        self.profile(path).NewConnection(
            dbus.ObjectPath(device), dbus.types.UnixFd(ours), dbus.Dictionary({}, signature="sv"),
            dbus_interface="org.bluez.Profile1", reply_handler=done, error_handler=failed)
        ours.close()  # dbus holds its own copy until the call is sent
        result = dbus.types.UnixFd(phone)
        phone.close()
        return result

    @dbus.service.method(CONTROL, in_signature="oo", out_signature="")
    def Disconnect(self, path, device):
        self.profile(path).RequestDisconnection(dbus.ObjectPath(device),
                                                dbus_interface="org.bluez.Profile1")

    @dbus.service.method(CONTROL, in_signature="o", out_signature="")
    def Release(self, path):
        self.profile(path).Release(dbus_interface="org.bluez.Profile1")
        del self.registered[str(path)]


def main():
    address = sys.argv[1]
    mode = sys.argv[2] if len(sys.argv) > 2 else "accept"
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    name = dbus.service.BusName("org.bluez", bus)
    fake = FakeBluez(bus, mode)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, fake


if __name__ == "__main__":
    main()
