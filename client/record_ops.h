// The operations of the remote record request (request code 16, the byte
// after the file number). The server carries out reads by number, the
// browses, searches and posting lists itself and hands the others to the
// database host.
#pragma once

namespace pb::client {

enum RecordOp : int {
    kOpKeyedRead = 1,           // key text -> result, record
    kOpReadByNumber = 2,        // record number -> record
    kOpWriteByNumber = 3,       // record number (-1: by its key, 0: new) and record
    kOpKeyedDelete = 5,         // key text and record
    kOpBrowseForward = 6,       // pick lists: keys from a pattern, on
    kOpBrowseBackward = 7,      // and back
    kOpSearchForward = 8,       // a field's text through an index range
    kOpSearchBackward = 9,      //
    kOpDistinctForward = 10,    // the next item of another second key
    kOpDistinctBackward = 11,   //
    kOpPostingsForward = 12,    // an account's postings, 15 a page
    kOpPostingsBackward = 13,   //
    kOpApplyPayment = 14,       // payment document name and record number
    kOpOpenItems = 15,          // account text: open items and aging
    kOpKeyedWrite = 16,         // key text, NUL, record
    kOpCompress = 18,           // the document archive compressed
    kOpRebuildChains = 19,      // account record number (negative: all)
    kOpOrderToInventory = 21,   // order document into the stock counts
    kOpInventoryExchange = 22,  // warehouse inventory exchange
    kOpBookTeeTime = 23,        // tee-time booking
};

}  // namespace pb::client
