"""A small GTK window that offers the files named on its command line as a
drag source (text/uri-list), for the window tests to drag onto Kelvane with
xdotool. It sits at the screen's right edge and prints a line for each step
a drag takes, as it sees it: "ready" once shown, "began" when a drag starts,
"accepted" once the window under the pointer takes the drop (a release then
drops), and "ended" when the drag is over (the target has its data by
then)."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

X, Y, SIZE = 1460, 10, 120


def say(line):
    print(line, flush=True)


class Acceptance:
    """Polls a drag's chosen action (set from the target's answers) until
    the target takes the drop or the drag is over."""

    def __init__(self):
        self.timer = None

    def watch(self, context):
        def poll():
            if not context.get_selected_action():
                return GLib.SOURCE_CONTINUE
            self.timer = None
            say("accepted")
            return GLib.SOURCE_REMOVE
        self.timer = GLib.timeout_add(20, poll)

    def stop(self):
        if self.timer is not None:
            GLib.source_remove(self.timer)
            self.timer = None


def main(paths):
    window = Gtk.Window(title="drag source")
    window.set_default_size(SIZE, SIZE)
    window.move(X, Y)
    button = Gtk.Button(label="files")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    button.drag_source_add_uri_targets()
    button.connect("drag-data-get",
                   lambda w, ctx, data, info, time: data.set_uris([GLib.filename_to_uri(p) for p in paths]))
    acceptance = Acceptance()

    def began(widget, context):
        say("began")
        acceptance.watch(context)

    def ended(widget, context):
        acceptance.stop()
        say("ended")
    button.connect("drag-begin", began)
    button.connect("drag-end", ended)
    window.add(button)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    GLib.idle_add(lambda: say("ready"))
    Gtk.main()


if __name__ == "__main__":
    main(sys.argv[1:])
