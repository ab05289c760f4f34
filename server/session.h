// One client session of the course server: the logon state, the site, the
// host slot, the reply buffer and the state that multi-step requests keep,
// plus the dispatch of request frames to their handlers.
//
// The handlers are plain functions over a Session, grouped by request
// family in handlers_*.cc; the link server reuses them and replaces only
// the entries that differ (its logon, the tee-time variants of posting
// lines).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "business/documents/exchange.h"
#include "server/frame.h"
#include "server/host_link.h"

struct KeyFileHandle;
namespace kf {
class EngineScope;
}

namespace pb {

// Connection state as the orderly exit sees it.
enum SessionState {
    kStateNone = 0,     // nothing to report to the host
    kStateServing = 1,  // serving; the end must be reported to the host
    kStateRefused = 2,  // after a refused logon; the end is not reported
};

constexpr int kRequestCodes = 39;     // codes 1 to 38 have handlers
constexpr int kBrowseEntries = 15;    // records per browse, search or posting page
constexpr int kInvoicesPerPage = 30;  // open invoices per page
constexpr const char* kRevision = "Rev 1.9";
constexpr const char* kRefused = "Refused!";
// The user name of the customer edition's logon.
constexpr const char* kCustomerUser = "INTERNET";

struct Session;
class PointService;

// A request handler: reads the request (its data NUL-terminated) and leaves
// the reply in s.reply. A reply with a negative length is not sent.
using Handler = void (*)(Session& s, const FrameBuffer& req);

struct HandlerTable {
    Handler h[kRequestCodes] = {};
};

// The course server's table (codes without a handler are nullptr).
const HandlerTable& course_handlers();

// Where a posting-line walk stopped, so that the next page continues.
struct PostingWalk {
    int32_t account = 0;  // account record number of the walk, 0 = none
    int mode = -1;
    int32_t first = 0;  // first posting shown on the current page
    int32_t next = 0;   // posting the next page forward starts at (< 1: end)
};

// Runs a batch file named over the network (request 24): host path of the
// file, and the site folder it runs in and is confined to. Returns true
// when it was started.
using BatchRunner = bool (*)(const std::string& host_path, const std::string& site_dir);

struct Session {
    // Configuration (set by the program before serving).
    const HandlerTable* handlers = nullptr;
    HostAccess* host = nullptr;
    BatchRunner batch = nullptr;
    bool tee_variants = true;          // posting lines show tee-time texts
    bool card_memo_as_stored = false;  // accounting export MEMO: card bytes as stored
    // The program's log: refused logons and the like, one line each
    // (nullptr: not logged).
    void (*log)(const std::string& line) = nullptr;

    // Logon.
    int state = kStateNone;
    bool logged_on = false;
    bool refused = false;
    std::string site;         // site name as given at logon
    std::string folder_text;  // "\SITE"
    std::string site_dir;     // host path of the site folder
    std::string user_key;     // user '_' password
    std::string rights;
    int slot = -1;  // host slot, -1 before joining
    // The engine runs from the logon to the session's close.
    std::shared_ptr<kf::EngineScope> engine;

    // Multi-step request state.
    PostingWalk walk;
    KeyFileHandle* index = nullptr;  // the site's key index, opened shared
    // Data-point requests: the partitions, scan list and queued writes.
    std::shared_ptr<PointService> points;
    std::string record_paths[10];  // host paths of the record files, once found
    std::string unfound_path;      // the last path looked up and not found
    // Warehouse exchange: where the phases of the current exchange stand.
    ExchangeState exchange;

    // Ask the program to end after this request (code 0 and the like).
    bool end = false;

    FrameBuffer reply;
};

// Prepares a fresh session with the given handler table and host link.
void session_init(Session* s, const HandlerTable* handlers, HostAccess* host);

// Handles one received request. Returns false when the session must end
// (request code 0, or a first request that is not a logon). On true the
// reply to send stands in s->reply (negative length: send nothing).
bool session_handle(Session* s, FrameBuffer* req);

// Closes what the session holds open (key index, its start of the engine),
// and releases the host slot when the end must be reported.
void session_close(Session* s);

// ---- helpers shared by the handlers ----------------------------------------

// Reply with data (code byte left as it stands in the reply buffer).
void reply_data(Session& s, const void* data, size_t n);
inline void reply_empty(Session& s) { reply_data(s, nullptr, 0); }
inline void reply_none(Session& s) { s.reply.set_length(-1); }

// ---- the customer logon (customer_access.cc) ------------------------------

// True for a session logged on as the customer edition's user, whose
// password every copy of that edition carries.
bool customer_logon(const Session& s);
// True when a customer logon may make this request: the requests of the
// customer edition, nothing that changes other records, the site's files,
// keys or shared point data, or runs programs.
bool customer_may(const FrameBuffer& req);
// The reply of a refused customer request: what the request kind answers
// when it cannot be done (a count of 0, a 0 byte, or empty data).
void reply_customer_refusal(Session& s, uint8_t code);

// Host path of a record file of the site ("" when the number is not usable),
// valid until the next call.
const std::string& record_path(Session& s, int file_number);
// Opens the site's key index shared once per session (reads only); nullptr
// when it cannot be opened.
KeyFileHandle* session_index(Session& s);

// Hands a record operation (request data from the file number on) to the
// site's host through the session slot and leaves the host's reply frame in
// s.reply. False when there is no host or it has gone (the reply is then
// empty); data longer than the request area is refused.
bool host_call(Session& s, const uint8_t* data, int n, uint8_t option);

// ---- handlers ----------------------------------------------------------------
void handle_logon(Session& s, const FrameBuffer& req);          // 1
void handle_record(Session& s, const FrameBuffer& req);         // 16
void handle_write_block(Session& s, const FrameBuffer& req);    // 17
void handle_read_block(Session& s, const FrameBuffer& req);     // 18
void handle_open_invoices(Session& s, const FrameBuffer& req);  // 21
void handle_run_batch(Session& s, const FrameBuffer& req);      // 24

// Data points (3 to 15) and server documents (19, 20, 22, 25, 26): each
// family fills its own table entries.
void add_point_handlers(HandlerTable* t);
void add_document_handlers(HandlerTable* t);

// Record operations done in the server itself (code 16, ops 2, 6 to 13);
// `data`/`n` are the request data from the file number on.
void op_read_number(Session& s, const uint8_t* data, int n);
void op_browse(Session& s, const uint8_t* data, int n);
void op_search(Session& s, const uint8_t* data, int n);
void op_distinct(Session& s, const uint8_t* data, int n);
void op_posting_lines(Session& s, const uint8_t* data, int n);
// Warehouse exchange (op 22), with the server documents.
void op_exchange(Session& s, const uint8_t* data, int n);

// The amount text of a posting line (the part between the date and the
// balance); `tee_variants` false shows tee-time postings like any order.
std::string posting_amount_text(const uint8_t* posting, bool tee_variants);
// The whole line text of a posting: document mark, NUL, date, amount and
// balance texts (without the trailing NUL and record number).
std::string posting_line(const uint8_t* posting, bool tee_variants);

}  // namespace pb
