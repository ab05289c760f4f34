// Business record layouts: the record file table, the packed layouts of the
// variable, account, posting, inventory item and tee-time day records, the order line
// and payment allocation entries of the documents, and the shared inventory
// table entry. Every field offset is named once here; records are read and
// written in place through the accessors of base/byte_order.h, so bytes of
// fields an operation does not use are kept as they were.
//
// Conventions: integers little-endian; money i32 cents; dates i32 seconds
// since 1970 UTC; text fields are fixed byte arrays holding NUL-terminated
// text; record numbers are 1-based, below 1 means none, above 1000000 is
// corrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_order.h"

namespace pb {

// Text of a fixed field: up to the first NUL or the field's end.
std::string get_text(const uint8_t* p, size_t off, size_t size);
// Stores text into a fixed field: at most size - 1 bytes, then NUL bytes to
// the field's end.
void put_text(uint8_t* p, size_t off, size_t size, std::string_view text);

// ---------------------------------------------------------------------------
// Record numbers.

constexpr int32_t kMaxRecordNumber = 1000000;  // larger stored values are corrupt
inline bool recno_none(int32_t n) { return n < 1; }
inline bool recno_corrupt(int32_t n) { return n > kMaxRecordNumber; }

// ---------------------------------------------------------------------------
// Record file table.
//
//  NO  FILE       RECORD SIZE
//   1  qxbvardb   622
//   2  qxbaccts   502
//   3  qxbstate   502
//   4  spare      0      (unused)
//   5  qxbinven   177
//   6  qxbpost    332
//   7  qxbmsg     44
//   8  qxbterms   29
//   9  qxbteetm   8874

enum FileNo : int {
    kFileVardb = 1,
    kFileAccounts = 2,
    kFileStatements = 3,
    kFileSpare = 4,
    kFileInventory = 5,
    kFilePostings = 6,
    kFileMessages = 7,
    kFileTerms = 8,
    kFileTeeTimes = 9,
};

struct RecordFile {
    int number;
    const char* name;
    int size;
};

// The table entry of a file number, or nullptr when the number is outside
// 1 to 9. The spare file 4 is listed with size 0.
const RecordFile* record_file(int number);
// True for a file number that names a real record file (1 to 9, not 4).
bool record_file_usable(int number);

constexpr const char* kKeyFileName = "qxkkeys";
constexpr const char* kArchiveName = "qxbarch";
constexpr const char* kCardFileName = "qxbccard";

// ---------------------------------------------------------------------------
// Variable record (qxbvardb), 622 bytes: one data point of the site.
//
//  OFFSET SIZE FIELD
//     0    32  MNEMONIC     point name, blank- or zero-padded
//    32    80  DESCRIPTION  text, zero-padded
//   112    20  ENGUNITS     engineering units, zero-padded
//   132    32  BASESYMBOL   base symbol of the partition, zero-padded
//   164     1  PARTITION    partition number (1..255; 0 = none)
//   165     3  reserved
//   168     4  OFFSET       byte offset in the partition (low 24 bits used)
//   172     1  DATATYPE     1 boolean, 2 byte, 3 short, 4 long, 5 real,
//                           6 double, 7 undefined
//   173     3  reserved
//   176     8  STEP         step of the step requests, 64-bit float (0: one unit)
//   184   438  reserved, kept as found
namespace vardb {
constexpr size_t SIZE = 622;
constexpr size_t MNEMONIC = 0, MNEMONIC_LEN = 32;
constexpr size_t DESCRIPTION = 32, DESCRIPTION_LEN = 80;
constexpr size_t ENGUNITS = 112, ENGUNITS_LEN = 20;
constexpr size_t BASESYMBOL = 132, BASESYMBOL_LEN = 32;
constexpr size_t PARTITION = 164;
constexpr size_t OFFSET = 168;
constexpr size_t DATATYPE = 172;
constexpr size_t STEP = 176;
}  // namespace vardb

// ---------------------------------------------------------------------------
// Account record (qxbaccts, qxbstate, statement snapshots), 502 bytes.
//
//  OFFSET SIZE FIELD
//     0    20  ACCOUNTNUMBER (key 01)
//    20    31  COMPANYNAME (key 02)
//    51    38  PHONE (key 03)
//    89     1  PRICELEVEL 0..4 (larger counts as 0)
//    90     1  NETDAYS of the terms (0 = COD)
//    91     1  DISCOUNTPCT of the terms
//    92     4  other
//    96    31  BILL_ADDR1
//   127    31  BILL_ADDR2
//   158    19  BILL_CITY
//   177     3  BILL_STATE
//   180    10  BILL_ZIP
//   190    31  SHIP_ADDR1
//   221    31  SHIP_ADDR2
//   252    19  SHIP_CITY
//   271     3  SHIP_STATE
//   274    34  SHIP_ZIP
//   308     4  LASTCHANGED
//   312     4  CREDITLIMIT cents
//   316    29  CARDTEXT, each character stored minus 32
//   345     1  CARDVALID (1 = valid)
//   346    40  other
//   386     4  PREVBALANCE          -- from here on kept by the host
//   390     4  BALANCE
//   394    48  other
//   442    20  AGING0, AGING30, AGING60, AGING90, AGING120 (i32 each)
//   462     4  REBUILDCLEARED
//   466     4  POSTFIRSTRECORD
//   470     4  HISTORYFR
//   474     4  POSTLASTRECORD
//   478     4  HISTORYLR
//   482     4  OLDESTOPEN
//   486     4  PERIODCOUNT
//   490     4  HISTORYCOUNT
//   494     4  other
//   498     4  PAYMENTCOUNT
namespace acct {
constexpr size_t SIZE = 502;
constexpr size_t ACCOUNTNUMBER = 0, ACCOUNTNUMBER_LEN = 20;
constexpr size_t COMPANYNAME = 20, COMPANYNAME_LEN = 31;
constexpr size_t PHONE = 51, PHONE_LEN = 38;
constexpr size_t PRICELEVEL = 89;
constexpr size_t NETDAYS = 90;
constexpr size_t DISCOUNTPCT = 91;
constexpr size_t BILL_ADDR1 = 96, BILL_ADDR2 = 127, BILL_ADDR_LEN = 31;
constexpr size_t BILL_CITY = 158, BILL_CITY_LEN = 19;
constexpr size_t BILL_STATE = 177, BILL_STATE_LEN = 3;
constexpr size_t BILL_ZIP = 180, BILL_ZIP_LEN = 10;
constexpr size_t SHIP_ADDR1 = 190, SHIP_ADDR2 = 221, SHIP_ADDR_LEN = 31;
constexpr size_t SHIP_CITY = 252, SHIP_CITY_LEN = 19;
constexpr size_t SHIP_STATE = 271, SHIP_STATE_LEN = 3;
constexpr size_t SHIP_ZIP = 274, SHIP_ZIP_LEN = 34;
constexpr size_t LASTCHANGED = 308;
constexpr size_t CREDITLIMIT = 312;
constexpr size_t CARDTEXT = 316, CARDTEXT_LEN = 29;
constexpr size_t CARDVALID = 345;
constexpr size_t HOST_KEPT = 386;  // bytes 386..501 belong to the host
constexpr size_t PREVBALANCE = 386;
constexpr size_t BALANCE = 390;
constexpr size_t AGING0 = 442, AGING30 = 446, AGING60 = 450, AGING90 = 454, AGING120 = 458;
constexpr size_t REBUILDCLEARED = 462;
constexpr size_t POSTFIRSTRECORD = 466;
constexpr size_t HISTORYFR = 470;
constexpr size_t POSTLASTRECORD = 474;
constexpr size_t HISTORYLR = 478;
constexpr size_t OLDESTOPEN = 482;
constexpr size_t PERIODCOUNT = 486;
constexpr size_t HISTORYCOUNT = 490;
constexpr size_t PAYMENTCOUNT = 498;
}  // namespace acct

// ---------------------------------------------------------------------------
// Posting record (qxbpost), 332 bytes.
//
//  OFFSET SIZE FIELD
//     0    20  ACCOUNT number; "DELETED" in the first 7 bytes marks a deleted record
//    20     4  DOCNUMBER (-1 in a new posting)
//    24     4  DOCPREFIX (at most 3 characters and a NUL)
//    28     1  POSTTYPE 'D' order/invoice, 'C' payment/credit
//    29     1  NETDAYS
//    30     1  DISCOUNTPCT
//    31     1  HOLD flag
//    32     4  POSTDATE
//    36     4  LASTCHANGED
//    40     4  FULLAMOUNT (0 = void)
//    44     4  NETAMOUNT
//    48   140  SHIPTO block and order texts
//   188     1  EXPORTED flag
//   189     4  APPLIED
//   193     4  RUN_BAL
//   197     4  POSTNUMBER (own record number)
//   201     9  POSTREF
//   210     1  PRINTCOUNT
//   211     4  POSTPREVIOUS_RECORD
//   215     4  POSTNEXT_RECORD
//   219     4  INV_BAL
//   223     4  PAYSEQ, payment sequence number ('C')
//   227    50  DESCRIPTION
//   277    18  ENTEREDBY
//   295     4  ARCHOFFSET
//   299     2  ARCHLENGTH (-1 = document still a file)
//   301     1  CLOSED flag
//   302    29  CARDDIGITS
//   331     1  other
namespace post {
constexpr size_t SIZE = 332;
constexpr size_t ACCOUNT = 0, ACCOUNT_LEN = 20;
constexpr size_t DOCNUMBER = 20;
constexpr size_t DOCPREFIX = 24, DOCPREFIX_LEN = 4;
constexpr size_t POSTTYPE = 28;
constexpr size_t NETDAYS = 29;
constexpr size_t DISCOUNTPCT = 30;
constexpr size_t HOLD = 31;
constexpr size_t POSTDATE = 32;
constexpr size_t LASTCHANGED = 36;
constexpr size_t FULLAMOUNT = 40;
constexpr size_t NETAMOUNT = 44;
constexpr size_t SHIPTO = 48, SHIPTO_LEN = 140;
constexpr size_t EXPORTED = 188;
constexpr size_t APPLIED = 189;
constexpr size_t RUN_BAL = 193;
constexpr size_t POSTNUMBER = 197;
constexpr size_t POSTREF = 201, POSTREF_LEN = 9;
constexpr size_t PRINTCOUNT = 210;
constexpr size_t POSTPREVIOUS_RECORD = 211;
constexpr size_t POSTNEXT_RECORD = 215;
constexpr size_t INV_BAL = 219;
constexpr size_t PAYSEQ = 223;
constexpr size_t DESCRIPTION = 227, DESCRIPTION_LEN = 50;
constexpr size_t ENTEREDBY = 277, ENTEREDBY_LEN = 18;
constexpr size_t ARCHOFFSET = 295;
constexpr size_t ARCHLENGTH = 299;
constexpr size_t CLOSED = 301;
constexpr size_t CARDDIGITS = 302, CARDDIGITS_LEN = 29;
constexpr uint8_t TYPE_ORDER = 'D';
constexpr uint8_t TYPE_PAYMENT = 'C';
constexpr uint8_t TYPE_OLD_ORDER = 'R';
constexpr uint8_t TYPE_DELETE = '-';
}  // namespace post

// The document prefix of a posting: at most 3 characters.
std::string posting_prefix(const uint8_t* posting);
// The prefix a site gives its postings: the first 3 characters of its name.
std::string site_prefix(std::string_view site_name);
// True when the record's account text marks it deleted ("DELETED").
bool posting_deleted(const uint8_t* posting);
// True when every byte of the record is zero: a posting removed together
// with its account.
bool posting_cleared(const uint8_t* posting);
// A fully settled posting: an order whose APPLIED equals NETAMOUNT, a
// payment whose APPLIED equals FULLAMOUNT.
bool posting_settled(const uint8_t* posting);
// NETAMOUNT of an order: FULLAMOUNT less the discount rounded half up and
// truncated toward zero.
int32_t net_amount(int32_t full_amount, int discount_pct);

// ---------------------------------------------------------------------------
// Inventory item (qxbinven), 177 bytes.
//
//  OFFSET SIZE FIELD
//     0    20  ITEMNUMBER (key 01)
//    20    39  DESCRIPTION
//    59     7  SHORTTEXT
//    66     4  LENGTHPRICE (price levels 0 and 1)
//    70    12  LEVELPRICE of levels 2, 3, 4 (i32 each)
//    82    16  other
//    98     4  CHOPPRICE
//   102     4  WIDTH (f32)
//   106    16  other
//   122     9  UNIT of measure
//   131     4  RECEIVED quantity not yet in stock
//   135     4  other
//   139    30  SECONDKEY, the whole second key string (begins 0502)
//   169     4  STOCKREF, big-endian: top byte 2, low 24 bits entry byte offset
//   173     4  FIRSTSAVED
namespace inv {
constexpr size_t SIZE = 177;
constexpr size_t ITEMNUMBER = 0, ITEMNUMBER_LEN = 20;
constexpr size_t DESCRIPTION = 20, DESCRIPTION_LEN = 39;
constexpr size_t SHORTTEXT = 59, SHORTTEXT_LEN = 7;
constexpr size_t LENGTHPRICE = 66;
constexpr size_t LEVELPRICE = 70;
constexpr size_t CHOPPRICE = 98;
constexpr size_t WIDTH = 102;
constexpr size_t UNIT = 122, UNIT_LEN = 9;
constexpr size_t RECEIVED = 131;
constexpr size_t SECONDKEY = 139, SECONDKEY_LEN = 30;
constexpr size_t STOCKREF = 169;
constexpr size_t FIRSTSAVED = 173;
}  // namespace inv

// ---------------------------------------------------------------------------
// Shared inventory table: 20000 entries of 20 bytes (the INVENTORY block and
// each monthly record of INVENTORY.FIL).
//
//  OFFSET SIZE FIELD
//     0     4  LIVE count
//     4     4  PENDING count
//     8     4  MONTH count (sales of the current month)
//    12     4  SALETIME
//    16     4  RESTOCKTIME
namespace stock {
constexpr size_t ENTRY_SIZE = 20;
constexpr size_t ENTRIES = 20000;
constexpr size_t TABLE_SIZE = ENTRY_SIZE * ENTRIES;  // 400000
constexpr size_t LIVE = 0, PENDING = 4, MONTH = 8, SALETIME = 12, RESTOCKTIME = 16;
constexpr uint32_t REF_VALID = 2;
}  // namespace stock

// A stock reference: top byte 2, low 24 bits the entry's byte offset.
// Stored big-endian (get_be32 / put_be32).
inline uint32_t make_stock_ref(uint32_t entry_offset) {
    return stock::REF_VALID << 24 | (entry_offset & 0xFFFFFF);
}
inline uint32_t stock_ref_offset(uint32_t ref) { return ref & 0xFFFFFF; }
// True when the reference's offset addresses a whole entry inside the
// table (an offset at or past 400000, or not on an entry boundary, is bad).
inline bool stock_offset_ok(uint32_t offset) {
    return offset < stock::TABLE_SIZE && offset % stock::ENTRY_SIZE == 0;
}

// ---------------------------------------------------------------------------
// Order document line (ORDERLINE), 108 bytes; at most 200 lines.
//
//  OFFSET SIZE FIELD
//     0     3  other
//     3     4  QTYCOPY (f32)
//     7     4  STOCKREF, big-endian, as in the inventory item
//    11    20  ITEMCODE ('+' chop line, '/' rail line)
//    31    46  DESCRIPTION
//    77     4  UNITPRICE cents
//    81     4  QUANTITY (f32)
//    85     2  CHOP1_WHOLE      87 1 CHOP1_NUM      88 1 CHOP1_DEN
//    89     2  CHOP2_WHOLE      91 1 CHOP2_NUM      92 1 CHOP2_DEN
//    93     2  LINEDISCOUNT percent
//    95     2  RAIL_WHOLE       97 1 RAIL_NUM       98 1 RAIL_DEN
//    99     1  other
//   100     4  WIDTH (f32)
//   104     4  AMOUNT cents
namespace orderline {
constexpr size_t SIZE = 108;
constexpr size_t MAX_LINES = 200;
constexpr size_t MAX_DOC = SIZE * MAX_LINES;  // 21600
constexpr size_t QTYCOPY = 3;
constexpr size_t STOCKREF = 7;
constexpr size_t ITEMCODE = 11, ITEMCODE_LEN = 20;
constexpr size_t DESCRIPTION = 31, DESCRIPTION_LEN = 46;
constexpr size_t UNITPRICE = 77;
constexpr size_t QUANTITY = 81;
constexpr size_t CHOP1_WHOLE = 85, CHOP1_NUM = 87, CHOP1_DEN = 88;
constexpr size_t CHOP2_WHOLE = 89, CHOP2_NUM = 91, CHOP2_DEN = 92;
constexpr size_t LINEDISCOUNT = 93;
constexpr size_t RAIL_WHOLE = 95, RAIL_NUM = 97, RAIL_DEN = 98;
constexpr size_t WIDTH = 100;
constexpr size_t AMOUNT = 104;
}  // namespace orderline

// Number of order lines in a document of `len` bytes: lines up to the first
// whose item code is empty, never more than whole lines in the buffer.
size_t order_line_count(const uint8_t* doc, size_t len);

// ---------------------------------------------------------------------------
// Payment allocation entry (ALLOCENTRY), 29 bytes; at most 300 per payment.
//
//  OFFSET SIZE FIELD
//     0     4  INVOICE record number
//     4     4  DOCNUMBER of the invoice
//     8     4  DOCPREFIX of the invoice
//    12     4  POSTDATE of the invoice
//    16     4  NETAMOUNT of the invoice
//    20     4  APPLIED before this payment
//    24     4  AMOUNT of this payment applied
//    28     1  NETDAYS of the invoice
namespace alloc {
constexpr size_t SIZE = 29;
constexpr size_t MAX_ENTRIES = 300;
constexpr size_t MAX_DOC = SIZE * MAX_ENTRIES;  // 8700
constexpr size_t INVOICE = 0;
constexpr size_t DOCNUMBER = 4;
constexpr size_t DOCPREFIX = 8, DOCPREFIX_LEN = 4;
constexpr size_t POSTDATE = 12;
constexpr size_t NETAMOUNT = 16;
constexpr size_t APPLIED = 20;
constexpr size_t AMOUNT = 24;
constexpr size_t NETDAYS = 28;
}  // namespace alloc

// Fills an allocation entry from an invoice posting and its record number
// (amount 0).
void alloc_from_invoice(uint8_t* entry, const uint8_t* invoice, int32_t recno);

// ---------------------------------------------------------------------------
// Tee-time day record (qxbteetm), 8874 bytes.
//
//  OFFSET SIZE FIELD
//     0     8  DATE "%04d%02d%02d"
//     8     1  FIRST_HOUR (0 = no tee times)
//     9     1  FIRST_MINUTE
//    10     1  LAST_HOUR
//    11     1  LAST_MINUTE
//    12    16  MINUTES, minute + 1 per position (0 = unused)
//    28    12  PRICES for a party of 1..6 (u16 cents; price of party p at 26 + 2p)
//    42  8832  SLOTS, 384 of 23 bytes: 22 bytes name, 1 byte state
//              (0 free, 1..98 party size, 99 blocked)
namespace tee {
constexpr size_t SIZE = 8874;
constexpr size_t DATE = 0, DATE_LEN = 8;
constexpr size_t FIRST_HOUR = 8, FIRST_MINUTE = 9, LAST_HOUR = 10, LAST_MINUTE = 11;
constexpr size_t MINUTES = 12, POSITIONS = 16;
constexpr size_t PRICES = 26;  // indexed by party size
constexpr int MAX_PARTY = 6;
constexpr size_t SLOTS = 42;
constexpr size_t SLOT_SIZE = 23;
constexpr size_t SLOT_NAME_LEN = 22;
constexpr size_t SLOT_STATE = 22;
constexpr size_t SLOT_COUNT = (SIZE - SLOTS) / SLOT_SIZE;  // 384
constexpr uint8_t STATE_FREE = 0;
constexpr uint8_t STATE_BLOCKED = 99;
}  // namespace tee

inline size_t tee_slot_offset(size_t slot) { return tee::SLOTS + slot * tee::SLOT_SIZE; }

}  // namespace pb
