// The form layer's typing rules: widths, upper-casing, pictures.
#include "client/form.h"

#include <gtest/gtest.h>

namespace pb::client {
namespace {

std::string typed(const FieldSpec& f, const std::string& keys, int* refused = nullptr) {
    std::string v;
    int pos = 0;
    int no = 0;
    for (char c : keys) {
        if (c == '\b') {
            Form::backspace(f, &v, &pos);
        } else if (!Form::type_char(f, &v, &pos, c)) {
            no++;
        }
    }
    if (refused) *refused = no;
    return v;
}

TEST(FormTyping, FreeTextKeepsToItsWidthAndCase) {
    FieldSpec f;
    f.width = 5;
    int refused = 0;
    EXPECT_EQ(typed(f, "abcdefg", &refused), "abcde");
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(typed(f, "ab\bc"), "ac");
    EXPECT_EQ(typed(f, "\b\ba"), "a");
    f.upper = true;
    EXPECT_EQ(typed(f, "demo"), "DEMO");
}

TEST(FormTyping, ThePictureFillsLiteralsAndRefusesWrongClasses) {
    FieldSpec card;
    card.picture = "9999 9999 9999 9999";
    int refused = 0;
    EXPECT_EQ(typed(card, "4111x1111111111111", &refused), "4111 1111 1111 1111");
    EXPECT_EQ(refused, 2);  // the letter and the seventeenth digit
    // Backspace steps back over the blank it had filled in.
    EXPECT_EQ(typed(card, "41112\b"), "4111");
    EXPECT_EQ(typed(card, "41112\b\b"), "411");
    FieldSpec date;
    date.picture = "99-99-9999";
    EXPECT_EQ(typed(date, "12252026"), "12-25-2026");
    FieldSpec code;
    code.picture = "AA9";
    EXPECT_EQ(typed(code, "1ab2", &refused), "ab2");
    EXPECT_EQ(refused, 1);
}

TEST(FormTyping, ControlCharactersAreNotTyped) {
    FieldSpec f;
    std::string v;
    int pos = 0;
    EXPECT_FALSE(Form::type_char(f, &v, &pos, '\t'));
    EXPECT_FALSE(Form::type_char(f, &v, &pos, '\r'));
    EXPECT_TRUE(v.empty());
}

// Focus passes over fields that are shown only: forward past the last
// wraps to the first, backward before the first finds none; a field can be
// made shown only and taking input again.
TEST(FormFocus, FieldsThatAreShownOnlyArePassedOver) {
    screen::Engine e;
    FormSpec spec;
    for (int i = 0; i < 6; i++) spec.fields.push_back(FieldSpec{});
    spec.fields[0].display_only = true;
    spec.fields[2].display_only = true;
    spec.fields[5].display_only = true;
    Form f(e, spec);
    EXPECT_EQ(f.next_input_field(1, 1), 3);
    EXPECT_EQ(f.next_input_field(3, -1), 1);
    EXPECT_EQ(f.next_input_field(1, -1), -1);
    EXPECT_EQ(f.next_input_field(4, 1), 1);  // wraps past the shown-only first
    f.set_display_only(2, false);
    EXPECT_EQ(f.next_input_field(1, 1), 2);
    EXPECT_TRUE(f.takes_input(2));
    EXPECT_FALSE(f.takes_input(5));
}

TEST(FormTones, FourColoursAreDistinct) {
    uint8_t c[4] = {tone_colour(Tone::normal, false), tone_colour(Tone::warning, false),
                    tone_colour(Tone::dimmed, false), tone_colour(Tone::reserved, false)};
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) EXPECT_NE(c[i], c[j]);
}

}  // namespace
}  // namespace pb::client
