// Shared pieces of the engine tests.
#include "engine/test_util.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

namespace kftest {

// ASSERT_EQ inside SetUp ends the test before its body when kf_init does not return 1; buffers()
// and buffer_size() are 64 and 512 unless a fixture overrides them.
void EngineTest::SetUp() { ASSERT_EQ(1, kf_init(buffers(), buffer_size())); }

void EngineTest::TearDown() { EXPECT_EQ(1, kf_shutdown()); }

// Ties on key are broken by value read as int32_t, as the index orders them: 0x80000000 becomes
// -2147483648 and so sorts before 0.
bool ModelLess::operator()(const ModelEntry& a, const ModelEntry& b) const {
    int c = kf_default_compare(a.key.data(), int(a.key.size()), b.key.data(), int(b.key.size()));
    if (c) return c < 0;
    return int32_t(a.value) < int32_t(b.value);
}

static ModelEntry current(KeyFileHandle* h, uint32_t v) {
    int len = -1;
    EXPECT_EQ(1, kf_key_length(h, &len));
    // A negative length from a failed kf_key_length is clamped to an empty string.
    std::string k(size_t(len > 0 ? len : 0), '\0');
    EXPECT_EQ(1, kf_key(h, k.data(), len));
    return {k, v};
}

std::vector<ModelEntry> walk_forward(KeyFileHandle* h) {
    std::vector<ModelEntry> out;
    uint32_t v;
    int r = kf_first(h, &v);
    while (r == 1) {
        out.push_back(current(h, v));
        r = kf_next(h, &v);
        // The ten-million cap bounds the walk should next never report the end.
        if (out.size() > 10000000) break;
    }
    EXPECT_EQ(KF_AFTER_LAST, r) << "walk ended with error " << kf_last_error();
    return out;
}

std::vector<ModelEntry> walk_backward(KeyFileHandle* h) {
    std::vector<ModelEntry> out;
    uint32_t v;
    // From after the end, prev goes to the last entry.
    int r = kf_first(h, &v);
    // Stepping next from the first entry until it stops leaves the handle after the end; an empty
    // index returns at once with nothing to check.
    if (r == KF_AFTER_LAST) return out;
    while (r == 1) r = kf_next(h, &v);
    r = kf_prev(h, &v);
    while (r == 1) {
        out.push_back(current(h, v));
        r = kf_prev(h, &v);
        if (out.size() > 10000000) break;
    }
    EXPECT_EQ(KF_BEFORE_FIRST, r) << "backward walk ended with error " << kf_last_error();
    return out;
}

std::string check_text(const std::string& path) {
    std::vector<std::string> problems;
    int n = kf_check_file(path.c_str(), nullptr, &problems, nullptr);
    std::string s;
    // A negative result puts "unreadable: " before whatever problems were gathered.
    if (n < 0) s = "unreadable: ";
    for (const std::string& p : problems) s += p + "\n";
    return s;
}

bool same_key(const std::string& a, const std::string& b) {
    // Equal length and a zero compare: "abc" and "ABC" count as the same key, although the index
    // may hold the other spelling.
    return a.size() == b.size() &&
           kf_default_compare(a.data(), int(a.size()), b.data(), int(b.size())) == 0;
}

}  // namespace kftest
