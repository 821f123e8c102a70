"""Tests of the peripheral models; the accelerator against the NumPy reference
runs as `/usr/bin/python3 -m tests.models.cnn_reference_test --runner CNN_RUN`."""
