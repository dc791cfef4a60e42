"""A small GTK window that offers the files named on its command line as a
drag source (text/uri-list), for the window tests to drag onto Kelvane with
xdotool. It sits at the screen's right edge, prints "ready" once shown and
"ended" when a drag is over (the target has its data by then)."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

X, Y, SIZE = 1460, 10, 120


def main(paths):
    window = Gtk.Window(title="drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(X, Y)
    button = Gtk.Button(label="files")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()
    button.connect("drag-data-get",
                   lambda w, ctx, data, info, time: data.set_uris([GLib.filename_to_uri(p) for p in paths]))
    button.connect("drag-end", lambda w, ctx: print("ended", flush=True))
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: print("ready", flush=True))
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
