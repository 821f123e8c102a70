// A script's expectations as a JUnit XML report, the form CI systems show
// test results in: one test case per expectation, named by its script line
// and its step.
#pragma once

#include <string>
#include <vector>

#include "sim/vboard/script.h"

namespace sim {

// The report of `checks` from the script `suite`, for a run that ended with
// `status`. A failed expectation is a <failure>; one not checked is
// <skipped>, except the first when the run ended on something else than an
// expectation (a fault, a script step that could not be carried out), which
// is an <error> with that status. Times are virtual seconds. The suite's
// <system-out> holds `console`, what the console printed.
std::string junit_report(const std::string &suite, const std::vector<Check> &checks, int status,
                         const std::string &console);

// Text as XML character data or an attribute value: markup escaped, bytes
// that are not UTF-8 and control characters XML does not allow as '?'.
std::string xml_escape(const std::string &text);

} // namespace sim
