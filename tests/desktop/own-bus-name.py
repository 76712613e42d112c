#!/usr/bin/python3
# own-bus-name.py NAME: owns NAME on the session bus until its standard input is closed or
# written to, as a running desktop owns its name.
import sys

from gi.repository import Gio, GLib

Gio.bus_own_name(Gio.BusType.SESSION, sys.argv[1], Gio.BusNameOwnerFlags.NONE, None, None, None)
loop = GLib.MainLoop()
GLib.io_add_watch(sys.stdin.fileno(), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, lambda *args: loop.quit())
loop.run()
