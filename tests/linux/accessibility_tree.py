"""Prints what a screen reader sees of the running clients, as JSON: every
accessible object of every application on the session's accessibility bus,
in tree order. Run with Debian's python3, which has pyatspi."""

import json

import pyatspi
from gi.repository import GLib

# A stuck page's process answers nothing: its part of the tree is left out
# after a short wait instead of the default 25 s per call.
pyatspi.setTimeout(1500, 15000)


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return ""


def language_of(node):
    try:
        attrs, _, _ = node.queryText().getAttributeRun(0, True)
    except (NotImplementedError, Exception):
        return ""
    return next((a.split(":", 1)[1] for a in attrs if a.startswith("language:")), "")


def document_uri(node):
    try:
        attrs = node.queryDocument().getAttributes()
    except NotImplementedError:
        return ""
    return next((a.split(":", 1)[1] for a in attrs if a.startswith("URI:")), "")


def box_of(node):
    """x, y, width, height on the screen."""
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        return None
    return [e.x, e.y, e.width, e.height]


def walk(node, depth, out):
    try:
        visit(node, depth, out)
    except GLib.Error:
        pass  # that object's process did not answer


def visit(node, depth, out):
    state = node.getState()
    attrs = dict(a.split(":", 1) for a in node.getAttributes() if ":" in a)
    out.append({
        "depth": depth, "role": node.getRoleName(), "name": node.name, "description": node.description,
        "text": text_of(node), "language": language_of(node), "xml-roles": attrs.get("xml-roles", ""),
        "focused": state.contains(pyatspi.STATE_FOCUSED), "showing": state.contains(pyatspi.STATE_SHOWING),
        "uri": document_uri(node), "box": box_of(node),
    })
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, out)



nodes = []
for app in pyatspi.Registry.getDesktop(0):
    if app is not None:
        walk(app, 0, nodes)
print(json.dumps(nodes))
