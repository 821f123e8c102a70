"""Tests of the chip image on the emulated core that gdb-multiarch and snapshots drive."""
