// Values of data points: sizes, transforms, shown text and entered values.
#include "screen/value_codec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"

namespace pb::screen {

namespace {

// Unsigned little-endian integer of 1, 2, 4 or 8 bytes.
uint64_t read_uint(const uint8_t* p, int size) {
    // Any size other than 1, 2, 4 or 8 reads as 0.
    switch (size) {
        case 1:
            return p[0];
        case 2:
            return get_u16(p, 0);
        case 4:
            return get_u32(p, 0);
        case 8:
            return get_u64(p, 0);
        default:
            return 0;
    }
}

// Sizes 1, 2 and 4 are sign-extended to 64 bits. Size 8 comes from read_uint bit for bit, and any
// other size reads as 0.
int64_t read_int(const uint8_t* p, int size) {
    switch (size) {
        case 1:
            return static_cast<int8_t>(p[0]);
        case 2:
            return get_i16(p, 0);
        case 4:
            return get_i32(p, 0);
        default:
            return static_cast<int64_t>(read_uint(p, size));
    }
}

void write_uint(uint8_t* p, uint64_t v, int size) {
    switch (size) {
        case 1:
            p[0] = static_cast<uint8_t>(v);
            break;
        case 2:
            put_u16(p, 0, static_cast<uint16_t>(v));
            break;
        case 4:
            put_u32(p, 0, static_cast<uint32_t>(v));
            break;
        case 8:
            put_u64(p, 0, v);
            break;
        default:
            break;
    }
}

float read_float_be(const uint8_t* p) { return get_be_f32(p, 0); }

double read_double(const uint8_t* p) { return get_f64(p, 0); }

// The two * arguments of the pattern take the field width w and the precision d. Output longer
// than the 400-byte buffer is cut short by snprintf.
std::string fmt(const char* f, int w, int d, double v) {
    char buf[400];
    std::snprintf(buf, sizeof buf, f, w, d, v);
    return buf;
}

}  // namespace

int value_size(char type, int width) {
    switch (type) {
        case 'A':
            return width;
        case 'H': {
            int n = (width + 1) / 2;
            return n <= 1 ? 1 : n <= 2 ? 2 : 4;
        }
        case 'I':
            return width <= 3 ? 1 : width <= 5 ? 2 : 4;
        case 'E':
        case 'F':
        case 'X':
        case 'Y':
            return 4;
        case 'D':
            return 8;
        default:
            return 0;
    }
}

// * scales and + shifts by k1. I, L and P apply k1 * v + k2, so k1 2 and k2 1 turn 3 into 7.
double transform_forward(const Transform& t, double v) {
    switch (t.letter) {
        case '*':
            return v * t.k1;
        case '+':
            return v + t.k1;
        case 'I':
        case 'L':
        case 'P':
            return t.k1 * v + t.k2;
        default:
            return v;  // C, S and unknown letters
    }
}

// A zero k1 leaves v as it is instead of dividing. C, which transform_forward passes through
// unchanged, subtracts k1 on the way back.
double transform_inverse(const Transform& t, double v) {
    switch (t.letter) {
        case '*':
            return t.k1 != 0 ? v / t.k1 : v;
        case '+':
            return v - t.k1;
        case 'C':
            return v - t.k1;
        case 'I':
        case 'L':
        case 'P':
            return t.k1 != 0 ? (v - t.k2) / t.k1 : v;
        default:
            return v;
    }
}

std::string format_value(char type, int width, int decimals, const uint8_t* value, int size,
                         const Transform* t) {
    // The forward transform runs only when t is given, and A text never uses it.
    auto fwd = [&](double v) { return t ? transform_forward(*t, v) : v; };
    char buf[400];
    switch (type) {
        case 'A': {
            // All size bytes are kept, so the text is always exactly size characters long.
            std::string s(reinterpret_cast<const char*>(value), static_cast<size_t>(size));
            for (char& c : s)
                if (c == 0) c = ' ';
            return s;
        }
        case 'H': {
            uint64_t v = read_uint(value, size);
            // The transformed value is rounded to the nearest integer before hex output. Width
            // sets the zero-padded digit count, so width 4 shows 26 as 001a.
            if (t) v = static_cast<uint64_t>(std::llround(fwd(static_cast<double>(v))));
            std::snprintf(buf, sizeof buf, "%0*lx", width, static_cast<unsigned long>(v));
            return buf;
        }
        case 'I': {
            int64_t v = read_int(value, size);
            if (t) v = std::llround(fwd(static_cast<double>(v)));
            // Width 2 pads with zeros, so 7 shows as 07. Other widths pad with blanks on the left.
            if (width == 2) {
                std::snprintf(buf, sizeof buf, "%02ld", static_cast<long>(v));
            } else {
                std::snprintf(buf, sizeof buf, "%*ld", width, static_cast<long>(v));
            }
            return buf;
        }
        case 'E':
        case 'D': {
            double v = type == 'E' ? static_cast<double>(get_f32(value, 0)) : read_double(value);
            v = fwd(v);
            // The field is width plus decimals plus 5, and one more when negative. Width 3,
            // decimals 2 and v 1.5 give a field of 10, so 1.50e+00 is padded with two blanks.
            return fmt("%*.*e", width + decimals + 5 + (v < 0 ? 1 : 0), decimals, v);
        }
        case 'F':
        case 'X': {
            double v = fwd(type == 'F' ? get_f32(value, 0) : read_float_be(value));
            // The field is width plus decimals plus one for the point. Width 4, decimals 2 and v
            // 3.5 give a field of 7, so 3.50 gets three leading blanks.
            return fmt("%*.*f", width + decimals + 1, decimals, v);
        }
        case 'Y': {
            double v = fwd(read_float_be(value));
            // Y uses four extra characters where E and D use five.
            return fmt("%*.*e", width + decimals + 4 + (v < 0 ? 1 : 0), decimals, v);
        }
        default:
            return std::string();
    }
}

std::string changed_cells(std::string_view old_text, std::string_view new_text) {
    // The comparison goes position by position, so it needs equal lengths. A length change returns
    // the whole new text.
    if (old_text.size() != new_text.size()) return std::string(new_text);
    std::string out(new_text);
    bool any = false;
    for (size_t i = 0; i < out.size(); i++) {
        if (old_text[i] == new_text[i]) {
            out[i] = '\0';
        } else {
            any = true;
        }
    }
    // The result is empty only when every position matched. Otherwise it is the same length as
    // new_text.
    return any ? out : std::string();
}

bool parse_value(char type, int size, std::string_view text, const Transform* t,
                 std::vector<uint8_t>* value) {
    // The copy gives strtoul, strtol and strtod a zero-terminated string.
    std::string s(text);
    const char* c = s.c_str();
    char* end = nullptr;
    double v;
    if (type == 'H') {
        v = static_cast<double>(std::strtoul(c, &end, 16));
    } else if (type == 'I') {
        v = static_cast<double>(std::strtol(c, &end, 10));
    } else {
        v = std::strtod(c, &end);
    }
    // When no character was consumed, the text does not parse.
    if (end == c) return false;
    // The inverse transform runs on the parsed number, matching the forward transform that
    // format_value applies when showing it.
    if (t) v = transform_inverse(*t, v);
    // The buffer holds size zero bytes from here on, even when a false return follows.
    value->assign(static_cast<size_t>(size), 0);
    uint8_t* p = value->data();
    switch (type) {
        case 'E':
        case 'F':
            if (size != 4) return false;
            put_f32(p, 0, static_cast<float>(v));
            return true;
        case 'X':
        case 'Y': {
            if (size != 4) return false;
            put_be_f32(p, 0, static_cast<float>(v));
            return true;
        }
        case 'D': {
            if (size != 8) return false;
            put_f64(p, 0, v);
            return true;
        }
        case 'H':
        case 'I':
            write_uint(p, static_cast<uint64_t>(std::llround(v)), size);
            return true;
        default:
            return false;
    }
}

}  // namespace pb::screen
