"""The benchmarks. The Python ones run from the repository root as modules:
`/usr/bin/python3 -m bench.classify_vs_torch`."""
