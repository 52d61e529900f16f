#!/usr/bin/python3
"""Asks an office that listens on a UNO pipe about the presentation it has open:

    office_document.py PIPE

prints "modified False slides 3". Run by Debian's own Python, which has the UNO bridge.
"""
import sys
import time

import uno


def connect(pipe, timeout=90):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    deadline = time.monotonic() + timeout
    while True:
        try:
            return resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
        except Exception:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def main():
    context = connect(sys.argv[1])
    desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop",
                                                               context)
    # The office takes connections before it has loaded the document it was started with.
    deadline = time.monotonic() + 60
    while True:
        components = desktop.getComponents().createEnumeration()
        while components.hasMoreElements():
            document = components.nextElement()
            if hasattr(document, "getDrawPages"):
                print("modified", document.isModified(), "slides",
                      document.getDrawPages().getCount())
                return
        if time.monotonic() > deadline:
            break
        time.sleep(0.2)
    print("no presentation")


if __name__ == "__main__":
    main()
