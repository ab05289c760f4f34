// Page sources: every record type survives decompile and compile, a
// written page compiles to the expected bytes, and errors name their line.
#include "screen/page_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "screen/block_file.h"
#include "screen/records.h"
#include "screen/screen_test_util.h"

namespace pb::screen {
namespace {

using test::Bytes;

// A record of operation op with random content and a consistent length.
Bytes random_record(uint8_t op, std::mt19937& rng) {
    auto byte = [&] { return static_cast<uint8_t>(rng() & 0xFF); };
    // small(n) draws from 0 to n inclusive. Counts stay small, so each record fits in the 64-byte
    // buffer.
    auto small = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n + 1)); };
    // The record starts as 64 random bytes. Every fixed part set up below, plus its largest tail,
    // fits in these 64 bytes, so the resize at the end only ever shrinks the record.
    Bytes r(64, 0);
    for (auto& b : r) b = byte();
    r[0] = op;
    int base;
    size_t tail = 0;
    // Variable-length ops get their count field forced into a small range, and the tail length is
    // derived from it. For example, 0xD7 with r[3]=2 and r[4]=1 gets a tail of 2*2 + 4*1 = 8 bytes
    // after its 5-byte fixed part. record_length must then agree with base + tail.
    switch (op) {
        case 0x82:
            base = 12;
            tail = static_cast<size_t>(small(20));
            // For 0x82 the count is a 16-bit big-endian value at offset 2, not a single byte.
            put_be16(r.data(), 2, static_cast<int>(tail));
            break;
        case 0x83:
        case 0x87:
            base = 3;
            r[2] = static_cast<uint8_t>(small(5));
            tail = 4u * r[2];
            break;
        case 0x97:
        case 0x98:
        case 0x99:
            base = 7;
            r[2] = static_cast<uint8_t>(small(30));
            tail = r[2];
            break;
        case 0xA4:
            base = 3;
            r[2] = static_cast<uint8_t>(small(9));
            tail = r[2];
            break;
        case 0xB6:
            base = 11;
            r[2] = static_cast<uint8_t>(small(9));
            tail = r[2];
            break;
        case 0xCA:
            base = 13;
            r[11] = static_cast<uint8_t>(small(3));
            tail = 4u * r[11];
            break;
        case 0xCE:
            base = 12;
            r[11] = static_cast<uint8_t>(small(12));
            tail = r[11];
            break;
        case 0xD7:
            base = 5;
            r[3] = static_cast<uint8_t>(small(3));
            r[4] = static_cast<uint8_t>(small(3));
            tail = 2u * r[3] + 4u * r[4];
            break;
        case 0xDC:
            base = 6;
            r[5] = static_cast<uint8_t>(small(12));
            tail = r[5];
            break;
        case 0xDD:
            base = 2;
            r[1] = static_cast<uint8_t>(small(12));
            tail = r[1];
            break;
        case 0xE7:
        case 0xE9:
        case 0xEA:
            base = 14;
            r[13] = static_cast<uint8_t>(small(12));
            tail = r[13];
            break;
        // A fixed-length op has no tail. record_length reads its length straight from the random
        // bytes, and a copy is probed so that r is left untouched.
        default: {
            Bytes probe(r);
            base = record_length(probe.data(), probe.size(), RecordSet::stored);
            break;
        }
    }
    r.resize(static_cast<size_t>(base) + tail);
    // The tail bytes are redrawn after the resize, so they are random whatever the count bytes
    // were.
    for (size_t i = static_cast<size_t>(base); i < r.size(); i++) r[i] = byte();
    return r;
}

TEST(PageSource, EveryRecordTypeSurvivesDecompileAndCompile) {
    std::mt19937 rng(12345);
    int types = 0;
    // 0xFF, the end record, is outside the loop. Ops that record_length rejects (length 0) are
    // skipped and not counted.
    for (int op = 0x80; op < 0xFF; op++) {
        uint8_t probe[64] = {static_cast<uint8_t>(op)};
        if (record_length(probe, sizeof probe, RecordSet::stored) == 0) continue;
        types++;
        for (int round = 0; round < 40; round++) {
            Bytes r = random_record(static_cast<uint8_t>(op), rng);
            // The length is checked before conversion, so a failure here blames random_record
            // rather than the source conversion.
            ASSERT_EQ(record_length(r.data(), r.size(), RecordSet::stored),
                      static_cast<int>(r.size()))
                << std::hex << op;
            std::string line = record_to_source(r.data(), static_cast<int>(r.size()));
            Bytes back;
            std::string err;
            ASSERT_TRUE(source_to_record(line, &back, &err)) << line << ": " << err;
            ASSERT_EQ(back, r) << line;
        }
    }
    // Requiring at least 60 recognised types keeps the test from passing with almost nothing
    // tested.
    EXPECT_GE(types, 60);
}

TEST(PageSource, WrittenPageCompilesToItsRecords) {
    const char* src =
        "# a menu page\n"
        "clear-page\n"
        "fill colour=navy box=(0,0)-(10000,10000)   # background\n"
        "text colour=yellow at=(500,300) \"ORDERS \\\"1\\\"\"\n"
        "page-button colour=silver box=(500,900)-(3000,1500) thickness=20 page=2\n"
        "book-button colour=white box=(1,2)-(3,4) thickness=0 code=program \"editor notes.txt\"\n"
        "point-id id=0xFFFFFFFF \"TEMP1\"\n"
        "field-transformed at=(4000,300) colour=0xE3 type=F width=3 decimals=2 element=1 font=255 "
        "transform=* k=2,0.5\n";
    CompiledBook book;
    SourceError err;
    ASSERT_TRUE(compile_source(src, &book, &err)) << err.line << ": " << err.message;
    EXPECT_FALSE(book.is_book);
    ASSERT_EQ(book.pages.size(), 1u);
    const Bytes& page = book.pages.at(1);
    // 0x81 is clear-page. Named colours compile to their index in the header's list: black is 0,
    // white 3, yellow 7, silver 11, navy 14.
    Bytes want = test::cat({{0x81},
                            test::fill_rect(14, 0, 0, 10000, 10000),
                            test::text(0x98, 7, 500, 300, "ORDERS \"1\"")});
    // A page-button is 0xE8, then the colour, then four big-endian coordinates and the thickness,
    // then the page byte.
    Bytes button = {0xE8, 11};
    test::be(button, {500, 900, 3000, 1500, 20});
    button.push_back(2);
    Bytes target = test::named_target(0xE9, 3, 1, 2, 3, 4, 21, "editor notes.txt");
    // The helper's bytes 10 and 11 are zeroed to match what this source line compiles to.
    target[10] = 0;
    target[11] = 0;
    // point-id is 0xDC, then the 4-byte id, then the text length at offset 5, then the text. This
    // is the layout random_record builds for 0xDC (fixed part 6, count at r[5]).
    Bytes point = {0xDC, 0xFF, 0xFF, 0xFF, 0xFF, 5, 'T', 'E', 'M', 'P', '1'};
    Bytes field = {0xCA};
    test::be(field, {4000, 300});
    // The bytes are colour, type, width, decimals, element, font, then the constant count at
    // offset 11 and the transform letter. Two constants give the 8-byte tail that random_record
    // derives for 0xCA.
    field.insert(field.end(), {0xE3, 'F', 3, 2, 1, 255, 2, '*'});
    float k[2] = {2.0f, 0.5f};
    // The constants are copied as floats in host byte order.
    field.insert(field.end(), reinterpret_cast<uint8_t*>(k), reinterpret_cast<uint8_t*>(k) + 8);
    want = test::cat({want, button, target, point, field, {0xFF}});
    ASSERT_EQ(Bytes(page.begin(), page.begin() + static_cast<long>(want.size())), want);
    // The checksum byte sits right after the end record. It covers the records but not the 0xFF
    // end byte.
    EXPECT_EQ(page[want.size()], page_checksum(page.data(), want.size() - 1));
    // The decompiled page compiles to the same bytes.
    CompiledBook again;
    ASSERT_TRUE(compile_source(page_to_source(page.data(), page.size()), &again, &err))
        << err.message;
    EXPECT_EQ(again.pages.at(1), page);
}

TEST(PageSource, BookRoundTripThroughTheFile) {
    std::string dir = ::testing::TempDir();
    std::string path = dir + "/round.bk";
    // Pages are given out of order, and page 2 has no records. It still becomes a page that holds
    // only its end record.
    const char* src =
        "book\n"
        "page 1\n"
        "clear-page\n"
        "page-target box=(0,0)-(100,100) page=3 b10=0\n"
        "page 3\n"
        "text-engine colour=red at=(0,0) \"third\"\n"
        "page 2\n";
    CompiledBook book;
    SourceError err;
    ASSERT_TRUE(compile_source(src, &book, &err)) << err.message;
    EXPECT_TRUE(book.is_book);
    ASSERT_EQ(book.pages.size(), 3u);
    std::string msg;
    ASSERT_TRUE(write_compiled(path, book, dir, &msg)) << msg;
    Bytes file = test::read_file(path);
    // Page n is stored at block n, offset (n-1)*kPageSize, so the highest page number here, 3,
    // sets the file length.
    ASSERT_EQ(file.size(), 3u * kPageSize);
    EXPECT_EQ(file[kPageSize], 0xFF);  // page 2: only the end record
    // The checksum of a page with no records is 0.
    EXPECT_EQ(file[kPageSize + 1], 0x00);
    std::string text = book_to_source(path);
    CompiledBook again;
    ASSERT_TRUE(compile_source(text, &again, &err)) << err.message << "\n" << text;
    ASSERT_EQ(again.pages.size(), 3u);
    for (const auto& [n, p] : book.pages) EXPECT_EQ(again.pages.at(n), p) << n;
    // A charset line copies block 21 of the named file.
    Bytes set(21u * kPageSize, 0);
    // Block 21 holds the pattern i mod 256, so a copy from any other offset would fail the
    // comparison.
    for (size_t i = 20u * kPageSize; i < set.size(); i++) set[i] = static_cast<uint8_t>(i);
    test::write_file(dir + "/set.bin", set);
    // book is compiled over again. The charset line moves every other line down by one but
    // otherwise keeps the source.
    ASSERT_TRUE(compile_source(std::string("charset \"set.bin\"\n") + src, &book, &err));
    ASSERT_TRUE(write_compiled(path, book, dir, &msg)) << msg;
    file = test::read_file(path);
    // Copying block 21 stretches the file to 21 blocks, past the three compiled pages.
    ASSERT_EQ(file.size(), 21u * kPageSize);
    EXPECT_EQ(Bytes(file.begin() + 20 * kPageSize, file.end()),
              Bytes(set.begin() + 20 * kPageSize, set.end()));
}

TEST(PageSource, ErrorsNameTheLine) {
    struct Case {
        const char* src;
        int line;
        const char* message;
    } cases[] = {
        {"clear-page\nsquiggle\n", 2, "unknown record \"squiggle\""},
        {"fill colour=mauve box=(0,0)-(1,1)\n", 1, "bad value for colour: \"mauve\""},
        {"fill colour=red box=(0,0)\n", 1, "bad value for box: \"(0,0)\""},
        {"fill colour=red size=3\n", 1, "unknown field size of fill"},
        {"\n\ntext colour=red at=(1,1) \"open\n", 3, "unterminated text"},
        {"page 21\n", 1, "page takes a number from 1 to 20"},
        {"page 1\npage 1\n", 2, "page 1 given twice"},
        {"value-list b1=0 b2=0 shorts=1 longs=0 data=00\n", 1,
         "data does not hold shorts x 2 + longs x 4 bytes"},
        {"fill colour=red box=(0,0)-(70000,1)\n", 1, "bad value for box: \"(0,0)-(70000,1)\""},
    };
    for (const Case& c : cases) {
        CompiledBook book;
        SourceError err;
        EXPECT_FALSE(compile_source(c.src, &book, &err)) << c.src;
        EXPECT_EQ(err.line, c.line) << c.src;
        EXPECT_EQ(err.message, c.message) << c.src;
    }
    // More records than a page holds.
    std::string big;
    // 320 fill lines overflow the page. 3198 is the page size less one byte for the end record and
    // one for the checksum.
    for (int i = 0; i < 320; i++) big += "fill colour=red box=(0,0)-(1,1)\n";
    CompiledBook book;
    SourceError err;
    EXPECT_FALSE(compile_source(big, &book, &err));
    EXPECT_NE(err.message.find("at most 3198 fit"), std::string::npos);
}

TEST(PageSource, EmptySourceIsAnEmptyPage) {
    CompiledBook book;
    SourceError err;
    ASSERT_TRUE(compile_source("# nothing\n", &book, &err));
    // A source with only a comment still compiles as page 1: an end record, then zeros, the
    // checksum byte included.
    Bytes want(kPageSize, 0);
    want[0] = 0xFF;
    EXPECT_EQ(book.pages.at(1), want);
}

}  // namespace
}  // namespace pb::screen
