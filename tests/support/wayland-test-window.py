#!/usr/bin/python3
# A Wayland-native test window for the Wayland test bed (tests/support/WaylandDesktop.h): undecorated,
# of one colour, of the size asked; it appends what it receives to the events file, one line each:
#   mapped | focus in | focus out | click X Y BUTTON | key NAME CODEPOINT | turned RRGGBB MONOTONIC_NS
# Given a second colour, it turns to the other of the two on each press and says when ("turned").
# Usage: wayland-test-window.py EVENTS_FILE WIDTH HEIGHT RRGGBB TITLE [RRGGBB]   (run with GDK_BACKEND=wayland)
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('Gdk', '3.0')
from gi.repository import Gdk, Gtk  # noqa: E402

events_file, width, height, colour, title = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
turns = [colour, sys.argv[6]] if len(sys.argv) > 6 else None
shown = 0
log = open(events_file, 'a', buffering=1)

window = Gtk.Window(title=title)
window.set_decorated(False)
window.set_resizable(False)
window.set_default_size(width, height)
area = Gtk.EventBox()
area.set_size_request(width, height)
window.add(area)
css = Gtk.CssProvider()
style = 'window, window * { background: #%s; }' % colour
if turns:
    style += ' window.turned, window.turned * { background: #%s; }' % turns[1]
css.load_from_data(style.encode())
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)

window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.FOCUS_CHANGE_MASK)


def on_click(_widget, event):
    global shown
    log.write('click %d %d %d\n' % (event.x, event.y, event.button))
    # A quick second press comes twice (again as a double click's): it turns the window once.
    if turns and event.type == Gdk.EventType.BUTTON_PRESS:
        shown = 1 - shown
        context = window.get_style_context()
        context.add_class('turned') if shown else context.remove_class('turned')
        log.write('turned %s %d\n' % (turns[shown], time.monotonic_ns()))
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
