#!/usr/bin/python3
# A Wayland-native test window for the Wayland test bed (tests/support/WaylandDesktop.h): undecorated,
# of one colour, of the size asked; it appends what it receives to the events file, one line each:
#   mapped | focus in | focus out | click X Y BUTTON | key NAME CODEPOINT
# Usage: wayland-test-window.py EVENTS_FILE WIDTH HEIGHT RRGGBB TITLE   (run with GDK_BACKEND=wayland)
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

events_file, width, height, colour, title = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
log = open(events_file, 'a', buffering=1)

window = Gtk.Window(title=title)
window.set_decorated(False)
window.set_resizable(False)
window.set_default_size(width, height)
area = Gtk.EventBox()
area.set_size_request(width, height)
window.add(area)
css = Gtk.CssProvider()
css.load_from_data(('window, window * { background: #%s; }' % colour).encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.FOCUS_CHANGE_MASK)


def on_click(_widget, event):
    log.write('click %d %d %d\n' % (event.x, event.y, event.button))
    return False


def on_key(_widget, event):
    log.write('key %s %d\n' % (Gdk.keyval_name(event.keyval), Gdk.keyval_to_unicode(event.keyval)))
    return False


window.connect('button-press-event', on_click)
window.connect('key-press-event', on_key)
window.connect('focus-in-event', lambda *_: log.write('focus in\n') and False)
window.connect('focus-out-event', lambda *_: log.write('focus out\n') and False)
window.connect('map-event', lambda *_: log.write('mapped\n') and False)
window.connect('destroy', Gtk.main_quit)
window.show_all()
Gtk.main()
