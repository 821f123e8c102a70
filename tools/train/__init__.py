"""Training of the classifier and its way into the firmware: the photos
(data), the network with the accelerator's arithmetic (qnet), training
(train), figures (evaluate, channels, overlap) and the export of its weights
(export). Run from the repository root: `/usr/bin/python3 -m tools.train.train`."""
