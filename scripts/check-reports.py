#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks the documents of korvan-cli --report DIR against docs/report.schema.json: every
# UNIT.json and summary.json valid, the summary naming each unit report that lies beside it.
#   scripts/check-reports.py SCHEMA DIR...
import json
import os
import sys

import jsonschema


def check(validator, folder):
    problems = []
    try:
        with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
            summary = json.load(f)
    except (OSError, ValueError) as e:
        return [f"{folder}: no readable summary.json: {e}"]
    problems += [f"{folder}/summary.json: {e.message}" for e in validator.iter_errors(summary)]
    for unit in summary.get("units", []):
        path = os.path.join(folder, unit.get("report", ""))
        try:
            with open(path, encoding="utf-8") as f:
                report = json.load(f)
        except (OSError, ValueError) as e:
            problems.append(f"{path}: not readable: {e}")
            continue
        problems += [f"{path}: {e.message}" for e in validator.iter_errors(report)]
        if report.get("report") != "unit" or report.get("status") != unit.get("status"):
            problems.append(f"{path}: does not match the summary")
        if not os.path.isfile(os.path.join(folder, str(report.get("log")))):
            problems.append(f"{path}: its log file is missing")
    return problems


def main():
    if len(sys.argv) < 3:
        print("usage: check-reports.py SCHEMA DIR...", file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    problems = [p for folder in sys.argv[2:] for p in check(validator, folder)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
