// How `vboard classify`'s workers talk to the parent: per photo, a record
// with the photo's index in the list, its result and the console bytes that
// came with it; a record with no photo (kEndOfStream) ends a worker's
// stream, saying in its error why the worker stopped early ("" if it did
// not). On the pipe each record is its length, then its body.
#pragma once

#include <cstdint>
#include <string>

#include "sim/vboard/classify_report.h"

namespace sim {

constexpr uint64_t kEndOfStream = UINT64_MAX;

struct Record {
    uint64_t index = kEndOfStream;
    Result result; // its photo is left to the parent, which has the list
    std::string console;
};

// A record with its length in front, ready for the pipe.
std::string encode_record(const Record &r);

// The bytes of a pipe as they come, and the whole records among them.
class RecordStream {
  public:
    void add(const char *bytes, size_t n) { pending_.append(bytes, n); }
    // The next whole record, if one has come.
    bool next(Record *r);

  private:
    std::string pending_;
};

} // namespace sim
