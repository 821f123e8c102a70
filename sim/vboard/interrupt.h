// Ctrl-C (SIGINT) and SIGTERM in a run of vboard. A run that can end
// cleanly at safe points (the photos of `classify` between two photos, an
// interactive run at its ticks) asks for the signal to be noted and looks at
// interrupted() there; any other run ends at once, its console transcript
// being on disk already. Either way the exit status is 128 + the signal
// (130 for Ctrl-C), and a second signal ends the process at once.
#pragma once

#include <string>

namespace sim {

// Installs the handlers. `at_safe_points`: note the signal and let the run
// end itself; otherwise print "vboard: stopped by SIGINT" and exit.
void catch_interrupts(bool at_safe_points);

// The signal that arrived (0: none yet).
int interrupted();

// "SIGINT", "SIGTERM".
std::string signal_name(int sig);

inline int interrupted_status(int sig) { return 128 + sig; }

} // namespace sim
