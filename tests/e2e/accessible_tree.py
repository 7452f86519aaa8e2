#!/usr/bin/python3
# Prints what the accessibility bus shows of one application, as a screen reader reads it:
# a line per element, "<depth>|<role>|<name>|<description>|<showing: 0 or 1>".
#   accessible_tree.py <application name>
import sys

import pyatspi


def walk(node, depth, lines):
    showing = node.getState().contains(pyatspi.STATE_SHOWING)
    lines.append("%d|%s|%s|%s|%d" % (depth, node.getRoleName(), node.name or "",
                                      (node.description or "").replace("\n", " "),
                                      1 if showing else 0))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, lines)


def main():
    lines = []
    for application in pyatspi.Registry.getDesktop(0):
        if application is not None and application.name == sys.argv[1]:
            walk(application, 0, lines)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
