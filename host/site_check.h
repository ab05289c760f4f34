// The integrity check of a site's files, run by operators after a crash
// (pbsite check) and at the end of the cross-process tests. It reads only;
// every finding is one line in the report.
//
// What a sound site holds:
//  - qxkkeys passes the index's structural check, and every key names a
//    record file and a record that carries the key's text;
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
};

// Checks the site folder `site_dir` (host path). Returns true when no
// problem was found.
bool site_check(const std::string& site_dir, SiteCheckReport* report);

}  // namespace pb
