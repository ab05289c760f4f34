// The host's ledger work beyond plain record commands: documents of
// postings, open items and aging, chain rebuild, payment application,
// archive and compress, inventory booking, restock and inventory import.
//
// Every function runs inside one request of the host and works on the
// site folder of HostState; none keeps state between requests. Failures
// are reported through return values and, where the command has one, its
// log; bytes read from the site's files are checked before they are used
// as offsets, lengths or record numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace pb {

struct HostState;

// ---- records ----------------------------------------------------------------

const std::string& postings_file(HostState& h);
const std::string& accounts_file(HostState& h);
bool read_posting(HostState& h, int32_t n, uint8_t* p);
bool write_posting(HostState& h, int32_t n, const uint8_t* p);
bool read_account(HostState& h, int32_t n, uint8_t* a);
bool write_account(HostState& h, int32_t n, const uint8_t* a);
// Record number of the account named `name`, or -1.
int32_t account_recno(HostState& h, const std::string& name);

// ---- documents --------------------------------------------------------------

// The host path of a posting's document file ("ORDERS\<prefix><n>.ORD" or
// "PAYMENTS\P<prefix><n>.PAY"), or "" when the prefix or number cannot
// name a file of the site (a prefix with path characters, a number below 0).
std::string posting_doc_file(HostState& h, const uint8_t* posting);
// The payment history of an order: "PAYMENTS\<prefix><n>.MUL", or "".
std::string order_history_file(HostState& h, const uint8_t* order);

enum class DocStatus {
    ok,
    missing,    // the file does not exist or cannot be read
    empty,      // the file or range holds no bytes
    too_large,  // longer than the largest document (21600 bytes)
    bad_range,  // the archive range lies outside qxbarch
};

// Largest document a posting may have: 200 order lines of 108 bytes.
constexpr size_t kMaxDocument = 21600;

// Reads a whole document file of at most kMaxDocument bytes.
DocStatus read_doc_file(const std::string& path, std::vector<uint8_t>* doc);
// Reads `len` bytes at `off` of qxbarch, checked against the file's size.
DocStatus read_archive_range(HostState& h, int64_t off, int64_t len, std::vector<uint8_t>* doc);
// The same from an open archive of `size` bytes.
DocStatus read_range(std::FILE* f, int64_t size, int64_t off, int64_t len,
                     std::vector<uint8_t>* doc);
// A posting's document: its file while ARCHLENGTH is -1 (or below 1 when
// `file_below_one`), else its range of qxbarch.
DocStatus read_posting_doc(HostState& h, const uint8_t* posting, bool file_below_one,
                           std::vector<uint8_t>* doc);

// ---- open items and aging (command 15, 19) ---------------------------------

// Recomputes the running amounts of an account's postings from `start`
// (below 1: from its first open order), its open total, first open order
// and aging, and lets lapsed discounts go. False when the account cannot
// be read.
bool recompute_open_items(HostState& h, const std::string& account, int32_t start);
bool recompute_account(HostState& h, int32_t account_no, int32_t start);

// Rebuilds the posting chain of account record `account_no`, or of every
// account when it is negative, from the whole posting file (0 does nothing).
void rebuild_chains(HostState& h, int32_t account_no);

// ---- payments (command 14 and posting change) ------------------------------

// Applies payment posting `payment_no` with the application list in the
// file `doc_path` (host path).
void apply_payment(HostState& h, const std::string& doc_path, int32_t payment_no);
// Takes back the application of a payment whose list is `doc`. Returns
// the lowest order record touched, or -1.
int32_t undo_payment(HostState& h, const uint8_t* payment, const std::vector<uint8_t>& doc);

// ---- archive, compress, inventory booking (commands 17, 18, 21) ------------

void archive_pass(HostState& h);
// Rewrites qxbarch without dead bytes. `stop_after` stops the work early
// to show what a crash leaves: 1 after the map is on disk, 2 after the new
// archive has replaced the old one (0 runs it to the end).
void compress_archive(HostState& h, int stop_after = 0);
// Finishes or drops a compress that stopped part way (run at start-up and
// before every archive pass and compress).
void compress_recover(HostState& h);

// The compress map "qxbtemp.map": written and synced after the new archive
// is complete and before it replaces the old one; it holds the new archive
// fields of every posting, so that a compress stopped after the swap is
// finished at the next start, and one stopped before it is dropped.
//
//  OFFSET SIZE FIELD
//     0     4  MAGIC "PBCM"
//     4     4  COUNT of entries (i32)
//     8  11*N  entries:
//                0  4  RECNO, the posting's record number
//                4  4  ARCHOFFSET in the new archive
//                8  2  ARCHLENGTH
//               10  1  CLOSED flag
constexpr const char* kCompressMapName = "qxbtemp.map";
namespace cmap {
constexpr char MAGIC[] = "PBCM";
constexpr size_t COUNT = 4;
constexpr size_t HEADER = 8;
constexpr size_t ENTRY = 11;
constexpr size_t RECNO = 0, ARCHOFFSET = 4, ARCHLENGTH = 8, CLOSED = 10;
}  // namespace cmap
// Moves an order's quantities into the shared inventory table: direction 1
// a sale, anything else a reversal. `order` is the posting.
void order_to_inventory(HostState& h, const uint8_t* order, int direction);

// ---- restock and import (commands 20, 22) ----------------------------------

void restock_import(HostState& h);

struct ImportWait {
    int tries = 20;              // opens tried in all
    std::function<void()> wait;  // between tries; default sleeps 1 s
};
void inventory_import(HostState& h, int mode, const ImportWait& w = {});

}  // namespace pb

namespace pb {

// Commands 14, 15, 17 to 22 on the request in slot `s`; the reply length
// becomes 0.
void ledger_command(HostState& h, uint8_t* s, int cmd);

}  // namespace pb
