#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks JSON Lines of records (korvan-cli --list --json, --doctor --json) against their
# schema: every line one valid record; with --first/--last, the kind of record ("record")
# that must open and close each output, and only there.
#   scripts/check-json-records.py SCHEMA [--first KIND] [--last KIND] OUTPUT...
import argparse
import sys

from json_lines import load_validator, read_checked


def check(validator, path, first, last):
    records, problems = read_checked(validator, path)
    kinds = [r.get("record") if isinstance(r, dict) else None for r in records]
    for kind, at, where in ((first, 0, "first"), (last, -1, "last")):
        if kind is None:
            continue
        if not kinds or kinds[at] != kind or kinds.count(kind) != 1:
            problems.append(f"{path}: not exactly one {kind} record, {where}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("schema")
    parser.add_argument("--first")
    parser.add_argument("--last")
    parser.add_argument("outputs", nargs="+")
    args = parser.parse_args()
    validator = load_validator(args.schema)
    problems = [p for path in args.outputs for p in check(validator, path, args.first, args.last)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
