// Session state and the dispatch of request frames to their handlers.
#include "server/session.h"

#include <unistd.h>

#include <cstring>

#include "business/records.h"
#include "engine/engine.h"
#include "engine/engine_cpp.h"
#include "platform/batch.h"
#include "platform/dos_path.h"
#include "server/file_block.h"

namespace pb {

static HandlerTable make_course_handlers() {
    HandlerTable t;
    t.h[1] = handle_logon;
    add_point_handlers(&t);
    t.h[16] = handle_record;
    t.h[17] = handle_write_block;
    t.h[18] = handle_read_block;
    add_document_handlers(&t);
    t.h[21] = handle_open_invoices;
    t.h[24] = handle_run_batch;
    return t;
}

const HandlerTable& course_handlers() {
    static const HandlerTable table = make_course_handlers();
    return table;
}

// A batch file named over the network runs in a child of its own, confined
// to the site folder it starts in; the session does not wait.
static bool start_batch(const std::string& host_path, const std::string& site_dir) {
    BatchOptions opt;
    opt.confine_to = site_dir;
    // The database host's files are the host's to change, as for file blocks.
    opt.protected_file = [site_dir](const std::string& host) {
        std::string top = site_dir;
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        return host.size() > top.size() + 1 && host.compare(0, top.size() + 1, top + "/") == 0 &&
               host_owned_file(site_dir, host.substr(top.size() + 1));
    };
    return start_batch_file(host_path, site_dir, opt) > 0;
}

void session_init(Session* s, const HandlerTable* handlers, HostAccess* host) {
    *s = Session{};
    s->handlers = handlers;
    s->host = host;
    s->batch = start_batch;
    std::memset(s->reply.bytes, 0, sizeof s->reply.bytes);
}

bool session_handle(Session* s, FrameBuffer* req) {
    int n = req->length();
    if (n < 0) return false;
    req->data()[n] = 0;
    uint8_t code = req->code();
    if (code == 0) return false;
    if (code >= kRequestCodes) {
        reply_none(*s);
        return true;
    }
    if (!s->logged_on) {
        // Only a logon is served before an accepted logon. A refused session
        // gets nothing more; a session whose first request is not a logon
        // ends.
        if (s->refused) {
            reply_none(*s);
            return true;
        }
        if (code != 1) return false;
    } else if (code == 1) {
        // A second logon on a live session would move it to another site
        // behind the host's back; it gets no reply.
        reply_none(*s);
        return true;
    }
    if (customer_logon(*s) && !customer_may(*req)) {
        if (s->log)
            s->log("customer logon: request " + std::to_string(code) +
                   (code == 16 && n >= 2 ? " operation " + std::to_string(req->data()[1]) +
                                               " on file " + std::to_string(req->data()[0])
                                         : std::string()) +
                   " refused");
        reply_customer_refusal(*s, code);
        return true;
    }
    Handler h = s->handlers ? s->handlers->h[code] : nullptr;
    if (!h) {
        reply_none(*s);
        return true;
    }
    h(*s, *req);
    return !s->end;
}

void session_close(Session* s) {
    if (s->index) {
        kf_close(s->index);
        s->index = nullptr;
    }
    s->engine.reset();
    rf_forget(nullptr);  // the record files kept open between requests
    if (s->state == kStateServing && s->host && s->slot >= 0) s->host->leave();
    s->slot = -1;
}

void reply_data(Session& s, const void* data, size_t n) {
    if (n > size_t(kFrameMaxData)) n = kFrameMaxData;
    s.reply.set_length(int(n));
    if (n) std::memmove(s.reply.data(), data, n);
}

const std::string& record_path(Session& s, int file_number) {
    static const std::string none;
    if (!record_file_usable(file_number) || s.site_dir.empty()) return none;
    std::string& p = s.record_paths[file_number];
    if (!p.empty()) return p;
    // Only a file found on disk is remembered: one that does not exist yet
    // is looked up again, so that its spelling is found once it appears.
    s.unfound_path = resolve_below(s.site_dir, record_file(file_number)->name);
    if (access(s.unfound_path.c_str(), F_OK) == 0) p = s.unfound_path;
    return s.unfound_path;
}

KeyFileHandle* session_index(Session& s) {
    if (s.index) return s.index;
    if (s.site_dir.empty()) return nullptr;
    std::string path = resolve_below(s.site_dir, kKeyFileName);
    // Opened shared and, for the engine's locking, writable; the server only
    // reads through it, every key change goes through the host.
    s.index = kf_open_ex(path.c_str(), nullptr, 1, 0);
    return s.index;
}

}  // namespace pb
