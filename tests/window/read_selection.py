"""Prints the text of the X primary selection (what is selected now) on
the display in DISPLAY, nothing when there is none: for the window tests to
read back what a text field holds."""

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

print(Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).wait_for_text() or "", end="")
