// Data-point requests (codes 3 to 15): served from the point partitions
// of the site and its variable database (points_service.h).
#include <cstring>

#include "server/points_service.h"
#include "server/session.h"

namespace pb {

namespace {

// The record file number that record_path turns into the variable database path.
constexpr int kVariablesFile = 1;  // qxbvardb

// The session's point service, attached to the site at first use.
PointService& points(Session& s) {
    // Created on first use; attaching is retried on each call until site_dir is set, so a call
    // made before logon gets a service that is not attached.
    if (!s.points) s.points = std::make_shared<PointService>();
    if (!s.points->attached() && !s.site_dir.empty()) s.points->attach(s.site_dir);
    return *s.points;
}

// Returns the request bytes from offset "from" onward, or an empty view when the length is
// negative or does not reach past "from".
std::string_view request_text(const FrameBuffer& req, size_t from) {
    int n = req.length();
    if (n < 0 || static_cast<size_t>(n) <= from) return {};
    return std::string_view(reinterpret_cast<const char*>(req.data()) + from, size_t(n) - from);
}

// 3: mnemonic, ended by a space -> address and data type.
void point_by_mnemonic(Session& s, const FrameBuffer& req) {
    VarRecord v;
    // Unless the mnemonic is found with a nonzero partition, the reply is address 0xFFFFFFFF and
    // kPointUndefined; a found address is written high byte first.
    uint8_t out[5] = {0xFF, 0xFF, 0xFF, 0xFF, kPointUndefined};
    if (vardb_find(record_path(s, kVariablesFile), request_text(req, 0), &v) && v.partition != 0) {
        uint32_t a = v.address();
        put_be32(out, 0, a);
        out[4] = static_cast<uint8_t>(v.type);
    }
    reply_data(s, out, sizeof out);
}

void start_scan(Session& s, const FrameBuffer&) {
    points(s).start_scan();
    reply_none(s);
}

void set_scan_list(Session& s, const FrameBuffer& req) {
    // A negative request length is passed on as 0 bytes.
    points(s).set_list(req.data(), static_cast<size_t>(std::max<int>(req.length(), 0)));
    reply_none(s);
}

void scan(Session& s, const FrameBuffer&) {
    std::vector<uint8_t> out = points(s).scan(kFrameMaxData);
    reply_data(s, out.data(), out.size());
}

void apply_writes(Session& s, const FrameBuffer& req) {
    // An empty request or a first byte of 0 passes true to end_writes; any other first byte passes
    // false.
    bool apply = req.length() < 1 || req.data()[0] == 0;
    points(s).end_writes(apply);
    reply_empty(s);
}

void repeat_reply(Session&, const FrameBuffer&) {
    // Code 8 leaves the reply buffer as the previous request left it.
}

// 10: u16 index (high byte first), mnemonic -> six listing lines.
void point_listing_request(Session& s, const FrameBuffer& req) {
    VarRecord v;
    int n = req.length();
    // The mnemonic starts after the two index bytes; with fewer than two bytes, or no matching
    // record, the reply is a single zero byte.
    int index = n >= 2 ? get_be16(req.data()) : 0;
    if (n < 2 || !vardb_find(record_path(s, kVariablesFile), request_text(req, 2), &v)) {
        const uint8_t none = 0;
        reply_data(s, &none, 1);
        return;
    }
    std::string out = point_listing(v, index);
    reply_data(s, out.data(), out.size());
}

// Codes 12 and 13 differ only in the up flag handed to the point service.
void step(Session& s, const FrameBuffer& req, bool up) {
    points(s).step(req.data(), static_cast<size_t>(std::max<int>(req.length(), 0)), up,
                   record_path(s, kVariablesFile));
    reply_empty(s);
}
void step_up(Session& s, const FrameBuffer& req) { step(s, req, true); }
void step_down(Session& s, const FrameBuffer& req) { step(s, req, false); }

void force_full(Session& s, const FrameBuffer&) {
    points(s).force_full();
    reply_none(s);
}

void queue_writes(Session& s, const FrameBuffer& req) {
    points(s).queue_writes(req.data(), static_cast<size_t>(std::max<int>(req.length(), 0)));
    reply_empty(s);
}

}  // namespace

// Codes 9 and 11 are not set in this table.
void add_point_handlers(HandlerTable* t) {
    t->h[3] = point_by_mnemonic;
    t->h[4] = start_scan;
    t->h[5] = set_scan_list;
    t->h[6] = scan;
    t->h[7] = apply_writes;
    t->h[8] = repeat_reply;
    t->h[10] = point_listing_request;
    t->h[12] = step_up;
    t->h[13] = step_down;
    t->h[14] = force_full;
    t->h[15] = queue_writes;
}

}  // namespace pb
