"""Huge pages for malloc's mappings, for the scripts that run the network in PyTorch.

A batch's activations are tens of megabytes; glibc maps each afresh and the
kernel faults it in 4 KB at a time, which took most of a training epoch's
time. glibc's `glibc.malloc.hugetlb=1` tunable makes those mappings use
transparent huge pages: an epoch about five times faster, no result changed.
Tunables are read at start-up, so the script starts itself again with it set.
"""

import os
import sys

TUNABLE = "glibc.malloc.hugetlb=1"


def use_huge_pages() -> None:
    """Re-executes the running tool with the tunable set, unless it already is
    (with the interpreter's own command line: `-m tools.train.train` and all)."""
    tunables = os.environ.get("GLIBC_TUNABLES", "")
    if "glibc.malloc.hugetlb" in tunables:
        return
    os.environ["GLIBC_TUNABLES"] = f"{tunables}:{TUNABLE}" if tunables else TUNABLE
    os.execv(sys.executable, [sys.executable, *sys.orig_argv[1:]])
