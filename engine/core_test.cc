// Engine core: start-up, files and handles, the header page, sharing
// modes, durability of exclusive and shared files, the platform seam,
// record files and the byte helpers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "engine/io_layer.h"
#include "engine/test_util.h"

namespace kftest {
namespace {

// Reads the whole file into memory as raw bytes; a path that cannot be opened gives an empty
// vector, because the stream iterator starts at its end.
std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Overwrites one byte in place: "r+b" keeps the rest of the file, unlike "wb". The ASSERT inside
// this void helper only ends the helper, so callers go on after a failed open.
void write_byte(const std::string& path, long offset, unsigned char b) {
    FILE* f = fopen(path.c_str(), "r+b");
    ASSERT_NE(nullptr, f);
    fseek(f, offset, SEEK_SET);
    fputc(b, f);
    fclose(f);
}

// True when stat succeeds, so this holds for folders as well as files.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(EngineStart, AppliesDefaultsAndMinimums) {
    // Each case gives the buffer count and size asked for, then the values the engine must settle
    // on. Zero gives the defaults of 16 and 512. Counts below 6, including -1, are raised to 6,
    // and sizes below 512 are raised to 512. A case such as 8 and 1024 is kept as given.
    struct Case {
        int count, size;
        uint32_t want_count, want_size;
    } cases[] = {{0, 0, 16, 512}, {3, 20, 6, 512}, {8, 1024, 8, 1024}, {-1, 35, 6, 512}};
    for (const Case& c : cases) {
        // Every case starts and stops the engine, so each init runs against a stopped engine.
        ASSERT_EQ(1, kf_init(c.count, c.size));
        EXPECT_EQ(c.want_count, kf_buffer_count()) << c.count;
        EXPECT_EQ(c.want_size, kf_buffer_size()) << c.size;
        EXPECT_EQ(1, kf_shutdown());
    }
}

// A failed call leaves the operation and error codes readable until kf_clear_error. After
// shutdown, the file calls fail with NOT_STARTED as well.
TEST(EngineStart, RefusesDoubleStartAndStopWhenNotStarted) {
    ASSERT_EQ(1, kf_init(0, 0));
    EXPECT_EQ(-1, kf_init(0, 0));
    EXPECT_EQ(uint32_t(KF_OP_INIT), kf_last_operation());
    EXPECT_EQ(uint32_t(KF_ERR_STARTED), kf_last_error());
    ASSERT_EQ(1, kf_shutdown());
    EXPECT_EQ(-1, kf_shutdown());
    EXPECT_EQ(uint32_t(KF_OP_SHUTDOWN), kf_last_operation());
    EXPECT_EQ(uint32_t(KF_ERR_NOT_STARTED), kf_last_error());
    ScratchDir d;
    EXPECT_EQ(nullptr, kf_create(d.path("x").c_str(), nullptr, 0));
    EXPECT_EQ(uint32_t(KF_ERR_NOT_STARTED), kf_last_error());
    kf_clear_error();
    // OR-ing the three codes checks that all of them were cleared to zero in one expectation.
    EXPECT_EQ(0u, kf_last_operation() | kf_last_location() | kf_last_error());
}

// Adding returns how many were added: 8 + 4 = 12. Removing stops at the floor of 6 and returns
// only what it took: 100 asked, 6 removed. At the floor it returns 0.
TEST(EngineStart, BuffersAddAndRemoveButNeverBelowSix) {
    ASSERT_EQ(1, kf_init(8, 512));
    EXPECT_EQ(4, kf_add_buffers(4));
    EXPECT_EQ(12u, kf_buffer_count());
    EXPECT_EQ(6, kf_remove_buffers(100));
    EXPECT_EQ(6u, kf_buffer_count());
    EXPECT_EQ(0, kf_remove_buffers(1));
    EXPECT_EQ(1, kf_shutdown());
}

// Several files share the cache while buffers are removed and added
// between inserts: every page must still be found under its own file and
// number, dirty ones written out before their buffer goes, and buffers
// handed back must not be used again. Sizes: the smallest cache (every
// fetch evicts) and one of a few thousand buffers (its memory taken in one
// large block).
TEST(PageCache, FilesStayWholeWhileBuffersComeAndGo) {
    struct Case {
        int buffers;
        int rounds;
    } cases[] = {{6, 6}, {4000, 6}};
    for (const Case& c : cases) {
        ScratchDir d;
        ASSERT_EQ(1, kf_init(c.buffers, 512));
        // Seeding with the buffer count makes each case repeat the same keys and file choices on
        // every run.
        std::mt19937 rng(uint32_t(c.buffers));
        const int files = 3;
        std::vector<std::string> paths;
        std::vector<KeyFileHandle*> handles;
        std::vector<Model> models(files);
        for (int f = 0; f < files; ++f) {
            paths.push_back(d.path("f" + std::to_string(f) + ".idx"));
            handles.push_back(kf_create(paths.back().c_str(), nullptr, 0));
            ASSERT_NE(nullptr, handles.back());
        }
        uint32_t value = 0;
        for (int round = 0; round < c.rounds; ++round) {
            for (int i = 0; i < 1500; ++i, ++value) {
                int f = int(rng() % files);
                // Keys are a number below 1000000 followed by 0 to 29 'k's, so both short and long
                // keys occur and repeats are possible. The value rises by one per insert, so each
                // entry differs from every other.
                std::string k = std::to_string(rng() % 1000000) + std::string(rng() % 30, 'k');
                ASSERT_EQ(1, kf_insert(handles[f], k.data(), int(k.size()), value, 1)) << value;
                models[f].insert({k, value});
            }
            // Alternately shrink the cache to nothing much and grow it
            // past its start, into the spare room of its blocks and beyond.
            if (round % 2 == 0) {
                // Removing as many buffers as exist leaves the floor of 6. The result is therefore
                // before minus 6.
                uint32_t before = kf_buffer_count();
                EXPECT_EQ(int(before - 6), kf_remove_buffers(int(before)));
                EXPECT_EQ(6u, kf_buffer_count());
            } else {
                // The previous round left exactly 6 buffers, so after adding the count is 6 + add.
                // With 4000 buffers that means 4106.
                int add = c.buffers + 100;
                EXPECT_EQ(add, kf_add_buffers(add));
                EXPECT_EQ(uint32_t(6 + add), kf_buffer_count());
            }
        }
        for (int f = 0; f < files; ++f) {
            // The engine's forward walk must match the model entry for entry, in the model's own
            // iteration order.
            std::vector<ModelEntry> got = walk_forward(handles[f]);
            ASSERT_EQ(models[f].size(), got.size()) << f;
            size_t i = 0;
            for (const ModelEntry& m : models[f]) {
                ASSERT_EQ(m.key, got[i].key) << f << " " << i;
                ASSERT_EQ(m.value, got[i].value) << f << " " << i;
                ++i;
            }
        }
        // Shutdown comes before the check, because the check reads the disk and not the cache. Any
        // page still dirty would otherwise show as damage.
        ASSERT_EQ(1, kf_shutdown());
        for (int f = 0; f < files; ++f) {
            EXPECT_EQ("", check_text(paths[f])) << f;
            KfCheckStats st;
            std::vector<std::string> problems;
            // The return value is ignored here; check_text above already covers the problems. Only
            // the entry count is compared.
            kf_check_file(paths[f].c_str(), nullptr, &problems, &st);
            EXPECT_EQ(models[f].size(), st.entries) << f;
        }
    }
}

// Shutdown closes the handles still open, writing their files out.
TEST(EngineStart, ShutdownClosesOpenHandlesAndWritesThemOut) {
    ScratchDir d;
    std::string p = d.path("open.idx");
    ASSERT_EQ(1, kf_init(0, 0));
    // Two handles on one path, a created and b opened. The inserts alternate between them, so both
    // must write into the same file.
    KeyFileHandle* a = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, a);
    KeyFileHandle* b = kf_open(p.c_str(), nullptr);
    ASSERT_NE(nullptr, b);
    for (uint32_t i = 0; i < 100; ++i) {
        std::string k = "k" + std::to_string(i);
        ASSERT_EQ(1, kf_insert(i % 2 ? a : b, k.data(), int(k.size()), i, 0));
    }
    ASSERT_EQ(1, kf_shutdown());
    // After shutdown the still-open handle is refused. The file on disk holds all 100 entries and
    // no problems.
    EXPECT_EQ(-1, kf_first(a, nullptr));
    KfCheckStats st;
    std::vector<std::string> problems;
    EXPECT_EQ(0, kf_check_file(p.c_str(), nullptr, &problems, &st));
    EXPECT_EQ(100u, st.entries);
}

using FileTest = EngineTest;

TEST_F(FileTest, CreateWritesTheEmptyHeaderPage) {
    std::string p = dir_.path("a.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    std::vector<unsigned char> b = read_file(p);
    ASSERT_EQ(512u, b.size());
    // A fresh file is exactly one 512-byte page. Its first u16 is the page size.
    EXPECT_EQ(512, kf_get_u16(&b[0]));
    uint16_t x = 0;
    // The checksum at byte 24 is the XOR of the twelve little-endian u16 words in bytes 0 to 23.
    for (int i = 0; i < 12; ++i) x ^= kf_get_u16(&b[2 * i]);
    EXPECT_EQ(x, kf_get_u16(&b[24]));
    // The u16 at byte 26 must read 300. Bytes 2 to 23 are zero, and so is everything from byte 28
    // to the end of the page.
    EXPECT_EQ(300, kf_get_u16(&b[26]));
    for (int i = 2; i < 24; ++i) EXPECT_EQ(0, b[i]) << i;
    for (size_t i = 28; i < b.size(); ++i) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ("", check_text(p));
}

TEST_F(FileTest, CreatePageSizes) {
    // A size below the minimum, such as 50, is raised to 92. Sizes of 92 and 256 are kept as the
    // file size. A size of 1024 is refused.
    struct Case {
        int asked;
        long want;  // file size, or -1 for refusal with error 17
    } cases[] = {{50, 92}, {92, 92}, {256, 256}, {1024, -1}};
    for (const Case& c : cases) {
        std::string p = dir_.path("ps" + std::to_string(c.asked));
        KeyFileHandle* h = kf_create(p.c_str(), nullptr, c.asked);
        if (c.want < 0) {
            EXPECT_EQ(nullptr, h);
            EXPECT_EQ(uint32_t(KF_ERR_PAGE_SIZE), kf_last_error());
            // A refused create leaves nothing at the path.
            EXPECT_FALSE(exists(p));
            continue;
        }
        ASSERT_NE(nullptr, h);
        ASSERT_EQ(1, kf_close(h));
        EXPECT_EQ(size_t(c.want), read_file(p).size());
        EXPECT_EQ("", check_text(p));
    }
}

TEST_F(FileTest, CreateReplacesAnExistingIndex) {
    std::string p = dir_.path("r.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "k", 1, 7, 0));
    ASSERT_EQ(1, kf_close(h));
    // Creating over an existing index empties it. The first read finds nothing (KF_AFTER_LAST),
    // and the file is cut back to one page.
    h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(KF_AFTER_LAST, kf_first(h, nullptr));
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ(512u, read_file(p).size());
}

TEST_F(FileTest, OpenRefusesDamagedHeaders) {
    std::string p = dir_.path("d.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    struct Case {
        long offset;
        unsigned char byte;
        uint32_t error;
    } cases[] = {{3, 0x01, KF_ERR_CHECKSUM},    // root field altered
                 {24, 0x55, KF_ERR_CHECKSUM},   // checksum itself
                 {1, 0x08, KF_ERR_PAGE_SIZE}};  // page size 2560 > buffers
    for (const Case& c : cases) {
        // Each case patches one byte, expects the open to fail with its error, and then writes the
        // saved bytes back. The next case therefore starts from an intact file.
        std::vector<unsigned char> keep = read_file(p);
        // Byte 1 lies in word 0, which the checksum covers. The page-size case therefore also
        // breaks the checksum. Its expected error is PAGE_SIZE all the same, so the page size is
        // checked before the checksum.
        write_byte(p, c.offset, c.byte);
        EXPECT_EQ(nullptr, kf_open(p.c_str(), nullptr)) << c.offset;
        EXPECT_EQ(c.error, kf_last_error()) << c.offset;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<char*>(keep.data()), long(keep.size()));
    }
    EXPECT_EQ(nullptr, kf_open(dir_.path("missing").c_str(), nullptr));
    EXPECT_EQ(uint32_t(KF_ERR_OPEN), kf_last_error());
}

TEST_F(FileTest, SharingModesOfOnePath) {
    std::string p = dir_.path("s.idx");
    KeyFileHandle* c = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1, kf_close(c));
    // The third argument 1 lets the path be shared, and the fourth argument 1 makes the handle
    // read-only. With a shared handle open, a second handle with the third argument 0 is refused,
    // and so is a create on the path.
    KeyFileHandle* a = kf_open_ex(p.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(nullptr, kf_open_ex(p.c_str(), nullptr, 0, 0));
    EXPECT_EQ(uint32_t(KF_ERR_SHARE_MODE), kf_last_error());
    EXPECT_EQ(nullptr, kf_create(p.c_str(), nullptr, 0));
    EXPECT_EQ(uint32_t(KF_ERR_CREATE), kf_last_error());
    KeyFileHandle* b = kf_open_ex(p.c_str(), nullptr, 1, 1);
    ASSERT_NE(nullptr, b);
    ASSERT_EQ(1, kf_insert(a, "key", 3, 9, 0));
    uint32_t v = 0;
    // The read-only handle sees a's insert without a flush. The default ordering also finds "key"
    // when asked for "KEY".
    EXPECT_EQ(KF_LOCATE_EQUAL, kf_locate(b, "KEY", 3, &v));
    EXPECT_EQ(9u, v);
    // Inserts and deletes through the read-only handle fail with READ_ONLY, and they do not
    // disturb the writer.
    EXPECT_EQ(-1, kf_insert(b, "x", 1, 1, 0));
    EXPECT_EQ(uint32_t(KF_ERR_READ_ONLY), kf_last_error());
    EXPECT_EQ(-1, kf_delete(b, "key", 3, 9));
    EXPECT_EQ(uint32_t(KF_ERR_READ_ONLY), kf_last_error());
    ASSERT_EQ(1, kf_close(a));
    ASSERT_EQ(1, kf_close(b));
}

// A writable handle on a path first opened read-only can still change it.
TEST_F(FileTest, WritableHandleAfterAReadOnlyOne) {
    std::string p = dir_.path("ro.idx");
    KeyFileHandle* c = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1, kf_close(c));
    // The first handle is read-only and the second is writable, both with the third argument 0.
    // Unlike the shared case above, this pair is accepted. The reader sees the writer's insert.
    KeyFileHandle* r = kf_open_ex(p.c_str(), nullptr, 0, 1);
    ASSERT_NE(nullptr, r);
    KeyFileHandle* w = kf_open_ex(p.c_str(), nullptr, 0, 0);
    ASSERT_NE(nullptr, w);
    ASSERT_EQ(1, kf_insert(w, "k", 1, 5, 0));
    uint32_t v = 0;
    EXPECT_EQ(KF_LOCATE_EQUAL, kf_locate(r, "k", 1, &v));
    EXPECT_EQ(5u, v);
    ASSERT_EQ(1, kf_close(r));
    ASSERT_EQ(1, kf_close(w));
    EXPECT_EQ("", check_text(p));
}

TEST_F(FileTest, ClosedHandlesAreRefused) {
    std::string p = dir_.path("h.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_close(h));
    // A closed handle is refused with BAD_HANDLE, and the refused operation is still recorded. A
    // null handle gets the same error. Closing twice fails, with CLOSE recorded.
    EXPECT_EQ(-1, kf_first(h, nullptr));
    EXPECT_EQ(uint32_t(KF_ERR_BAD_HANDLE), kf_last_error());
    EXPECT_EQ(uint32_t(KF_OP_FIRST), kf_last_operation());
    EXPECT_EQ(-1, kf_insert(nullptr, "a", 1, 1, 0));
    EXPECT_EQ(uint32_t(KF_ERR_BAD_HANDLE), kf_last_error());
    EXPECT_EQ(-1, kf_close(h));
    EXPECT_EQ(uint32_t(KF_OP_CLOSE), kf_last_operation());
}

// An exclusive file reaches the disk at flush; a shared one at every change.
TEST_F(FileTest, ExclusiveFlushesLateSharedWritesAtOnce) {
    std::string p = dir_.path("x.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "alpha", 5, 1, 0));
    // The u32 at byte 2 is the root. On an exclusive file it stays 0 on disk until kf_flush writes
    // it out.
    EXPECT_EQ(0u, kf_get_u32(&read_file(p)[2])) << "root reached the disk before flush";
    ASSERT_EQ(1, kf_flush(h));
    EXPECT_NE(0u, kf_get_u32(&read_file(p)[2]));
    EXPECT_EQ("", check_text(p));
    ASSERT_EQ(1, kf_close(h));

    // Reopened with the third argument 1, as a shared file. The disk check below runs without any
    // flush, so every insert must already be on disk.
    h = kf_open_ex(p.c_str(), nullptr, 1, 0);
    ASSERT_NE(nullptr, h);
    for (int i = 0; i < 200; ++i) {
        std::string k = "key" + std::to_string(i);
        ASSERT_EQ(1, kf_insert(h, k.data(), int(k.size()), uint32_t(i), 0));
    }
    KfCheckStats st;
    std::vector<std::string> problems;
    EXPECT_EQ(0, kf_check_file(p.c_str(), nullptr, &problems, &st));
    EXPECT_EQ(201u, st.entries);
    // The header's u32 at byte 32 already reads 201: the one entry from before plus 200 new ones.
    EXPECT_EQ(201u, kf_get_u32(&read_file(p)[32]));
    ASSERT_EQ(1, kf_close(h));
}

// The platform seam: failing writes and reads surface as errors, never as
// success, and the file stays usable once the fault is gone.
TEST_F(FileTest, PlatformFailuresAreReported) {
    std::string p = dir_.path("f.idx");
    KeyFileHandle* h = kf_create(p.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(1, kf_insert(h, "a", 1, 1, 0));
    IoLayer* io = kf_io_layer();
    // IoLayer is copied whole, so restoring it brings back every hook at once. Both write paths
    // are made to fail, so the flush cannot succeed through either of them.
    IoLayer keep = *io;
    io->write_page = [](int, uint32_t, uint32_t, const void*) { return -1; };
    io->write_at = [](int, uint64_t, uint32_t, const void*) { return -1; };
    EXPECT_EQ(-1, kf_flush(h));
    EXPECT_EQ(uint32_t(KF_ERR_WRITE), kf_last_error());
    *io = keep;
    // Once the hooks are restored, the same flush succeeds. The dirty pages were kept through the
    // failure, and the file then checks clean.
    EXPECT_EQ(1, kf_flush(h));
    ASSERT_EQ(1, kf_close(h));
    EXPECT_EQ("", check_text(p));

    h = kf_open(p.c_str(), nullptr);
    ASSERT_NE(nullptr, h);
    // The handle has just been opened, so kf_first must read pages through read_page and fails
    // with READ. After the restore, the same call returns the stored value 1.
    io->read_page = [](int, uint32_t, uint32_t, void*) { return -1; };
    EXPECT_EQ(-1, kf_first(h, nullptr));
    EXPECT_EQ(uint32_t(KF_ERR_READ), kf_last_error());
    *io = keep;
    uint32_t v;
    EXPECT_EQ(1, kf_first(h, &v));
    EXPECT_EQ(1u, v);
    ASSERT_EQ(1, kf_close(h));
}

TEST(RecordFile, ReadsAndWritesRecordsByNumber) {
    ScratchDir d;
    std::string p = d.path("qxrec");
    // Records are numbered from 1, and record n of size s starts at byte (n-1)*s. Writing record 3
    // of size 4 therefore makes a 12-byte file with a gap at bytes 4 to 7. The file is made with
    // mode 0600.
    EXPECT_EQ(4, rf_write(p.c_str(), "ABCD", 1, 4));
    EXPECT_EQ(4, rf_write(p.c_str(), "IJKL", 3, 4));
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    EXPECT_EQ(12, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    char buf[8] = {};
    EXPECT_EQ(4, rf_read(p.c_str(), buf, 1, 4));
    EXPECT_EQ(std::string("ABCD"), std::string(buf, 4));
    EXPECT_EQ(4, rf_read(p.c_str(), buf, 3, 4));
    EXPECT_EQ(std::string("IJKL"), std::string(buf, 4));
    // Reads only the first 2 bytes of record 3.
    EXPECT_EQ(2, rf_read_part(p.c_str(), buf, 3, 4, 2));
    EXPECT_EQ(std::string("IJ"), std::string(buf, 2));
    EXPECT_EQ(0, rf_read(p.c_str(), buf, 4, 4));  // past the end
    EXPECT_EQ(3, rf_read_bytes(p.c_str(), buf, 9, 3));
    EXPECT_EQ(std::string("JKL"), std::string(buf, 3));
    EXPECT_EQ(2, rf_read_bytes(p.c_str(), buf, 10, 8));  // short at the end
    EXPECT_EQ(std::string("KL"), std::string(buf, 2));
    // A negative offset, record number 0 and a negative record number are all refused with -1. So
    // is a missing file.
    EXPECT_EQ(-1, rf_read_bytes(p.c_str(), buf, -1, 4));
    EXPECT_EQ(-1, rf_read(p.c_str(), buf, 0, 4));
    EXPECT_EQ(-1, rf_write(p.c_str(), "x", -1, 4));
    EXPECT_EQ(-1, rf_read(d.path("none").c_str(), buf, 1, 4));
}

TEST(RecordFile, SyncedWriteCreatesAndWritesLikeAPlainOne) {
    ScratchDir d;
    std::string p = d.path("qxsync");
    // The synced write creates the file at record 2, bytes 4 to 7. The plain write then fills
    // record 1.
    EXPECT_EQ(4, rf_write_ex(p.c_str(), "WXYZ", 2, 4, RF_SYNC));
    EXPECT_EQ(4, rf_write_ex(p.c_str(), "ABCD", 1, 4, 0));
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    char buf[8] = {};
    // A part read of record 1 with a record size of 8 spans both writes: "ABCD" then "WXYZ".
    EXPECT_EQ(8, rf_read_part(p.c_str(), buf, 1, 8, 8));
    EXPECT_EQ(std::string("ABCDWXYZ"), std::string(buf, 8));
    EXPECT_EQ(-1, rf_write_ex(p.c_str(), "x", 0, 4, RF_SYNC));
    EXPECT_EQ(-1, rf_write_ex(d.path("no/such/dir").c_str(), "ABCD", 1, 4, RF_SYNC));
}

// Bytes at any offset go through the kept descriptor like records do:
// the file is made when missing, a file replaced under its path gets the
// write, and a sync reaches the file the path names.
TEST(RecordFile, WritesBytesAtAnOffsetAndSyncsThroughTheKeptDescriptor) {
    ScratchDir d;
    // Drops any descriptors kept by earlier tests, so the kept count starts at zero.
    rf_forget(nullptr);
    std::string p = d.path("qxbytes");
    EXPECT_EQ(0, rf_sync(p.c_str()));  // missing: nothing to sync
    // Writing at offset 3 makes the missing file and keeps one descriptor. A second write to the
    // same path reuses it, so the count stays 1.
    EXPECT_EQ(5, rf_write_bytes(p.c_str(), "HELLO", 3, 5, 0));
    EXPECT_EQ(1, rf_kept_count());
    EXPECT_EQ(2, rf_write_bytes(p.c_str(), "AB", 0, 2, RF_SYNC));
    EXPECT_EQ(1, rf_sync(p.c_str()));
    EXPECT_EQ(1, rf_kept_count());
    struct stat st;
    ASSERT_EQ(0, stat(p.c_str(), &st));
    EXPECT_EQ(8, st.st_size);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    char buf[8] = {};
    ASSERT_EQ(8, rf_read_bytes(p.c_str(), buf, 0, 8));
    // Byte 2 was never written and reads as zero, which gives "AB\0HELLO".
    EXPECT_EQ(std::string("AB\0HELLO", 8), std::string(buf, 8));
    // Removed and made again by someone else: the write lands in the new file.
    ASSERT_EQ(0, unlink(p.c_str()));
    FILE* f = fopen(p.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("new!", f);
    fclose(f);
    // Writing at offset 3 of the new "new!" replaces the '!', which gives "new?". The file stays 4
    // bytes long.
    EXPECT_EQ(1, rf_write_bytes(p.c_str(), "?", 3, 1, 0));
    EXPECT_EQ(1, rf_sync(p.c_str()));
    ASSERT_EQ(4, rf_read_bytes(p.c_str(), buf, 0, 8));
    EXPECT_EQ(std::string("new?"), std::string(buf, 4));
    EXPECT_EQ(-1, rf_write_bytes(p.c_str(), "x", -1, 1, 0));
    // A null data pointer is refused with -1, as are a negative offset and a path in a missing
    // folder.
    EXPECT_EQ(-1, rf_write_bytes(p.c_str(), nullptr, 0, 1, 0));
    EXPECT_EQ(-1, rf_write_bytes(d.path("no/such/dir").c_str(), "x", 0, 1, 0));
    rf_forget(nullptr);
}

// With change notices in place of the path check, a record file changed
// under its path by another process is read as it stands once the notices
// are taken, however it was changed; a change of another entry of the
// folder keeps the descriptor.
TEST(RecordFile, NoticesOfAFileChangedUnderItsPathReachTheNextRead) {
    struct Case {
        const char* how;
        // Run in a child process over the scratch folder and the file's path.
        void (*change)(const std::string& dir, const std::string& path);
        const char* want;  // the first 4 bytes read after; "" = no file
    } cases[] = {
        {"renamed over",
         [](const std::string& dir, const std::string& path) {
             std::ofstream(dir + "/new") << "NEW1";
             rename((dir + "/new").c_str(), path.c_str());
         },
         "NEW1"},
        {"removed and made again",
         [](const std::string&, const std::string& path) {
             unlink(path.c_str());
             std::ofstream(path) << "NEW2";
         },
         "NEW2"},
        {"removed", [](const std::string&, const std::string& path) { unlink(path.c_str()); }, ""},
        {"folder moved away and another put in its place",
         [](const std::string& dir, const std::string&) {
             std::string site = dir + "/top/site";
             mkdir((dir + "/other").c_str(), 0700);
             std::ofstream(dir + "/other/qxbrec") << "NEW3";
             rename(site.c_str(), (dir + "/old").c_str());
             rename((dir + "/other").c_str(), site.c_str());
         },
         "NEW3"},
        {"folder above moved away and another put in its place",
         [](const std::string& dir, const std::string&) {
             mkdir((dir + "/other").c_str(), 0700);
             mkdir((dir + "/other/site").c_str(), 0700);
             std::ofstream(dir + "/other/site/qxbrec") << "NEW5";
             rename((dir + "/top").c_str(), (dir + "/old").c_str());
             rename((dir + "/other").c_str(), (dir + "/top").c_str());
         },
         "NEW5"},
        {"written in place",
         [](const std::string&, const std::string& path) {
             std::fstream(path, std::ios::in | std::ios::out) << "NEW4";
         },
         "NEW4"},
    };
    // Switches to change notices; a negative result means they could not be set up. The same
    // notices serve every case, and rf_end_notices at the end turns them off.
    ASSERT_GE(rf_use_notices(), 0);
    for (const Case& c : cases) {
        ScratchDir d;
        // Every case starts with no kept descriptors and a fresh top/site folder. Both folder
        // cases swap exactly those folders.
        rf_forget(nullptr);
        std::string dir = d.path("");
        ASSERT_EQ(0, mkdir(d.path("top").c_str(), 0700));
        ASSERT_EQ(0, mkdir(d.path("top/site").c_str(), 0700));
        std::string p = d.path("top/site/qxbrec");
        std::ofstream(p) << "OLD0";
        char buf[4] = {};
        // The read keeps a descriptor for the record file.
        ASSERT_EQ(4, rf_read(p.c_str(), buf, 1, 4)) << c.how;
        // Other entries of the folder come and go: the file stays kept.
        std::ofstream(d.path("top/site/qxbjournal")) << "x";
        unlink(d.path("top/site/qxbjournal").c_str());
        rf_take_notices();
        EXPECT_EQ(1, rf_kept_count()) << c.how;
        // The change runs in a child process, and the parent waits for it before taking notices,
        // so the change is complete first. _exit leaves the child without running the test
        // framework's exit handlers.
        pid_t pid = fork();
        if (pid == 0) {
            c.change(dir, p);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        ASSERT_EQ(pid, waitpid(pid, nullptr, 0));
        rf_take_notices();
        std::memset(buf, 0, sizeof buf);
        long n = rf_read(p.c_str(), buf, 1, 4);
        if (*c.want) {
            ASSERT_EQ(4, n) << c.how;
            EXPECT_EQ(std::string(c.want), std::string(buf, 4)) << c.how;
        } else {
            // For a removed file the read fails with -1, instead of reading the unlinked file
            // still held open.
            EXPECT_EQ(-1, n) << c.how;
        }
    }
    rf_forget(nullptr);
    rf_end_notices();
}

TEST(RecordFile, CountsWholeRecordsAndTellsAMissingFile) {
    ScratchDir d;
    std::string empty = d.path("empty"), ten = d.path("ten");
    // A record size of 0 writes nothing, returns 0 and leaves an empty file.
    ASSERT_EQ(0, rf_write(empty.c_str(), "", 1, 0));
    ASSERT_EQ(10, rf_write(ten.c_str(), "0123456789", 1, 10));
    // rf_count gives whole records only: 10 bytes hold 2 records of 4, 2 of 5, 1 of 10 and none of
    // 11. A size of zero or below is refused with -1. So are a missing path, a folder and a null
    // path.
    struct Case {
        std::string path;
        long size;
        long count;
    } cases[] = {
        {ten, 4, 2},         {ten, 5, 2},  {ten, 10, 1},  {ten, 11, 0},
        {empty, 4, 0},       {ten, 0, -1}, {ten, -4, -1}, {d.path("none"), 4, -1},
        {d.path(""), 4, -1},  // the folder itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.count, rf_count(c.path.c_str(), c.size)) << c.path << " / " << c.size;
    EXPECT_EQ(-1, rf_count(nullptr, 4));
}

// Writes a whole file outside the record file calls (as another program
// or a tool replacing a file would).
void put_file(const std::string& path, const std::string& bytes) {
    // "wb" cuts an existing file to zero in place, keeping the same file, rather than making a new
    // one.
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Gives "<missing>" when the read fails. Otherwise it returns the bytes read, which is "" past the
// end of the file. Sizes above 64 would overrun buf.
std::string read_rec(const std::string& path, long n, long size) {
    char buf[64] = {};
    long got = rf_read(path.c_str(), buf, n, size);
    return got < 0 ? "<missing>" : std::string(buf, size_t(got));
}

// The file a path names is changed behind the kept descriptor in every way
// the programs do it; the next read and write must reach the file the path
// names now, never the one held open.
TEST(RecordFile, KeptFileFollowsTheFileThePathNames) {
    enum Change { kRenamedOver, kRemovedAndMade, kCutShort, kRemoved, kRewrittenInPlace };
    struct Case {
        const char* name;
        Change change;
        std::string record1;  // what reading record 1 gives afterwards
        std::string record2;
    } cases[] = {
        {"renamed over", kRenamedOver, "NEW1", "NEW2"},
        {"removed and made again", kRemovedAndMade, "NEW1", "NEW2"},
        {"cut short in place", kCutShort, "NEW1", ""},
        {"removed", kRemoved, "<missing>", "<missing>"},
        {"rewritten in place", kRewrittenInPlace, "NEW1", "NEW2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir d;
        std::string p = d.path("qxkept");
        ASSERT_EQ(4, rf_write(p.c_str(), "OLD1", 1, 4));
        ASSERT_EQ(4, rf_write(p.c_str(), "OLD2", 2, 4));
        // Reading after the writes makes the engine hold the file open before it is changed.
        ASSERT_EQ("OLD2", read_rec(p, 2, 4));  // the file is kept open now
        switch (c.change) {
            case kRenamedOver:
                put_file(p + ".new", "NEW1NEW2");
                ASSERT_EQ(0, rename((p + ".new").c_str(), p.c_str()));
                break;
            case kRemovedAndMade:
                ASSERT_EQ(0, unlink(p.c_str()));
                put_file(p, "NEW1NEW2");
                break;
            case kCutShort:
                // The file is cut in place to 4 bytes. Record 2 then reads "", because the read
                // returns 0 bytes.
                put_file(p, "NEW1");
                break;
            case kRemoved:
                ASSERT_EQ(0, unlink(p.c_str()));
                break;
            case kRewrittenInPlace:
                // Both steps work on the same file as before, so only its contents change under
                // the kept descriptor.
                write_byte(p, 0, 'N');
                put_file(p, "NEW1NEW2");
                break;
        }
        EXPECT_EQ(c.record1, read_rec(p, 1, 4));
        EXPECT_EQ(c.record2, read_rec(p, 2, 4));
        // A write lands in the file the path names (made again when removed).
        ASSERT_EQ(4, rf_write(p.c_str(), "WR3!", 3, 4));
        std::vector<unsigned char> bytes = read_file(p);
        ASSERT_EQ(12u, bytes.size());
        EXPECT_EQ("WR3!", std::string(bytes.begin() + 8, bytes.end()));
        EXPECT_EQ("WR3!", read_rec(p, 3, 4));
    }
    rf_forget(nullptr);
}

// A file first read and then written is written through a descriptor open
// for writing; many files in turn keep only a few open, and every one of
// them still reads right; forgetting closes them.
TEST(RecordFile, KeepsAFewFilesOpenAndForgetsThemOnRequest) {
    ScratchDir d;
    rf_forget(nullptr);
    std::string p = d.path("qxread");
    put_file(p, "ABCD");
    // The read keeps a descriptor. The synced write that follows must still reach the file, as
    // checked by reading the bytes directly.
    EXPECT_EQ("ABCD", read_rec(p, 1, 4));
    EXPECT_EQ(4, rf_write_ex(p.c_str(), "EFGH", 1, 4, RF_SYNC));
    std::vector<unsigned char> bytes = read_file(p);
    EXPECT_EQ("EFGH", std::string(bytes.begin(), bytes.end()));

    std::vector<std::string> paths;
    // Forty files, each holding a record such as "R07!" for i = 7.
    for (int i = 0; i < 40; ++i) {
        paths.push_back(d.path("qxmany" + std::to_string(i)));
        char rec[4] = {'R', char('0' + i / 10), char('0' + i % 10), '!'};
        ASSERT_EQ(4, rf_write(paths.back().c_str(), rec, 1, 4));
    }
    // Two passes over all 40 files. Each read must return its own file's record, even though only
    // a few descriptors stay open.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i) {
            std::string want = {'R', char('0' + i / 10), char('0' + i % 10), '!'};
            EXPECT_EQ(want, read_rec(paths[size_t(i)], 1, 4)) << i;
        }
    // At least one file and at most 16 are kept open.
    EXPECT_GT(rf_kept_count(), 0);
    EXPECT_LE(rf_kept_count(), 16);
    rf_forget(paths.back().c_str());
    // After forgetting one path, its next read opens the file again. Forgetting with a null path
    // closes all of them.
    EXPECT_EQ("R39!", read_rec(paths.back(), 1, 4));  // opened again on use
    rf_forget(nullptr);
    EXPECT_EQ(0, rf_kept_count());
}

TEST(ByteHelpers, LittleAndBigEndian) {
    unsigned char b[4];
    // The plain helpers are little-endian, so 0x1234 is stored as 34 12. The _be helpers store the
    // most significant byte first.
    kf_put_u16(b, 0x1234);
    EXPECT_EQ(0x34, b[0]);
    EXPECT_EQ(0x12, b[1]);
    EXPECT_EQ(0x1234, kf_get_u16(b));
    kf_put_u32(b, 0xA1B2C3D4u);
    EXPECT_EQ(0xD4, b[0]);
    EXPECT_EQ(0xA1, b[3]);
    EXPECT_EQ(0xA1B2C3D4u, kf_get_u32(b));
    kf_put_u32_be(b, 0xA1B2C3D4u);
    EXPECT_EQ(0xA1, b[0]);
    EXPECT_EQ(0xD4, b[3]);
    EXPECT_EQ(0xA1B2C3D4u, kf_get_u32_be(b));
}

}  // namespace
}  // namespace kftest
