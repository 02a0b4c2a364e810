# SPDX-License-Identifier: MIT
# JSON Lines read and checked against a schema, for the scripts that check korvan-cli's output.
import json

import jsonschema


def load_validator(schema_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    validator.check_schema(schema)
    return validator


def read_checked(validator, path):
    """Every line of `path` parsed (None where it is not JSON) and the problems found."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    problems = []
    values = []
    for number, line in enumerate(lines, 1):
        try:
            value = json.loads(line)
        except ValueError as e:
            problems.append(f"{path}:{number}: not JSON: {e}")
            values.append(None)
            continue
        for error in validator.iter_errors(value):
            problems.append(f"{path}:{number}: {error.message}")
        values.append(value)
    return values, problems
