// The second key of an inventory item: a sort key that orders item numbers
// by their numeric part, stored whole in the item's second-key field and
// entered in the key index under "0502".
#pragma once

#include <string>
#include <string_view>

namespace pb::client {

// "0502", then the item number's leading characters that are neither
// digits nor white space (p of them); a ')' for every '0' that follows (p
// grows with each); the number that follows as "%011d" (or "00000000000"
// when no digit follows), of which only the characters from position p on
// are taken; then whatever of the item number follows.
//   12345  -> 050200000012345
//   AB007X -> 0502AB))0000007X
//   ABC    -> 0502ABC00000000
// A number too large for 32 bits counts as 2147483647.
std::string item_second_key(std::string_view item_number);

}  // namespace pb::client
