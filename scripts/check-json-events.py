#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks korvan-cli --json output against docs/events.schema.json: every line one valid
# event, "start" first, "result" last and only there. With several units, that holds for
# each unit's events, and the events of korvan-cli's own (without a unit) are log events.
#   scripts/check-json-events.py SCHEMA OUTPUT...
import sys

from json_lines import load_validator, read_checked


def check(validator, path):
    events, problems = read_checked(validator, path)
    streams = {}
    for event in events:
        if event is None:
            continue
        unit = event.get("unit") if isinstance(event, dict) else None
        streams.setdefault(unit, []).append(event.get("event") if isinstance(event, dict) else None)
    units = [u for u in streams if u is not None]
    if units and any(e != "log" for e in streams.get(None, [])):
        problems.append(f"{path}: an event without a unit among units' events that is not a log event")
    for unit in units or [None]:
        events = streams.get(unit, [])
        name = f"{path} (unit {unit})" if unit is not None else path
        if not events or events[0] != "start":
            problems.append(f"{name}: the first event is not start")
        if not events or events[-1] != "result" or events.count("result") != 1:
            problems.append(f"{name}: not exactly one result, last")
    return problems


def main():
    if len(sys.argv) < 3:
        print("usage: check-json-events.py SCHEMA OUTPUT...", file=sys.stderr)
        return 2
    validator = load_validator(sys.argv[1])
    problems = [p for path in sys.argv[2:] for p in check(validator, path)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
