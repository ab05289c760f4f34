// The request data of the document requests that the servers answer and
// the clients send: statements (code 19), reports (code 25) and the
// accounting export (code 26). The layouts are documented here once; the
// builders below are what clients use to fill them in. Integers are
// little-endian.
//
// Statements (code 19):
//   OFFSET SIZE FIELD
//        0    4 ACCOUNT: record number of the account, 0 = all accounts;
//               for an old statement the record in its snapshot file
//        4    1 MODE: 0 view, 1 print, 2 reprint (all accounts)
//        5    - one account: statement file name to read the account from,
//               with its NUL ("" = the live qxbaccts; "A100" = the
//               snapshots "STATEMENTS\A100.STA")
//        5    1 all accounts: 0
//        6    2 all accounts: most statements to make (0 = no limit)
//        8    - all accounts: account number to start at, with its NUL
//
// Reports (code 25):
//   OFFSET SIZE FIELD
//        0    2 NUMBER of the report
//        2    - argument:
//               1 Delinquent Accounts         u16 days
//               2 Account Aging               none
//               3 12 Month Purchase/Activity  u32 account record number
//                                             (0 or below = all), byte at 6:
//                                             0 purchase, 1 activity
//               4 Program Qualification check none
//               5 Sales Activity              u16 days
//               6 Posting Activity            u16 days
//               7 Program Qualification       byte: 1 = update accounts
//
// Accounting export (code 26):
//   OFFSET SIZE FIELD
//        0    2 NUMBER: 1 inventory, 2 customers, 3 and 4 paid invoices,
//               5 open invoices, 6 restock import by the host
//        2    2 open invoices: days (below 99: cut-off now - days)
//        4    - open invoices: "skip,write" or "" (write all, keep cut-off)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_order.h"

namespace pb::inline documents {

namespace statement_request {
constexpr size_t ACCOUNT = 0;
constexpr size_t MODE = 4;
constexpr size_t NAME = 5;
constexpr size_t COUNT = 6;
constexpr size_t START = 8;
constexpr uint8_t VIEW = 0, PRINT = 1, REPRINT = 2;
}  // namespace statement_request

namespace report_request {
constexpr size_t NUMBER = 0;
constexpr size_t ARG = 2;
constexpr size_t VARIANT = 6;
}  // namespace report_request

namespace export_request {
constexpr size_t NUMBER = 0;
constexpr size_t DAYS = 2;
constexpr size_t RANGE = 4;
}  // namespace export_request

// One account's statement: from the live account (name "") or from the
// snapshot record `account` of the statement file `name`.
inline std::string statement_one(int32_t account, uint8_t mode, std::string_view name) {
    std::string d;
    append_u32(&d, uint32_t(account));
    d.push_back(char(mode));
    d.append(name);
    d.push_back('\0');
    return d;
}

// Every account's statement from the account `start` on, at most `count`.
inline std::string statement_all(uint8_t mode, uint16_t count, std::string_view start) {
    std::string d;
    append_u32(&d, 0);
    d.push_back(char(mode));
    d.push_back('\0');
    append_u16(&d, count);
    d.append(start);
    d.push_back('\0');
    return d;
}

// A report without an argument (2, 4).
inline std::string report_plain(uint16_t number) {
    std::string d;
    append_u16(&d, number);
    return d;
}

// A report over a number of days (1, 5, 6).
inline std::string report_days(uint16_t number, uint16_t days) {
    std::string d = report_plain(number);
    append_u16(&d, days);
    return d;
}

// The twelve-month report of one account record (0 or below: all).
inline std::string report_twelve_month(int32_t account, uint8_t variant) {
    std::string d = report_plain(3);
    append_u32(&d, uint32_t(account));
    d.push_back(char(variant));
    return d;
}

// The program qualification with its one byte (1: set the accounts' programs).
inline std::string report_program(uint8_t update) {
    std::string d = report_plain(7);
    d.push_back(char(update));
    return d;
}

// An export with its number given twice (1, 2).
inline std::string export_twice(uint16_t number) {
    std::string d;
    append_u16(&d, number);
    append_u16(&d, number);
    return d;
}

// An invoice export (3, 4, 5): the days (99: since the last export) and the
// range text ("" = all) with its NUL.
inline std::string export_invoices(uint16_t number, uint16_t days, std::string_view range) {
    std::string d;
    append_u16(&d, number);
    append_u16(&d, days);
    d.append(range);
    d.push_back('\0');
    return d;
}

// The restock import (6): the number alone.
inline std::string export_plain(uint16_t number) {
    std::string d;
    append_u16(&d, number);
    return d;
}

}  // namespace pb::inline documents
