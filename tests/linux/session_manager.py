"""A desktop's session manager (the org.gnome.SessionManager interface, as
GNOME publishes it) on the session bus, for tests. Clients register; a line
on standard input logs out ("log-out", or "log-out cancel" to call it off
after the question), as the desktop does it: QueryEndSession to every
client, then EndSession (or CancelEndSession), each waiting for the
client's EndSessionResponse. One client is watched, by the application
id given as the argument. What happens is written to standard output, a
line each, ending with "done". Run with Debian's python3 (GObject bindings)."""

import os
import sys

from gi.repository import Gio, GLib

MANAGER = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="RegisterClient">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="UnregisterClient"><arg type="o" direction="in"/></method>
  </interface>
</node>"""
CLIENT = """
<node>
  <interface name="org.gnome.SessionManager.ClientPrivate">
    <method name="EndSessionResponse"><arg type="b" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="Stop"/>
    <signal name="QueryEndSession"><arg type="u"/></signal>
    <signal name="EndSession"><arg type="u"/></signal>
    <signal name="CancelEndSession"/>
  </interface>
</node>"""
CLIENT_PATH = "/org/gnome/SessionManager/Client1"
# How long a client may take to answer, as a desktop allows it.
ANSWER_WAIT_MS = 10000

# The application id of the client that is logged out; others are left alone.
watched = sys.argv[1]
state = {"client": None, "waiting": None, "timer": 0, "cancel": False}
bus = None


def say(line):
    print(line, flush=True)


def on_manager_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterClient":
        app_id = params.unpack()[0]
        # Other clients of the session (the accessibility bus, say) get an
        # object that is never asked anything.
        if app_id != watched:
            invocation.return_value(GLib.Variant("(o)", ("/org/gnome/SessionManager/Other",)))
            return
        state["client"] = sender
        say("registered")
        invocation.return_value(GLib.Variant("(o)", (CLIENT_PATH,)))
    else:
        if params.unpack()[0] == CLIENT_PATH and sender == state["client"]:
            state["client"] = None
            say("unregistered")
        invocation.return_value(None)


def on_client_call(connection, sender, path, interface, method, params, invocation):
    invocation.return_value(None)
    if sender != state["client"] or not state["waiting"]:
        return
    stage = state["waiting"]
    state["waiting"] = None
    GLib.source_remove(state["timer"])
    say(f"{stage} answered")
    after(stage)


def emit(name, args=None):
    bus.emit_signal(state["client"], CLIENT_PATH, "org.gnome.SessionManager.ClientPrivate", name, args)


def ask(stage):
    state["waiting"] = stage
    state["timer"] = GLib.timeout_add(ANSWER_WAIT_MS, unanswered)
    emit(stage, GLib.Variant("(u)", (0,)))


def unanswered():
    stage = state["waiting"]
    state["waiting"] = None
    say(f"{stage} unanswered")
    after(stage)
    return False


def after(stage):
    if stage == "QueryEndSession":
        if state["cancel"]:
            emit("CancelEndSession")
            say("done")
        else:
            ask("EndSession")
    else:
        say("done")


pending_input = b""


def on_input(channel, condition):
    global pending_input
    data = os.read(sys.stdin.fileno(), 4096)
    if not data:
        loop.quit()
        return False
    pending_input += data
    while b"\n" in pending_input:
        line, pending_input = pending_input.split(b"\n", 1)
        command(line.decode())
    return True


def command(line):
    if line.startswith("log-out") and state["client"]:
        state["cancel"] = "cancel" in line
        ask("QueryEndSession")
    elif line.startswith("log-out"):
        say("no client")
        say("done")


def on_bus(connection, name):
    global bus
    bus = connection
    manager = Gio.DBusNodeInfo.new_for_xml(MANAGER).interfaces[0]
    client = Gio.DBusNodeInfo.new_for_xml(CLIENT).interfaces[0]
    connection.register_object("/org/gnome/SessionManager", manager, on_manager_call, None, None)
    connection.register_object(CLIENT_PATH, client, on_client_call, None, None)


def on_name(connection, name):
    say("ready")


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.gnome.SessionManager", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_input)
loop.run()
