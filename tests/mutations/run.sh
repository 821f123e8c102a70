#!/usr/bin/env bash
# Fault injection on a scratch copy of the tree: `bash tests/mutations/run.sh
# [--help] [IDS...]` (tests/mutations/run.py; docs/fault-injection.md).
exec /usr/bin/python3 "$(dirname "$0")/run.py" "$@"
