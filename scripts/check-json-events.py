#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks korvan-cli --json output against docs/events.schema.json: every line one valid
# event, "start" first, "result" last and only there. With several units, that holds for
# each unit's events, and the events of korvan-cli's own (without a unit) are log events.
#   scripts/check-json-events.py SCHEMA OUTPUT...
import json
import sys

import jsonschema


def check(validator, path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    streams = {}
    for number, line in enumerate(lines, 1):
        try:
            event = json.loads(line)
        except ValueError as e:
            problems.append(f"{path}:{number}: not JSON: {e}")
            continue
        for error in validator.iter_errors(event):
            problems.append(f"{path}:{number}: {error.message}")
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
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)
    problems = [p for path in sys.argv[2:] for p in check(validator, path)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
