// The integrity check of a site's files, run by operators after a crash
// (pbsite check) and at the end of the cross-process tests. It reads only
// (site_check_settled may first finish the site journal, as the next host
// start would); every finding is one line in the report.
//
// What a sound site holds:
//  - qxkkeys passes the index's structural check, and every key names a
//    record file and a record that carries the key's text; every account
//    that carries a number is named by its number's key;
//  - every record file holds whole records;
//  - every account's postings form one chain from HISTORYFR to HISTORYLR,
//    linked both ways, with rising record numbers, holding exactly the
//    postings that carry the account's number;
//  - each posting's RUN_BAL and INV_BAL, and the account's BALANCE, agree
//    with a recomputation along the chain; no order before OLDESTOPEN is
//    open; the aging buckets add up to the open amounts of the orders;
//  - each archived document range lies inside qxbarch, and no compress
//    was left unfinished.
#pragma once

#include <string>
#include <vector>

namespace pb {

struct SiteCheckReport {
    std::vector<std::string> problems;
    long keys = 0;
    long accounts = 0;
    long postings = 0;
    // The site journal (site_check_settled): a host served the site, so
    // its journal was its own; commands a stopped host left in it, finished
    // before the check or left for the next host start. While commands are
    // left, the files may show them part made: the problems found are then
    // not damage.
    bool host_serves = false;
    int journal_finished = 0;
    int journal_left = 0;
    std::string journal_note;  // why commands were left, or the journal not read
    // A compress stopped part way (its map, qxbtemp.map, is there): the next
    // host start finishes it; until then the archive and the postings may
    // show it part made. Its problem line is the first of `problems`.
    bool compress_left = false;
};

// Checks the site folder `site_dir` (host path) as its files are. Returns
// true when no problem was found.
bool site_check(const std::string& site_dir, SiteCheckReport* report);

// What the check does with commands a stopped host left in the site journal.
enum class SiteJournalUse {
    finish,  // finish them first, as the next host start would
    leave,   // change nothing: report them
};

// The check as operators run it after a crash (pbsite check). While a host
// serves the site, the journal is the host's and the files are checked as
// they are. Otherwise commands left in the journal are finished first with
// the host's own recovery, holding the site's host socket meanwhile so that
// no host starts, or left (SiteJournalUse::leave, or when the site cannot
// be held or the journal finished) and reported. True only for a sound
// site with nothing left in its journal.
bool site_check_settled(const std::string& site_dir, SiteJournalUse use, SiteCheckReport* report);

}  // namespace pb
