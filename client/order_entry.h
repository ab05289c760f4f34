// Order entry ("A/R Invoicing"): the account is picked, an order chosen or
// started, its lines entered and priced, and the order saved as an invoice
// posting with its order document, booked into the inventory counts and
// printed by the server. Also the look-up of an old invoice, which shows
// the server's invoice text in the editor.
//
// Pages (pages/client):
//   ordacct.tmp     account selection and order choice
//   ordlines.tmp    order lines: five lines of sixteen fields, 40 pages
//   printord.tmp    how many copies to print (hot spot text "0", "1", "2")
//   delpost.tmp     confirms deleting an order
//   oldinv.tmp      takes an invoice text for the old invoice look-up
//   oldordererr.tmp the invoice was not found
#pragma once

#include <cstdint>

namespace pb::client {

class App;

// The screen; returns to the main menu. The customer edition runs its
// customer order instead.
void run_order_entry(App& app);

// The customer edition's order ("GO TO PRO SHOP"): the order lines for the
// golfer's own account (from "\parbook\myaccount.dat"), at the pro
// shop's prices, F1 listing the items; END places it as a new order
// numbered with the prefix "T". True when an order was placed.
bool run_customer_order_entry(App& app);

// Opens the order of posting record `recno` (chosen from a postings list
// of another screen) on its lines page, for its own account, and returns
// when the operator leaves it. False, with nothing shown, when the posting
// is no order (a payment, a deleted order) or cannot be read.
bool open_order(App& app, int32_t recno);

// Looks an old invoice up by its text (prefix and number) and shows it in
// the editor.
void look_up_old_invoice(App& app);

}  // namespace pb::client
