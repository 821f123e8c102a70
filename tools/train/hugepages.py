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
    (as the module it was started as: `-m tools.train.train`)."""
    tunables = os.environ.get("GLIBC_TUNABLES", "")
    if "glibc.malloc.hugetlb" in tunables:
        return
    os.environ["GLIBC_TUNABLES"] = f"{tunables}:{TUNABLE}" if tunables else TUNABLE
    spec = getattr(sys.modules["__main__"], "__spec__", None)
    start = ["-m", spec.name] if spec else [sys.argv[0]]
    os.execv(sys.executable, [sys.executable, *start, *sys.argv[1:]])
