"""Reads and drives Fenwave's accessibility tree over AT-SPI, as a screen
reader does.  Run by accessibility_test.sh (which starts the buses, the X
server and the program); argument: the program's PID.  Exit code 0 when
every check holds; each fault is printed."""

import os
import re
import sys
import time

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # get_action_name: Debian 12 has no other
PID = int(sys.argv[1])
BANDS = ["LF", "LM", "HM", "HF"]
KNOBS = [f"{b} {k}" for b in BANDS for k in ("gain", "frequency")]
LAMPS = ["HI RES", "LO RES", "EXAMPLE 1", "EXAMPLE 2", "EXAMPLE 3"]
VALUE_IN_WORDS = re.compile(r"^-?\d+(\.\d+)? (dB|Hz|kHz)$")
faults = []
checks = 0


def check(condition, what):
    global checks
    checks += 1
    if not condition:
        faults.append(what)
        print("FAULT:", what)
    return condition


announced = []  # names of objects whose checked state was announced as changed


described = []  # names of objects whose description was announced as changed


def on_checked_changed(event):
    announced.append(event.source.get_name())


def on_description_changed(event):
    described.append(event.source.get_name())


def wait_until(predicate, seconds=15.0):
    """Polls observed state until it holds, bounded in time; events that
    arrived meanwhile are dispatched."""
    deadline = time.monotonic() + seconds
    while True:
        while GLib.MainContext.default().iteration(False):
            pass
        Atspi.Accessible.clear_cache(application)
        try:
            if predicate():
                return True
        except GLib.Error:
            pass
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)


def walk(node, found):
    found.append(node)
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, found)
    return found


def find_application():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == PID:
            return app
    return None


def by(role, name, objects):
    return [o for o in objects if o.get_role_name() == role and o.get_name() == name]


def checked(o):
    return o.get_state_set().contains(Atspi.StateType.CHECKED)


def press(o, name="Press"):
    action = o.get_action_iface()
    names = [Atspi.Action.get_action_name(action, i) for i in range(action.get_n_actions())]
    if not check(name in names, f"{o.get_name()} has a {name} action (has {names})"):
        return
    action.do_action(names.index(name))


# -- the tree -----------------------------------------------------------------
application = None
deadline = time.monotonic() + 30
while application is None and time.monotonic() < deadline:
    application = find_application()
    if application is None:
        time.sleep(0.1)
if application is None:
    print("FAULT: Fenwave did not appear on the accessibility bus")
    sys.exit(1)
application.set_cache_mask(Atspi.Cache.NONE)
if not wait_until(lambda: len([o for o in walk(application, []) if o.get_role_name() == "dial"]) == 8, 30):
    print("FAULT: the eight knobs did not appear")
    sys.exit(1)
objects = walk(application, [])

knobs = {}
for name in KNOBS:
    found = by("dial", name, objects)
    if check(len(found) == 1, f"one knob named {name!r}"):
        knobs[name] = found[0]
for name, knob in knobs.items():
    description = knob.get_description()
    check(VALUE_IN_WORDS.match(description), f"{name}: value in words, got {description!r}")
    value = knob.get_value_iface()
    if check(value is not None, f"{name}: a value"):
        # The number a screen reader speaks is the value in the unit shown.
        words = VALUE_IN_WORDS.match(description)
        if words:
            shown = float(words.group(0).split()[0]) * (1000 if words.group(2) == "kHz" else 1)
            check(abs(value.get_current_value() - shown) <= max(0.05, shown * 0.005),
                  f"{name}: spoken value {value.get_current_value()} for {description!r}")
    check(knob.get_state_set().contains(Atspi.StateType.FOCUSABLE), f"{name}: focusable")

boxes = [o for o in objects if o.get_role_name() == "text"]
check(len(boxes) == 8, f"eight value boxes, found {len(boxes)}")
for box in boxes:
    name = box.get_name()
    check(name in knobs, f"value box named after its knob, got {name!r}")
    labels = [r.get_target(0) for r in box.get_relation_set()
              if r.get_relation_type() == Atspi.RelationType.LABELLED_BY and r.get_n_targets() > 0]
    check(any(t.get_role_name() == "dial" and t.get_name() == name for t in labels),
          f"value box {name!r} labelled by its knob")
    if name in knobs:
        text = box.get_text_iface().get_text(0, -1)
        check(text.replace(" ", "") == knobs[name].get_description().replace(" ", ""),
              f"{name}: box shows {text!r}, knob says {knobs[name].get_description()!r}")

lamps = {}
for name in LAMPS + ["FLATTEN"]:
    found = [o for o in objects if o.get_name() == name and o.get_role_name() in ("push button", "check box", "toggle button")]
    if check(len(found) == 1, f"one button named {name!r}"):
        lamps[name] = found[0]
flatten = lamps.pop("FLATTEN", None)
for name, lamp in lamps.items():
    # Qt 6.4's bridge carries no checkable state; the role says it.
    check(lamp.get_state_set().contains(Atspi.StateType.CHECKABLE) or
          lamp.get_role_name() in ("check box", "toggle button"), f"{name}: checkable ({lamp.get_role_name()})")
if flatten is not None:
    check(flatten.get_state_set().contains(Atspi.StateType.FOCUSABLE), "FLATTEN: focusable")

# A menu item's name carries its accelerator after a tab ("High Resolution\tAlt+H").
menu = {o.get_name().split("\t")[0]: o for o in objects if o.get_role_name() in ("menu item", "check menu item")}
graphs = [o for o in objects if o.get_name() == "Response graph"]
check(len(graphs) == 1 and graphs[0].get_role_name() != "filler", "the graph is named and not a filler")
graph = graphs[0] if graphs else None


def lamp_states():
    return {name: checked(lamp) for name, lamp in lamps.items()}


def expect_lamps(lit, resolution_high):
    want = {name: name in lit for name in lamps}
    ok = wait_until(lambda: lamp_states() == want and
                    checked(menu["High Resolution"]) == resolution_high and
                    checked(menu["Low Resolution"]) == (not resolution_high))
    check(ok, f"lamps {lamp_states()} (want {want}), menu high {checked(menu['High Resolution'])}")


# -- check marks and lamps from the start, then through actions ----------------
listener = Atspi.EventListener.new(on_checked_changed)
listener.register("object:state-changed:checked")
description_listener = Atspi.EventListener.new(on_description_changed)
description_listener.register("object:property-change:accessible-description")
if check(len(lamps) == 5 and "High Resolution" in menu and "Low Resolution" in menu,
         f"five lamp keys and the resolution menu items (menu {sorted(menu)})"):
    expect_lamps({"HI RES"}, True)
    announced.clear()
    press(lamps["LO RES"])
    expect_lamps({"LO RES"}, False)
    check(wait_until(lambda: "LO RES" in announced and "HI RES" in announced),
          f"the lamps' changes are announced (seen {sorted(set(announced))})")
    if graph is not None:
        check(wait_until(lambda: "30 dB" in graph.get_description()), "graph description follows the scale")
    press(lamps["HI RES"])
    expect_lamps({"HI RES"}, True)
    press(lamps["EXAMPLE 1"])
    expect_lamps({"HI RES", "EXAMPLE 1"}, True)
    press(lamps["EXAMPLE 2"], "Toggle")
    expect_lamps({"HI RES", "EXAMPLE 2"}, True)
    press(lamps["EXAMPLE 2"])
    expect_lamps({"HI RES"}, True)

# -- FLATTEN through its action ------------------------------------------------
if flatten is not None and "LF gain" in knobs and graph is not None:
    lf = knobs["LF gain"]
    described.clear()
    lf.get_value_iface().set_current_value(6.0)  # in dB, as spoken
    check(wait_until(lambda: lf.get_description() == "6.0 dB"), f"LF gain set to 6 dB: {lf.get_description()!r}")
    check(wait_until(lambda: "LF gain" in described and "Response graph" in described),
          f"the new value in words is announced (seen {sorted(set(described))})")
    # The curve itself has the boost once the graph describes it.
    check(wait_until(lambda: re.search(r"LF (5\.[89]|6\.[01]) dB", graph.get_description())),
          f"graph shows the LF boost: {graph.get_description()!r}")
    # Two knobs set at once (bands far apart, so each one's response is its
    # gain): the description follows both, however the graph's updates fall
    # together, and gives the response itself, not the row it is drawn on.
    def described_gain(band):
        found = re.search(band + r" (-?\d+\.\d) dB", graph.get_description())
        return float(found.group(1)) if found else None

    if "HF gain" in knobs:
        hf = knobs["HF gain"]
        for db in (3.0, 8.0, -4.0, 5.5, -7.5, 9.0):
            lf.get_value_iface().set_current_value(db)
            hf.get_value_iface().set_current_value(db)
            check(wait_until(lambda: all(g is not None and abs(g - db) <= 0.1
                                         for g in (described_gain("LF"), described_gain("HF"))), 5),
                  f"LF and HF set to {db} dB, the graph says {graph.get_description()!r}")
    # Values far outside a knob's range land at its end, for every kind of
    # knob (a conversion that overflowed sent a gain to -10 dB).
    ends = {"LF gain": ("10.0 dB", "-10.0 dB"), "HF gain": ("10.0 dB", "-10.0 dB"),
            "LF frequency": ("200 Hz", "20.0 Hz"), "HF frequency": ("20.0 kHz", "1.50 kHz")}
    for name, (top, bottom) in ends.items():
        if name not in knobs:
            continue
        knob = knobs[name]
        for value, want in ((1e18, top), (1e300, top), (-1e18, bottom), (-1e300, bottom), (1e17, top)):
            knob.get_value_iface().set_current_value(value)
            check(wait_until(lambda: knob.get_description() == want, 5),
                  f"{name} set to {value}: {knob.get_description()!r}, want {want!r}")
    # Every knob away from its flat value: FLATTEN then announces every
    # band's knobs, each with its new value in words.
    for name, knob in knobs.items():
        value = knob.get_value_iface()
        value.set_current_value(4.0 if name.endswith("gain") else value.get_maximum_value())
    check(wait_until(lambda: all(k.get_description() not in ("0.0 dB", "70.0 Hz", "500 Hz", "2.50 kHz", "7.00 kHz")
                                 for k in knobs.values()), 5),
          f"every knob moved: {[k.get_description() for k in knobs.values()]}")
    described.clear()
    press(flatten)
    check(wait_until(lambda: all(name in described for name in knobs), 5),
          f"FLATTEN announces every band's knobs (seen {sorted(set(described))})")
    check(wait_until(lambda: all(VALUE_IN_WORDS.match(k.get_description()) for k in knobs.values()), 5),
          "each in words with its unit")
    check(wait_until(lambda: lf.get_description() == "0.0 dB"), f"FLATTEN flattened LF gain: {lf.get_description()!r}")
    check(wait_until(lambda: graph.get_description().startswith("LF 0.0 dB")),
          f"graph flat again: {graph.get_description()!r}")

# -- the audio state: a status bar named "Audio state" ------------------------
states = [o for o in objects if o.get_role_name() == "status bar" and o.get_name() == "Audio state"]
if check(len(states) == 1, f"one status bar named 'Audio state', found {len(states)}"):
    state = states[0]
    # No server runs here: the state says so, whole.
    check(wait_until(lambda: state.get_description() in ("no audio server", "audio off")),
          f"audio state: {state.get_description()!r}")

# -- a menu command that opens a modal box, through its action -----------------
# The action is answered at once, not when the box closes (a screen reader
# would wait that long).
about = [o for o in objects if o.get_role_name() == "menu item" and o.get_name().startswith("About")]
if check(len(about) == 1, "one About menu item"):
    action = about[0].get_action_iface()
    try:
        Atspi.Action.do_action(action, 0)
        answered = True
    except GLib.Error as error:
        answered = False
        print("About's action:", error.message)
    check(answered, "About's Press action is answered while its box is open")

    def about_box():
        return [o for o in walk(application, []) if o.get_role_name() == "dialog" and o.get_name() == "About Fenwave"]

    if check(wait_until(lambda: len(about_box()) == 1), "the About box opened"):
        ok = [o for o in walk(about_box()[0], []) if o.get_role_name() == "push button" and o.get_name() == "OK"]
        if check(len(ok) == 1, "the About box has an OK button"):
            press(ok[0])
            check(wait_until(lambda: not about_box()), "OK closed the About box")

# -- the editing items: names with their keys; A/B through its action ----------
items = {o.get_name(): o for o in objects if o.get_role_name() in ("menu item", "check menu item")}
# Undo names the last step ("Undo LF Gain\tCtrl+Z").
check(any(n.startswith("Undo") and n.endswith("\tCtrl+Z") for n in items), f"an Undo item with Ctrl+Z ({sorted(items)})")
for name in ("Edit", "Redo\tCtrl+Shift+Z", "Compare A/B\tCtrl+B", "Copy A to B", "Copy B to A",
             "Open Preset...\tCtrl+O", "Save Preset\tCtrl+S", "Save Preset As...\tCtrl+Shift+S"):
    check(name in items, f"menu item {name!r} (items {sorted(items)})")
if "Compare A/B\tCtrl+B" in items:
    press(items["Compare A/B\tCtrl+B"], "Press")

    def setting():
        found = [o for o in [application] + walk(application, []) if o.get_name() == "A/B setting"]
        return found[0] if found else None

    check(wait_until(lambda: setting() is not None and setting().get_description() == "Setting B is active"),
          "the A/B setting says B is active")
    press(items["Compare A/B\tCtrl+B"], "Press")
    check(wait_until(lambda: setting() is not None and setting().get_description() == "Setting A is active"),
          "and A again")

# -- the zoom: the items with their keys; zoomed, the controls stay in the window -
for name in ("Zoom In\tCtrl+=", "Zoom Out\tCtrl+-", "Zoom 100 %\tCtrl+0", "Zoom 150 %", "Zoom 200 %"):
    check(name in items, f"menu item {name!r} (items {sorted(items)})")


def window_controls():
    """The application's windows, and the named controls inside the frame."""
    windows = [application.get_child_at_index(i) for i in range(application.get_child_count())]
    frames = [w for w in windows if w is not None and w.get_name() == "Fenwave"]
    inside = walk(frames[0], []) if frames else []
    return len(windows), sorted(o.get_name() for o in inside if o.get_role_name() in ("dial", "chart"))


windows_at_100, controls_at_100 = window_controls()
check("LF gain" in controls_at_100 and "Response graph" in controls_at_100,
      f"the knobs and the graph are in the window ({controls_at_100})")
for zoom in ("Zoom 200 %", "Zoom 150 %"):
    if zoom in items:
        press(items[zoom], "Press")
        check(wait_until(lambda: window_controls() == (windows_at_100, controls_at_100)),
              f"{zoom}: the same controls inside the window, no other window ({window_controls()})")
if "Zoom 100 %\tCtrl+0" in items:
    press(items["Zoom 100 %\tCtrl+0"], "Press")
    check(wait_until(lambda: window_controls() == (windows_at_100, controls_at_100)), "back at 100 %")

# -- Properties.GetAll on every object and interface ---------------------------
session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
a11y = Gio.DBusConnection.new_for_address_sync(
    address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
    None, None)
asked = 0
objects = [application] + walk(application, [])
for o in objects:
    bus_name, path = o.app.bus_name, o.path
    for interface in ["Accessible"] + [n for n in o.get_interfaces() if n != "Accessible"]:
        name = interface if "." in interface else "org.a11y.atspi." + interface
        try:
            reply = a11y.call_sync(bus_name, path, "org.freedesktop.DBus.Properties", "GetAll",
                                   GLib.Variant("(s)", (name,)), GLib.VariantType("(a{sv})"),
                                   Gio.DBusCallFlags.NONE, 5000, None)
            asked += 1
            properties = reply.unpack()[0]
            if name.endswith(".Accessible"):
                check(properties.get("Name") == o.get_name(), f"GetAll Name of {path}: {properties.get('Name')!r}")
            if name.endswith(".Value"):
                check("CurrentValue" in properties, f"GetAll CurrentValue of {path}")
            if name.endswith(".Action"):
                count = o.get_action_iface().get_n_actions()
                check(properties.get("NActions") == count,
                      f"GetAll NActions of {o.get_role_name()} {o.get_name()!r}: {properties.get('NActions')}, "
                      f"the object has {count}")
        except GLib.Error as error:
            check(False, f"GetAll {name} on {o.get_role_name()} {o.get_name()!r} ({path}): {error.message}")
        try:
            os.kill(PID, 0)
        except OSError:
            print(f"FAULT: Fenwave ended after GetAll {name} on {path}")
            sys.exit(1)
check(asked > 60, f"GetAll answered {asked} times")
# Nor does GetAll answer for an interface the object does not have.
for o in objects:
    if "EditableText" not in o.get_interfaces():
        try:
            a11y.call_sync(o.app.bus_name, o.path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.a11y.atspi.EditableText",)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)
            check(False, f"GetAll EditableText answered for {o.get_role_name()} {o.get_name()!r}")
        except GLib.Error:
            pass


# -- calls a careless or hostile client makes ------------------------------------
# Each must be answered (a reply or an error, never silence), and the program
# must go on answering afterwards.
def raw_call(path, interface, member, args=None, timeout=5000):
    """('reply', values) or ('error', D-Bus error name); ('none', message)
    when no answer came."""
    try:
        reply = a11y.call_sync(application.app.bus_name, path, interface, member, args, None,
                               Gio.DBusCallFlags.NONE, timeout, None)
        return ("reply", reply.unpack() if reply is not None else ())
    except GLib.Error as error:
        name = Gio.DBusError.get_remote_error(error)
        return ("error", name) if name else ("none", error.message)


def still_answering(after):
    answer = raw_call(application.path, "org.a11y.atspi.Accessible", "GetRole")
    if not check(answer[0] == "reply", f"Fenwave answers after {after}: {answer}"):
        print("FAULT: Fenwave stopped answering; the remaining calls are skipped")
        sys.exit(1)


def declared_methods(path):
    """(interface, method, input signature) as the object introspects itself."""
    import xml.etree.ElementTree as ET
    kind, values = raw_call(path, "org.freedesktop.DBus.Introspectable", "Introspect")
    if not check(kind == "reply", f"introspection of {path}: {values}"):
        return []
    xml = values[0]
    root = ET.fromstring(xml[xml.index("<node"):])
    return [(i.get("name"), m.get("name"),
             "".join(a.get("type") for a in m.findall("arg") if a.get("direction", "in") == "in"))
            for i in root.findall("interface") if i.get("name").startswith("org.a11y.atspi.")
            for m in i.findall("method")]


hostile = 0
objects = [application] + walk(application, [])
for o in objects:
    for interface, method, signature in declared_methods(o.path):
        # Too few arguments: the bridge reads them by position.
        if signature:
            answer = raw_call(o.path, interface, method, None)
            hostile += 1
            check(answer in (("error", "org.freedesktop.DBus.Error.InvalidArgs"),
                             ("error", "org.freedesktop.DBus.Error.NotSupported")),
                  f"{interface}.{method}() without arguments on {o.path}: {answer}")
        # A property read whose name makes the bridge take it as that method.
        if method.startswith("Get") and signature:
            answer = raw_call(o.path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (interface, method[3:])))
            hostile += 1
            check(answer[0] == "error", f"Properties.Get {interface} {method[3:]} on {o.path}: {answer}")
    for member, args in [("Get", GLib.Variant("(s)", ("org.a11y.atspi.Accessible",))),
                         ("Set", GLib.Variant("(ss)", ("org.a11y.atspi.Value", "CurrentValue"))),
                         ("Set", GLib.Variant("(ssv)", ("org.a11y.atspi.Accessible", "Name",
                                                        GLib.Variant("s", "x")))),
                         ("GetAll", None), ("GetAll", GLib.Variant("(i)", (1,)))]:
        answer = raw_call(o.path, "org.freedesktop.DBus.Properties", member, args)
        hostile += 1
        check(answer[0] == "error", f"Properties.{member}{args} on {o.path}: {answer}")
    answer = raw_call(o.path, "org.a11y.atspi.Accessible", "GetChildAtIndex", GLib.Variant("(s)", ("0",)))
    hostile += 1
    check(answer[0] == "error", f"GetChildAtIndex with a text on {o.path}: {answer}")
    still_answering(f"the malformed calls on {o.get_role_name()} {o.get_name()!r}")

answer = raw_call("/org/a11y/atspi/accessible/12345", "org.freedesktop.DBus.Properties", "GetAll",
                  GLib.Variant("(s)", ("org.a11y.atspi.Accessible",)))
check(answer[0] == "error", f"GetAll on an object that does not exist: {answer}")

if "LF gain" in knobs:
    # Value.SetCurrentValue called as the method AT-SPI declares it.
    lf = knobs["LF gain"]
    answer = raw_call(lf.path, "org.a11y.atspi.Value", "SetCurrentValue", GLib.Variant("(d)", (2.0,)))
    check(answer == ("reply", ()), f"Value.SetCurrentValue on LF gain: {answer}")
    still_answering("Value.SetCurrentValue")
    check(wait_until(lambda: lf.get_description() == "2.0 dB"), f"SetCurrentValue set LF gain: {lf.get_description()!r}")
if boxes:
    box = boxes[0]
    for member, args in [("GetRangeExtents", GLib.Variant("(iiu)", (0, 2**31 - 1, 0))),
                         ("GetRangeExtents", GLib.Variant("(iiu)", (-2**31, 3, 0)))]:
        answer = raw_call(box.path, "org.a11y.atspi.Text", member, args)
        check(answer == ("error", "org.freedesktop.DBus.Error.InvalidArgs"), f"Text.{member}{args}: {answer}")
        still_answering(f"Text.{member}{args}")
    answer = raw_call(box.path, "org.a11y.atspi.Text", "GetBoundedRanges",
                      GLib.Variant("(iiiiuuu)", (0, 0, 50, 50, 0, 0, 0)))
    check(answer[0] != "none", f"Text.GetBoundedRanges is answered: {answer}")
    answer = raw_call(box.path, "org.a11y.atspi.Text", "GetRangeExtents", GLib.Variant("(iiu)", (0, -1, 0)))
    check(answer[0] == "reply", f"Text.GetRangeExtents over the whole text: {answer}")
    # What a screen reader asks as the caret moves: the character, word,
    # sentence and line at, before and after each offset, the end included
    # (where the caret stands after typing).
    count = box.get_text_iface().get_character_count()
    for member in ("GetTextAtOffset", "GetTextBeforeOffset", "GetTextAfterOffset"):
        for boundary in range(7):
            for offset in (0, count, -1, count + 3):
                answer = raw_call(box.path, "org.a11y.atspi.Text", member, GLib.Variant("(iu)", (offset, boundary)))
                if not check(answer[0] == "reply", f"Text.{member}({offset}, {boundary}): {answer}"):
                    still_answering(f"Text.{member}({offset}, {boundary})")
    answer = raw_call(box.path, "org.a11y.atspi.Text", "GetTextAtOffset", GLib.Variant("(iu)", (count, 1)))
    check(answer[0] == "reply" and answer[1][0] == box.get_text_iface().get_text(0, -1),
          f"the word at the end of the box is its text: {answer}")
    answer = raw_call(box.path, "org.a11y.atspi.EditableText", "InsertText", GLib.Variant("(isi)", (0, "1", 2**31 - 1)))
    check(answer == ("error", "org.freedesktop.DBus.Error.InvalidArgs"), f"InsertText with a length past its text: {answer}")
    still_answering("EditableText.InsertText")
check(hostile > 300, f"{hostile} malformed calls made")

print(f"{checks} checks, {len(faults)} faults; {asked} GetAll calls answered, {hostile} malformed calls refused")
sys.exit(1 if faults else 0)
