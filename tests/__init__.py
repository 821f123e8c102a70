"""The tests. The Python ones that use the tools run from the repository root
as modules, as the test command runs them: `/usr/bin/python3 -m tests.tools.train_test`."""
