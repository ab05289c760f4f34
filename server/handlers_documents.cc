// Server documents: statements (19), invoice print (20), warehouse exchange
// (22 and record operation 22), reports (25) and Quicken exports (26). The
// writers live in pb_documents; these handlers give them the session's
// site, user, slot and clock, and the ways to reach the host and to run a
// command file.
#include <ctime>
#include <string>
#include <vector>

#include "business/documents/exchange.h"
#include "business/documents/iif_export.h"
#include "business/documents/invoice.h"
#include "business/documents/reports.h"
#include "business/documents/statement.h"
#include "platform/batch.h"
#include "platform/dos_path.h"
#include "server/session.h"

namespace pb {

namespace {

// The context of one request: "now" is taken here, once per request.
DocContext doc_context(Session& s) {
    DocContext c;
    c.site = s.folder_text;
    c.user_key = s.user_key;
    c.now = int32_t(std::time(nullptr));
    c.slot = s.slot < 0 ? 0 : s.slot;
    c.card_memo_as_stored = s.card_memo_as_stored;
    c.host_operation = [&s](const std::vector<uint8_t>& data) {
        return host_call(s, data.data(), int(data.size()), 0);
    };
    c.run_batch = [&s](const std::string& dos) {
        std::string host;
        if (!s.batch || map_path(dos, &host) != PathStatus::ok) return false;
        // The exchange's command files pack or unpack what the request goes
        // on to use, so they run to the end before the request continues.
        return run_batch_file(host, s.site_dir) == 0;
    };
    return c;
}

using Writer = int (*)(const DocContext&, const uint8_t*, size_t, std::vector<uint8_t>*);

void serve_document(Session& s, const FrameBuffer& req, Writer writer) {
    DocContext c = doc_context(s);
    std::vector<uint8_t> reply;
    int n = req.length() > 0 ? req.length() : 0;
    writer(c, req.data(), size_t(n), &reply);
    reply_data(s, reply.data(), reply.size());
}

void handle_statements(Session& s, const FrameBuffer& req) {
    serve_document(s, req, serve_statements);
}
void handle_print_invoice(Session& s, const FrameBuffer& req) {
    serve_document(s, req, serve_print_invoice);
}
void handle_report(Session& s, const FrameBuffer& req) { serve_document(s, req, serve_report); }
void handle_export(Session& s, const FrameBuffer& req) { serve_document(s, req, serve_iif_export); }

void handle_exchange(Session& s, const FrameBuffer& req) {
    DocContext c = doc_context(s);
    std::vector<uint8_t> reply;
    int n = req.length() > 0 ? req.length() : 0;
    serve_exchange(c, &s.exchange, req.data(), size_t(n), &reply);
    reply_data(s, reply.data(), reply.size());
}

}  // namespace

void op_exchange(Session& s, const uint8_t* data, int n) {
    DocContext c = doc_context(s);
    std::vector<uint8_t> reply;
    serve_inventory_exchange(c, data, size_t(n > 0 ? n : 0), &reply);
    reply_data(s, reply.data(), reply.size());
}

void add_document_handlers(HandlerTable* t) {
    t->h[19] = handle_statements;
    t->h[20] = handle_print_invoice;
    t->h[22] = handle_exchange;
    t->h[25] = handle_report;
    t->h[26] = handle_export;
}

}  // namespace pb
