/*
 * Writes the outcome of a run's expectations as a JUnit XML report. junit_report() goes through
 * the checks once, building the test cases and the counts together, and adds the opening tags last
 * because they carry the totals. Names, messages and console text go through xml_escape(), which
 * relies on utf8_length() to find bytes that are not UTF-8.
 */
#include "sim/vboard/junit.h"

#include <cstdio>

namespace sim {

namespace {

// The length of the UTF-8 sequence at s[i] (0 if it is not one).
size_t utf8_length(const std::string &s, size_t i)
{
    // Reading past the end gives 0, which is not a continuation byte, so a sequence cut off by the
    // end of the text has length 0.
    const auto at = [&](size_t k) { return i + k < s.size() ? (unsigned char)s[i + k] : 0u; };
    const unsigned c = at(0);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    const unsigned lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    // ED A0 80 would encode the surrogate U+D800: its second byte, A0, is above 9F, so the length
    // is 0.
    const unsigned hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (n && (at(1) < lo || at(1) > hi)) return 0;
    for (size_t k = 2; k < n; k++)
        if ((at(k) & 0xC0) != 0x80) return 0;
    return n;
}

std::string seconds(double s)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

} // namespace

std::string xml_escape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = (unsigned char)text[i];
        const size_t n = utf8_length(text, i);
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&apos;";
        else if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F && n))
            out.append(text, i, n);
        else
            out += '?';
        // A byte that starts no valid sequence moves on by one, so it costs one question mark and
        // reading resumes at the next byte.
        i += n ? n : 1;
    }
    return out;
}

std::string junit_report(const std::string &suite, const std::vector<Check> &checks, int status,
                         const std::string &console)
{
    std::string cases;
    size_t failures = 0, errors = 0, skipped = 0;
    double total = 0;
    // When true, the first unchecked expectation becomes the error and later ones are skipped.
    // With status 130 and five checks, two passed, one failed and two unchecked, the report has
    // failures 1, errors 1, skipped 1.
    const bool ended_otherwise = status != 0 && status != kExpectFailed;
    for (const Check &c : checks) {
        cases += "    <testcase classname=\"" + xml_escape(suite) + "\" name=\"" + xml_escape(c.where + " " + c.step) +
                 "\" time=\"" + seconds(c.seconds) + "\"";
        total += c.seconds;
        if (c.result == Check::Result::Passed) {
            cases += "/>\n";
            continue;
        }
        std::string what;
        if (c.result == Check::Result::Failed) {
            failures++;
            what = "<failure message=\"" + xml_escape(c.message) + "\">" + xml_escape(c.context) + "</failure>";
        } else if (ended_otherwise && errors == 0) {
            errors++;
            what = "<error message=\"the run ended with status " + std::to_string(status) +
                   " before this expectation was checked\"/>";
        } else {
            skipped++;
            what = "<skipped message=\"not checked: the run ended first\"/>";
        }
        cases += ">\n      " + what + "\n    </testcase>\n";
    }
    // Both elements get the same counts, as the report holds a single suite.
    const std::string counts = " tests=\"" + std::to_string(checks.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" +
                               std::to_string(skipped) + "\" time=\"" + seconds(total) + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vboard\"" + counts +
           ">\n  <testsuite name=\"" + xml_escape(suite) + "\"" + counts + ">\n" + cases + "    <system-out>" +
           xml_escape(console) + "</system-out>\n  </testsuite>\n</testsuites>\n";
}

} // namespace sim
