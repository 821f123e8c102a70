"""The project's Python tools: the network's layer table and NumPy reference,
the generators of committed files, training and export of the network, and the
comparison of the two builds. Each runs from the repository root as a module:
`/usr/bin/python3 -m tools.gen_store`, `/usr/bin/python3 -m tools.train.train`."""
