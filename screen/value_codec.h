// Values of data points: the value size of a type letter, the transforms,
// the text a value is shown as, and the value an operator's text enters.
//
// Value types (letter, value as the host keeps it, shown as):
//
//   A  width characters (zero bytes shown as blanks)
//   H  unsigned integer, little-endian, (width + 1) / 2 bytes: 1, 2 or 4
//   I  signed integer, little-endian, 1 byte (width <= 3), 2 (<= 5), 4
//   E  32-bit float, little-endian, exponent form
//   F  32-bit float, little-endian, fixed form
//   D  64-bit float, little-endian, exponent form (transformed forward)
//   X  32-bit float, big-endian, fixed form
//   Y  32-bit float, big-endian, exponent form
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::screen {

// Value size of a type letter and width (0 for an unknown letter).
int value_size(char type, int width);

// A transform: letter and constants.
struct Transform {
    char letter = 0;
    float k1 = 0, k2 = 0;
};
double transform_forward(const Transform& t, double v);
double transform_inverse(const Transform& t, double v);

// Formats a value of `size` bytes as the type shows it. A null transform
// shows the value as it stands.
std::string format_value(char type, int width, int decimals, const uint8_t* value, int size,
                         const Transform* t);

// The text record content for a change from `old_text` to `new_text`: every
// character that did not change becomes a zero byte. Empty when nothing
// changed; the whole text when the lengths differ.
std::string changed_cells(std::string_view old_text, std::string_view new_text);

// Parses an operator's text into the `size` value bytes of a numeric type
// (H, I, E, F, D, X, Y), the inverse transform applied when t is given.
// False when the text does not parse or the size does not suit the type.
bool parse_value(char type, int size, std::string_view text, const Transform* t,
                 std::vector<uint8_t>* value);

}  // namespace pb::screen
