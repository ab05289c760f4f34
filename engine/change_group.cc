// Change groups: the changes of many calls on shared index files held in
// the cache under their write locks, made durable together by the caller's
// journal, then each written over its file as a change of its own; and
// the calls that let the caller's journal finish a group after a crash.
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/journal.h"

namespace kfi {

bool g_group = false;

namespace {

// Forgets a file's waiting change: its pages are read afresh, its header
// is the one on disk, and its locks go.
void group_drop(OpenKeyFile* f) {
    for (PageBuffer* b : dirty_pages(&f->file)) b->dirty = false;
    cache_drop(&f->file);
    reload_header(f);
    f->file.modified = 0;
    f->group_pending = false;
    end_op(f);
}

std::vector<OpenKeyFile*> pending_files() {
    std::vector<OpenKeyFile*> out;
    for (OpenKeyFile* f = g_files; f; f = f->next)
        if (f->group_pending) out.push_back(f);
    return out;
}

}  // namespace

void group_forget_file(OpenKeyFile* f) {
    if (f->group_pending) group_drop(f);
}

}  // namespace kfi

using namespace kfi;

int kf_group_begin(void) {
    if (!g_cache) return fail(LOC_JOURNAL, KF_ERR_NOT_STARTED);
    if (g_group) return fail(LOC_JOURNAL, KF_ERR_STARTED);
    g_group = true;
    return 1;
}

void kf_group_abort(void) {
    g_group = false;
    for (OpenKeyFile* f : pending_files()) group_drop(f);
    if (g_cache) cache_trim();
}

int kf_group_commit(kf_group_sink sink, void* context) {
    if (!g_group) return fail(LOC_JOURNAL, KF_ERR_NOT_STARTED);
    g_group = false;
    std::vector<OpenKeyFile*> files = pending_files();
    // Every file's part as its own change would journal it.
    struct Part {
        unsigned char header[kHeaderSize];
        std::vector<uint32_t> pages;
        std::vector<const unsigned char*> images;
    };
    std::vector<Part> parts(files.size());
    std::vector<KfGroupFile> list(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        OpenKeyFile* f = files[i];
        for (PageBuffer* b : dirty_pages(&f->file)) {
            parts[i].pages.push_back(uint32_t(b->page));
            parts[i].images.push_back(b->data());
        }
        f->header.magic = kHeaderMagic;
        header_encode(f->header, parts[i].header);
        list[i] = KfGroupFile{f->path,
                              f->file.page_size,
                              parts[i].header,
                              uint32_t(parts[i].pages.size()),
                              parts[i].pages.data(),
                              parts[i].images.data()};
    }
    if (sink && sink(context, list.data(), int(list.size())) < 0) {
        for (OpenKeyFile* f : files) group_drop(f);
        cache_trim();
        return fail(LOC_JOURNAL, KF_ERR_FLUSH);
    }
    int rc = 1;
    for (OpenKeyFile* f : files) {
        f->group_pending = false;
        if (commit_change(f, false) < 0) rc = -1;
        if (end_op(f) < 0) rc = -1;
    }
    cache_trim();
    return rc;
}

int kf_apply_change(KeyFileHandle* h, const unsigned char* header, uint32_t count,
                    const uint32_t* pages, const unsigned char* images) {
    set_op(KF_OP_INSERT);
    if (!check_handle(h)) return -1;
    OpenKeyFile* f = h->file;
    if (!f->shared || h->read_only || kf_get_u16(header + H_PAGE_SIZE) != f->file.page_size)
        return fail(LOC_JOURNAL, KF_ERR_WRITE);
    if (begin_write(f) < 0) {
        end_op(f);
        return -1;
    }
    const uint32_t ps = f->file.page_size;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char* d = cache_new(&f->file, pages[i]);
        if (!d) {
            for (PageBuffer* b : dirty_pages(&f->file)) b->dirty = false;
            cache_drop(&f->file);
            reload_header(f);
            end_op(f);
            return fail(LOC_JOURNAL, KF_ERR_READ);
        }
        memcpy(d, images + size_t(i) * ps, ps);
        cache_release(&f->file, d, false);
    }
    header_decode(header, &f->header);
    f->file.highest = f->header.highest;
    f->seen_counter = f->header.counter;
    f->file.modified = 2;
    int rc = commit_change(f, true);
    // Positions of handles on the file are checked again at their next use.
    if (end_op(f) < 0) rc = -1;
    return rc;
}

uint32_t kf_change_counter(KeyFileHandle* h) {
    if (!check_handle(h)) return 0;
    return h->file->header.counter;
}

int kf_forget_journal(const char* path) {
    journal_forget(path);
    std::string jp = journal_path(path);
    int fd = g_io.open(jp.c_str(), 1, 1);
    if (fd < 0) return 1;  // no journal
    int rc = g_io.flush(fd) < 0 ? fail(LOC_JOURNAL, KF_ERR_FLUSH) : 1;
    g_io.close(fd);
    return rc;
}

int kf_sync(KeyFileHandle* h) {
    set_op(KF_OP_FLUSH);
    if (!check_handle(h)) return -1;
    return g_io.flush(h->file->file.fd) < 0 ? fail(LOC_FLUSH, KF_ERR_FLUSH) : 1;
}
