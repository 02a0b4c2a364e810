#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Each manual page as a reader gets it: scdoc, then groff's plain text. Fails on markup that
scdoc left in the text (_word_ or *word* that did not become italics or bold), on an example
line that did not come out as written (a lost continuation backslash runs the first line of a
command alone), and on exit statuses out of order.

Usage: check-man-pages.py MAN_FOLDER. Prints each fault and exits 1 when there is one.
"""

import os
import re
import subprocess
import sys

LEAKED = (re.compile(r"_[^_\s]+_(?![A-Za-z0-9])"), re.compile(r"\*[^*\s]+\*"))
FENCE = "```"
STATUS = re.compile(r"^\*(\d+)\*$")


def render(source):
    roff = subprocess.run(["scdoc"], input=source, check=True, capture_output=True, text=True).stdout
    # -P-cbou: grotty's plain text, without bold and underline by escapes or overstrikes.
    return subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou"], input=roff, check=True, capture_output=True,
                          text=True).stdout


def example_lines(source):
    """The lines of the fenced blocks, as the reader must see them: scdoc's \\\\ is one backslash."""
    lines, inside = [], False
    for line in source.splitlines():
        if line.strip() == FENCE:
            inside = not inside
        elif inside and line.strip():
            lines.append(line.strip().replace("\\\\", "\\"))
    return lines


def exit_statuses(source):
    statuses, inside = [], False
    for line in source.splitlines():
        if line.startswith("# "):
            inside = line.strip() == "# EXIT STATUS"
        elif inside and (m := STATUS.match(line.strip())):
            statuses.append(int(m.group(1)))
    return statuses


def faults_of(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    name = os.path.basename(path)
    text = render(source)
    faults = []
    for number, line in enumerate(text.splitlines(), 1):
        for pattern in LEAKED:
            for leak in pattern.findall(line):
                faults.append(f"{name}: line {number} of the page shows markup {leak!r}: {line.strip()}")
    shown = {line.strip() for line in text.splitlines()}
    for line in example_lines(source):
        if line not in shown:
            faults.append(f"{name}: the example line {line!r} does not come out as written")
    statuses = exit_statuses(source)
    if not statuses:
        faults.append(f"{name}: no EXIT STATUS")
    elif statuses != sorted(statuses):
        faults.append(f"{name}: exit statuses out of order: {statuses}")
    return faults


def main():
    folder = sys.argv[1]
    faults = []
    for page in sorted(os.listdir(folder)):
        if page.endswith(".scd"):
            faults += faults_of(os.path.join(folder, page))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
