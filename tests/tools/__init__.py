"""Tests of the Python tools (the store generator, the generated files, training)."""
