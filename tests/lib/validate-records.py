# SPDX-License-Identifier: Apache-2.0
"""Validates records against the record's JSON Schema, with Debian's
python3-jsonschema.

    validate-records.py SCHEMA FILE...

Each line of each FILE that starts with "{" is a record; other lines (a
tool's own words around the runner's output) are left alone. Prints one
line for each record that is not of the schema, FILE:LINE: why, and exits
1 if there is one, 2 where a FILE holds no record at all or cannot be read.
"""
import json
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match


def main(schema_path, paths):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    # The schema as each kind of record alone: where a record is of
    # neither, the reason is told within the kind it claims to be, a
    # run's where it has "calls", else a failure's.
    kinds = {}
    for kind in ("run", "failure"):
        alone = {key: value for key, value in schema.items() if key != "oneOf"}
        alone["$ref"] = f"#/$defs/{kind}"
        kinds[kind] = Draft202012Validator(alone)
    bad = 0
    for path in paths:
        seen = 0
        try:
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        except (OSError, UnicodeDecodeError) as error:
            print(f"{path}: {error}")
            return 2
        for number, line in enumerate(lines, 1):
            if not line.startswith("{"):
                continue
            seen += 1
            try:
                record = json.loads(line)
            except ValueError as error:
                print(f"{path}:{number}: not JSON: {error}")
                bad += 1
                continue
            if validator.is_valid(record):
                continue
            bad += 1
            kind = "run" if isinstance(record, dict) and "calls" in record else "failure"
            error = best_match(kinds[kind].iter_errors(record))
            if error is None:
                error = best_match(validator.iter_errors(record))
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"{path}:{number}: {error.message[:300]}"
                  f" (at {where or 'the record'})")
        if seen == 0:
            print(f"{path}: no record in it")
            return 2
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: validate-records.py SCHEMA FILE...")
    sys.exit(main(sys.argv[1], sys.argv[2:]))
