// Data-point requests served in-process against a temporary site with a
// point partition and a variable database.
#include "server/points_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/session.h"
#include "testsupport/test_site.h"

namespace pb {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kPlantSize = 4096;

// Builds one 8-byte entry block: the big-endian address, the value size, a digit count of 3, the
// mask and the type code. The default 'I' is neither 'B' nor 'T', so a write queued through it is
// a plain copy.
std::string entry(uint32_t address, int size, uint8_t mask = 0, uint8_t type = 'I') {
    std::string b;
    append_be32(&b, address);
    b += {char(size), 3, char(mask), char(type)};
    return b;
}

// One variable record of vardb::SIZE bytes, zero-filled before encoding so its reserved bytes are
// zeros. Concatenated records become record numbers 1, 2, 3 in the order they are joined.
std::string variable(const VarRecord& v) {
    std::string rec(vardb::SIZE, '\0');
    vardb_encode(v, reinterpret_cast<uint8_t*>(rec.data()));
    return rec;
}

class PointRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        // The object list's line order fixes the partition numbers. LEDGERDSHARE is 1, the
        // partition the session-table test opens. PLANT is 2, so 0x02xxxxxx addresses land in it.
        // TABLES, marked CONSTANT:YES, is 3 and may not be written.
        site.write("exe/shared.txt",
                   "LEDGERDSHARE SIZE(BYTES): 1002870\n"
                   "PLANT SIZE(BYTES): 4096 IC:YES\n"
                   "TABLES SIZE(BYTES): 64 CONSTANT:YES\n");
        // The test maps PLANT and TABLES itself, so it can set bytes the service reads and check
        // bytes the service writes.
        ASSERT_TRUE(open_shared_block(site.dir(), "PLANT", kPlantSize, true, &plant));
        ASSERT_TRUE(open_shared_block(site.dir(), "TABLES", 64, true, &tables));
        // All three variables sit in partition 2, at offsets 16, 32 and 40, giving addresses
        // 0x02000010, 0x02000020 and 0x02000028. TEMP1 steps by 5, FLOW by 0.5 and PUMP by 0.
        VarRecord a{"TEMP1", "BOILER TEMPERATURE", "DEG F", "PLANT", 2, 16, kPointShort, 5};
        VarRecord b{"FLOW", "FEED FLOW", "GPM", "PLANT", 2, 32, kPointReal, 0.5};
        VarRecord c{"PUMP", "PUMP RUNNING", "", "PLANT", 2, 40, kPointBoolean, 0};
        site.write("qxbvardb", variable(a) + variable(b) + variable(c));
        // The session is marked logged on and pointed at the temporary site without a logon
        // request. No user key is set, so it is not the customer logon.
        session_init(&s, &course_handlers(), nullptr);
        s.logged_on = true;
        s.site = "demo";
        s.site_dir = site.dir();
    }
    void TearDown() override { session_close(&s); }

    // Sends a request; the reply data, or "<none>" when nothing is sent.
    std::string request(uint8_t code, const std::string& data) {
        req->assign(code, data.data(), data.size());
        EXPECT_TRUE(session_handle(&s, req.get()));
        if (s.reply.suppressed()) return "<none>";
        return std::string(s.reply.view());
    }
    uint8_t* p() { return plant.data(); }

    test::TempSite site;
    SharedBlock plant, tables;
    Session s;
    std::unique_ptr<FrameBuffer> req = std::make_unique<FrameBuffer>();
};

TEST(VariableRecord, EncodeKeepsReservedBytesAndDecodesBack) {
    // Every byte starts as 0x5A. Bytes 165 and 200 keep that fill after encoding, and bytes 168 to
    // 171 hold the offset 0x123456 little-endian as 56 34 12 00. The partition is stored
    // elsewhere, since the decoded address is 0x02123456.
    std::string rec(vardb::SIZE, '\x5A');
    VarRecord v{"TEMP1", "BOILER", "DEG F", "PLANT", 2, 0x123456, kPointLong, 2.5};
    vardb_encode(v, reinterpret_cast<uint8_t*>(rec.data()));
    EXPECT_EQ(rec[165], '\x5A');
    EXPECT_EQ(rec[200], '\x5A');
    EXPECT_EQ(rec.substr(168, 4), std::string("\x56\x34\x12\x00", 4));
    VarRecord back;
    vardb_decode(reinterpret_cast<const uint8_t*>(rec.data()), &back);
    EXPECT_EQ(back.mnemonic, "TEMP1");
    EXPECT_EQ(back.units, "DEG F");
    EXPECT_EQ(back.address(), 0x02123456u);
    EXPECT_EQ(back.type, kPointLong);
    EXPECT_EQ(back.step, 2.5);
}

// Request 3 answers with the 4-byte big-endian address and then the type code: TEMP1 gives 02 00
// 00 10 and 3 (short). A trailing blank still matches, but a prefix such as TEMP does not. A miss
// and an empty name both answer kNoPoint with type 7.
TEST_F(PointRequests, MnemonicLookUp) {
    struct Case {
        std::string request, reply;
    } cases[] = {
        {"TEMP1 ", std::string("\x02\x00\x00\x10\x03", 5)},
        {"FLOW", std::string("\x02\x00\x00\x20\x05", 5)},
        {"TEMP", std::string("\xFF\xFF\xFF\xFF\x07", 5)},
        {"", std::string("\xFF\xFF\xFF\xFF\x07", 5)},
    };
    for (const Case& c : cases) EXPECT_EQ(request(3, c.request), c.reply) << c.request;
}

TEST_F(PointRequests, ScanSendsEverythingFirstThenOnlyChanges) {
    p()[16] = 7;
    p()[32] = 9;
    EXPECT_EQ(request(4, ""), "<none>");
    EXPECT_EQ(request(5, entry(0x02000010, 2) + entry(0x02000020, 4) + entry(0x02000028, 1)),
              "<none>");
    // The first scan is full: each place is followed by its stored bytes. That is place 1 with 07
    // 00, place 2 with 09 00 00 00 and place 3 with 00, 10 bytes in all.
    EXPECT_EQ(request(6, ""), std::string("\x01\x07\x00\x02\x09\x00\x00\x00\x03\x00", 10));
    EXPECT_EQ(request(6, ""), "");
    p()[40] = 1;
    // Only PUMP, at place 3, changed, so the reply is its place and its new byte.
    EXPECT_EQ(request(6, ""), std::string("\x03\x01", 2));
    EXPECT_EQ(request(6, ""), "");
    // 14 makes the next scan full again; 4 empties the list.
    EXPECT_EQ(request(14, ""), "<none>");
    EXPECT_EQ(request(6, "").size(), 10u);
    EXPECT_EQ(request(4, ""), "<none>");
    EXPECT_EQ(request(6, ""), "");
}

TEST_F(PointRequests, ScanPlacesRunInGroupsOf254) {
    std::string list;
    // Consecutive one-byte points at offsets 0x100 to 0x100+299, giving 300 places.
    for (int i = 0; i < 300; i++) list += entry(0x02000100 + uint32_t(i), 1);
    request(5, list);
    // The first scan sends all 300 points; its only job here is to record their last values.
    request(6, "");
    p()[0x100 + 0] = 1;
    p()[0x100 + 253] = 2;
    p()[0x100 + 254] = 3;
    p()[0x100 + 299] = 4;
    // Offsets 0 and 253 are places 1 and 254 (FE) of the first group. Offset 254 is overall place
    // 255, so a 255 byte opens the next group, where it is place 1. Offset 299 is place 46 (2E) of
    // that group.
    EXPECT_EQ(request(6, ""), std::string("\x01\x01\xFE\x02\xFF\x01\x03\x2E\x04", 9));
    // Unusable addresses read as zeros and never change.
    request(5, entry(0xFFFFFFFF, 2) + entry(0x09000000, 1) + entry(0x02000FFF, 2));
    // The new list is scanned in full. The kNoPoint address, partition 9 (which the object list
    // lacks) and 2 bytes at 0xFFF (past PLANT's 4096) each send zeros of their size once, at
    // places 1 to 3.
    EXPECT_EQ(request(6, ""), std::string("\x01\x00\x00\x02\x00\x03\x00\x00", 8));
    EXPECT_EQ(request(6, ""), "");
}

TEST_F(PointRequests, WritesWaitForApplyAndHonourMasks) {
    p()[16] = 0xAA;
    p()[50] = 0xF0;
    p()[51] = 0x0F;
    // Worked masks: byte 50 becomes (0xF0 AND NOT 0x0C) OR (0x04 AND 0x0C) = 0xF4; byte 51 becomes
    // 0x0F XOR 0x81 = 0x8E.
    std::string writes = entry(0x02000010, 2, 0, 'I') + std::string("\x34\x12", 2) +
                         entry(0x02000032, 1, 0x0C, 'B') + std::string("\x04", 1) +
                         entry(0x02000033, 1, 0x81, 'T') + std::string("\x00", 1);
    EXPECT_EQ(request(15, writes), "");
    EXPECT_EQ(p()[16], 0xAA);
    // A zero first byte applies the queued writes; only then does the plant change.
    EXPECT_EQ(request(7, std::string(1, '\0')), "");
    EXPECT_EQ(p()[16], 0x34);
    EXPECT_EQ(p()[17], 0x12);
    EXPECT_EQ(p()[50], 0xF4);  // bits 2 and 3 from the value
    EXPECT_EQ(p()[51], 0x8E);  // bits 0 and 7 toggled
    // A non-zero first byte drops the queue.
    request(15, entry(0x02000010, 1) + std::string("\x01", 1));
    request(7, "\x01");
    EXPECT_EQ(p()[16], 0x34);
    // The host's session table and constant objects are not written.
    request(15, entry(0x01000000, 1) + std::string("\x63", 1) + entry(0x03000000, 1) +
                    std::string("\x63", 1));
    request(7, std::string(1, '\0'));
    // The write to the constant TABLES object at 0x03000000 leaves its first byte at 0.
    EXPECT_EQ(tables.data()[0], 0);
    // A value cut short ends the list without reading past it.
    request(15, entry(0x02000010, 4) + std::string("\x01", 1));
    request(7, std::string(1, '\0'));
    EXPECT_EQ(p()[16], 0x34);
}

// Any logged-on client may scan, the customer logon too: in the host's
// session table the scan shows the slots' handles, tags and folders but
// never a session's user key (its password) or its request area.
TEST_F(PointRequests, ScanOfTheSessionTableHidesUserKeysAndRequestAreas) {
    SharedBlock share;
    // The test maps the host's session table itself; it is partition 1, so 0x01000000 plus a table
    // offset addresses its bytes through the service.
    ASSERT_TRUE(open_shared_block(site.dir(), kLedgerShareName, kLedgerShareSize, true, &share));
    uint8_t* t = share.data();
    // Slot 3 begins at 3 * slot::SIZE, and the cases address its fields from there.
    const size_t base = 3 * slot::SIZE;
    // 4321 (0x10E1) appears in the first case as E1 10 00 00: the value is stored low byte first,
    // and offset 0 is not hidden.
    put_u32(t, 0, 4321);
    put_u32(t, base + slot::HANDLE, 1234);
    std::memcpy(t + base + slot::USERKEY, "ann_secret", 10);
    put_u16(t, base + slot::TAG, 7);
    std::memcpy(t + base + slot::FOLDER, "\\demo", 5);
    std::memcpy(t + base + slot::AREA, "\x02\x01record", 8);
    std::memcpy(t + 2 * slot::SIZE - 4, "tail", 4);  // the end of slot 1's area
    struct Case {
        size_t offset;
        int size;
        std::string shown;
    } cases[] = {
        {0, 4, std::string("\xE1\x10\x00\x00", 4)},
        {base, 4, std::string("\xD2\x04\x00\x00", 4)},
        {base + slot::USERKEY, 10, std::string(10, '\0')},
        {base + 2, 6, std::string("\x00\x00", 2) + std::string(4, '\0')},
        {base + slot::TAG, 7, std::string("\x07\x00\\demo", 7)},
        {base + slot::FOLDER + 78, 4, std::string(4, '\0')},
        {base + slot::AREA, 8, std::string(8, '\0')},
        {2 * slot::SIZE - 4, 8, std::string(4, '\0') + std::string(4, '\0')},
    };
    // Each case lists one point and scans it. Hidden bytes read as zeros even when a point starts
    // in shown bytes. In the last case, slot 1's "tail" at the end of its area is zeroed, along
    // with the first 4 bytes of slot 2.
    for (const Case& c : cases) {
        // Request 5 replaces the list, so the scan after it is full and sends place 1 with all of
        // the case's bytes.
        request(5, entry(0x01000000 | uint32_t(c.offset), c.size));
        EXPECT_EQ(request(6, ""), std::string(1, '\x01') + c.shown) << c.offset;
    }
    // What is hidden never shows as a change either.
    request(5, entry(0x01000000 | uint32_t(base + slot::USERKEY), 10));
    request(6, "");
    // The user key's stored byte changes, but the scan reads it as zeros both before and after, so
    // no change is reported.
    t[base + slot::USERKEY] = 'b';
    EXPECT_EQ(request(6, ""), "");
}

// Writes queued and not yet applied are bounded: a client repeating
// request 15 without 7 does not grow the server without end.
TEST_F(PointRequests, QueuedWritesAreBounded) {
    std::string frame;
    // Each write takes 9 bytes, an 8-byte block plus one value byte. The frame holds as many as
    // fit in kFrameMaxData, so 100 frames offer far more writes than kMaxQueuedWrites allows.
    while (frame.size() + kPointEntry + 1 <= size_t(kFrameMaxData))
        frame += entry(0x02000010, 1) + std::string("\x01", 1);
    for (int i = 0; i < 100; i++) request(15, frame);
    EXPECT_EQ(s.points->queued(), kMaxQueuedWrites);
    // Applying the bounded queue writes value 1 to byte 16 and empties the queue.
    request(7, std::string(1, '\0'));
    EXPECT_EQ(s.points->queued(), 0u);
    EXPECT_EQ(p()[16], 1);
}

// The customer edition's logon is open to anyone: it scans points but
// neither writes nor steps the site's shared point data.
TEST_F(PointRequests, CustomerLogonScansButDoesNotChangePoints) {
    // A user key beginning with kCustomerUser is the customer logon: each change request answers
    // an empty reply and leaves byte 16 at 7, while the scan still shows it.
    s.user_key = std::string(kCustomerUser) + "_TEETIME";
    p()[16] = 7;
    struct Case {
        uint8_t code;
        std::string data;
    } changes[] = {
        {15, entry(0x02000010, 1) + std::string("\x63", 1)},
        {7, std::string(1, '\0')},
        {12, entry(0x02000010, 1)},
        {13, entry(0x02000010, 1)},
    };
    for (const Case& c : changes) {
        EXPECT_EQ(request(c.code, c.data), "") << int(c.code);
        EXPECT_EQ(p()[16], 7) << int(c.code);
    }
    request(5, entry(0x02000010, 1));
    EXPECT_EQ(request(6, ""), std::string("\x01\x07", 2));
}

// The step is found by the point's address in the variable database. TEMP1 (short) goes 100 + 5 =
// 105, then two steps down give 105 − 10 = 95. FLOW (real) goes 1.0 + 0.5 = 1.5.
TEST_F(PointRequests, StepsUseTheConfiguredStep) {
    put_i16(p(), 16, 100);
    put_f32(p(), 32, 1.0f);
    p()[0x200] = 250;
    EXPECT_EQ(request(12, entry(0x02000010, 2) + entry(0x02000020, 4) + entry(0x02000200, 1)), "");
    EXPECT_EQ(get_i16(p(), 16), 105);
    EXPECT_FLOAT_EQ(get_f32(p(), 32), 1.5f);
    EXPECT_EQ(p()[0x200], 251);  // no variable: one unit
    request(13, entry(0x02000010, 2));
    request(13, entry(0x02000010, 2));
    EXPECT_EQ(get_i16(p(), 16), 95);
    // PUMP's step is 0, yet request 12 leaves it at 1 and request 13 at 0.
    request(12, entry(0x02000028, 1));
    EXPECT_EQ(p()[40], 1);
    request(13, entry(0x02000028, 1));
    EXPECT_EQ(p()[40], 0);
}

TEST_F(PointRequests, ListingHasSixLinesOf72) {
    // The data is two bytes and then the mnemonic. The bytes 00 03 appear as "(3)" after the name,
    // so they are read big-endian.
    std::string r = request(10, std::string("\x00\x03", 2) + "TEMP1 ");
    ASSERT_EQ(r.size(), 1u + 6 * 72);
    EXPECT_EQ(r[0], 6);
    auto line = [&](int i) {
        std::string l = r.substr(1 + 72 * size_t(i), 72);
        // The lambda trims trailing blanks from line i, so the padding to 72 characters is not
        // compared.
        return l.substr(0, l.find_last_not_of(' ') + 1);
    };
    EXPECT_EQ(line(0), " PARAMETER MNEUMONIC NAME....TEMP1(3)");
    EXPECT_EQ(line(1), "DESCRIPTION................BOILER TEMPERATURE");
    EXPECT_EQ(line(2), "ENGINEERING UNITS.............DEG F");
    EXPECT_EQ(line(3), "BASE SYMBOL (PARTITION #)....PLANT");
    EXPECT_EQ(line(4), "DATA TYPE..................SHORT INTEGER");
    EXPECT_EQ(line(5), "DATA PRECISION.............n/a");
    r = request(10, std::string("\x00\x00", 2) + "PUMP");
    EXPECT_EQ(r.substr(1, 33), " PARAMETER MNEUMONIC NAME....PUMP");
    // With 00 00 the name is followed by a blank, not by a number in parentheses.
    EXPECT_EQ(r[34], ' ');
    EXPECT_EQ(r.substr(1 + 4 * 72, 34), "DATA TYPE..................BOOLEAN");
    // An unknown name, or data too short for the two bytes, answers a single byte: a line count of
    // 0.
    EXPECT_EQ(request(10, std::string("\x00\x01", 2) + "NOPE"), std::string(1, '\0'));
    EXPECT_EQ(request(10, ""), std::string(1, '\0'));
}

TEST_F(PointRequests, CodeEightRepeatsThePreviousReply) {
    std::string first = request(3, "FLOW ");
    // Request 8 resends the previous reply. After request 4, which sent nothing, request 8 sends
    // nothing too.
    EXPECT_EQ(request(8, ""), first);
    request(4, "");
    EXPECT_EQ(request(8, ""), "<none>");
}

}  // namespace
}  // namespace pb
