#!/usr/bin/python3
"""Read StatusNotifierItems the way a tray host does, over the session bus.

  sni.py list                 one line per registered item: bus name, Id, Status, tooltip title
  sni.py tooltip [ID]         the ToolTip title of the item whose Id is ID (default: the first item)
  sni.py menu [ID]            its dbusmenu: "<id> <type> <enabled|disabled> <label>" per entry, nested
                              entries indented
  sni.py click LABEL [ID]     send the dbusmenu "clicked" event to the entry with that label
Exit status 1 when there is no such item or entry.
"""
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(dest, path, iface, method, args=None, reply='(v)'):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(dest, path, iface, name):
    return call(dest, path, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (iface, name)))[0]


def items():
    """(bus name, object path) of each registered item; entries are "name" or "name/path"."""
    out = []
    for entry in prop('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher',
                      'RegisteredStatusNotifierItems'):
        name, _, path = entry.partition('/')
        out.append((name, '/' + path if path else '/StatusNotifierItem'))
    return out


def item_prop(item, name):
    return prop(item[0], item[1], 'org.kde.StatusNotifierItem', name)


def find(item_id):
    for it in items():
        if item_id is None or item_prop(it, 'Id') == item_id:
            return it
    sys.exit('no StatusNotifierItem' + (' with Id %r' % item_id if item_id else ''))


def layout(it):
    menu_path = item_prop(it, 'Menu')
    _, root = call(it[0], menu_path, 'com.canonical.dbusmenu', 'GetLayout',
                   GLib.Variant('(iias)', (0, -1, [])), reply='(u(ia{sv}av))')
    return menu_path, root


def walk(node, depth=0):
    node_id, props, children = node
    for child in children:
        cid, cprops, _ = child
        yield depth, cid, cprops
        yield from walk(child, depth + 1)


def main(argv):
    cmd = argv[1] if len(argv) > 1 else 'list'
    if cmd == 'list':
        for it in items():
            title = item_prop(it, 'ToolTip')[2]
            print(it[0], item_prop(it, 'Id'), item_prop(it, 'Status'), repr(title))
    elif cmd == 'tooltip':
        print(item_prop(find(argv[2] if len(argv) > 2 else None), 'ToolTip')[2])
    elif cmd == 'menu':
        _, root = layout(find(argv[2] if len(argv) > 2 else None))
        for depth, cid, p in walk(root):
            print('  ' * depth + '%d %s %s %s' % (cid, p.get('type', 'standard'),
                                                  'enabled' if p.get('enabled', True) else 'disabled',
                                                  p.get('label', '')))
    elif cmd == 'click':
        it = find(argv[3] if len(argv) > 3 else None)
        menu_path, root = layout(it)
        ids = [cid for _, cid, p in walk(root) if p.get('label') == argv[2]]
        if not ids:
            sys.exit('no menu entry %r' % argv[2])
        call(it[0], menu_path, 'com.canonical.dbusmenu', 'Event',
             GLib.Variant('(isvu)', (ids[0], 'clicked', GLib.Variant('i', 0), 0)), reply=None)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main(sys.argv)
