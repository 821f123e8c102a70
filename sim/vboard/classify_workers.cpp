/*
 * Packs a worker's Record into bytes and takes it apart again at the other end of the pipe.
 * encode_record() and RecordStream::next() must handle the same fields in the same order, since
 * nothing in the bytes names them. Numbers travel as raw memory, which suits processes forked from
 * one program.
 */
#include "sim/vboard/classify_workers.h"

#include <cstring>

namespace sim {

namespace {

void put(std::string &b, const std::string &s)
{
    const uint64_t n = s.size();
    b.append(reinterpret_cast<const char *>(&n), sizeof n);
    b += s;
}
template <typename T> void put(std::string &b, T v) { b.append(reinterpret_cast<const char *>(&v), sizeof v); }

struct Reader {
    const std::string &b;
    size_t at = 0;
    template <typename T> T get()
    {
        T v{};
        // Past the end of the body the value stays zero, and the position still moves on.
        if (at + sizeof v <= b.size()) memcpy(&v, b.data() + at, sizeof v);
        at += sizeof v;
        return v;
    }
    std::string str()
    {
        const uint64_t n = get<uint64_t>();
        std::string s = at <= b.size() && n <= b.size() - at ? b.substr(at, n) : std::string();
        at += n;
        return s;
    }
};

} // namespace

std::string encode_record(const Record &r)
{
    std::string rec, body;
    put(body, r.index);
    put(body, r.result.error);
    put(body, r.result.decision);
    put(body, r.result.percent[0]);
    put(body, r.result.percent[1]);
    put(body, r.result.raw[0]);
    put(body, r.result.raw[1]);
    put(body, r.result.time_ms);
    put(body, r.console);
    // Putting the body as a string adds its length in front.
    put(rec, body);
    return rec;
}

bool RecordStream::next(Record *r)
{
    uint64_t len;
    if (pending_.size() < sizeof len) return false;
    memcpy(&len, pending_.data(), sizeof len);
    // Subtracting on the left avoids the overflow that sizeof len + len could have. A partial
    // record stays in pending_ until add() brings the rest.
    if (pending_.size() - sizeof len < len) return false;
    const std::string body = pending_.substr(sizeof len, len);
    pending_.erase(0, sizeof len + len);
    Reader in{body};
    r->index = in.get<uint64_t>();
    r->result = Result{};
    r->result.error = in.str();
    r->result.decision = in.str();
    r->result.percent[0] = in.get<double>();
    r->result.percent[1] = in.get<double>();
    r->result.raw[0] = in.get<long>();
    r->result.raw[1] = in.get<long>();
    r->result.time_ms = in.get<double>();
    r->console = in.str();
    return true;
}

} // namespace sim
