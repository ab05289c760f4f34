// The account manager (activity "acctsman"): finds an account by number,
// name or phone, shows it, creates, changes and deletes accounts, and edits
// an account's message file. Its page is `acctsman.tmp`; deleting an
// account with postings asks on `delaccnt.tmp`.
//
// Keys: Enter or Tab leaving the account number (and, while no account is
// loaded, the name or phone) looks the account up by that key (key numbers
// 1, 2, 3); a text holding "*" or "?" opens the table search. F1 lists
// the accounts by the focused key; End saves (record operation 16 under
// "0201" and the account number); F4 edits "\MESSAGES\%s.TXT"; F5, F6
// and F7 list the account's postings since the last statement, its
// credit/debit list and its old statements; F8 deletes (operation 5);
// Escape leaves.
#pragma once

namespace pb::client {

class App;

constexpr const char* kPageAccountManager = "acctsman.tmp";
constexpr const char* kPageDeleteAccount = "delaccnt.tmp";
constexpr const char* kTextAccountManager =
    "Enter an Account or other information, Make Changes, Press END";
constexpr const char* kTextNewCustomer = "NEW CUSTOMER";

// The customer edition runs the same screen on the golfer's own account
// (page custacct.tmp): the number from "\parbook\myaccount.dat", the
// account read from the server by that number, the file written again
// after every save. End or the page's button saves; while the site wants
// valid cards and the account's card is not valid, the screen stays.
constexpr const char* kPageCustomerAccount = "custacct.tmp";
constexpr const char* kTextCustomerAccount =
    "Enter/Update your Account Information, then Select the Button Below";
constexpr const char* kTextValidCard = "You must Enter a VALID CREDIT CARD NUMBER to CONTINUE";

void run_account_manager(App& app);

}  // namespace pb::client
