/*
 * Tests the text helpers. Format must return output of any length without truncation, and IPv4Text
 * must give the same dotted text from IPv4Bytes and from PackIPv4. ReadDigits accepts only a field
 * made wholly of digits. ReadDecimal reads a leading signed number and clamps it to the int range.
 */
#include "util/format.h"
#include "util/ipv4.h"
#include "util/numbers.h"

#include <gtest/gtest.h>

namespace hygro {
namespace {

TEST(Format, TextOfAnyLengthIsWhole) {
    const std::string name(700, 'n');
    const std::string line = Format("Show [%d|%s|%.1lf]", 3, name.c_str(), 45.6);
    EXPECT_EQ(line, "Show [3|" + name + "|45.6]");
    // An empty argument gives an empty result.
    EXPECT_EQ(Format("%s", ""), "");
    // Around the length formatted in one pass (255 characters and its terminator).
    for (const std::size_t length : {254u, 255u, 256u, 257u, 511u}) {
        // Two characters go to the brackets, so each result is exactly length characters long; for
        // example 256 holds 254 x's.
        const std::string text(length - 2, 'x');
        EXPECT_EQ(Format("[%s]", text.c_str()), "[" + text + "]") << length;
    }
}

TEST(IPv4Text, BytesAndPackedFormGiveTheSameText) {
    EXPECT_EQ(IPv4Text(IPv4Bytes{198, 18, 0, 255}), "198.18.0.255");
    // Every octet at its maximum must survive packing.
    EXPECT_EQ(IPv4Text(PackIPv4({255, 255, 255, 255})), "255.255.255.255");
    EXPECT_EQ(IPv4Text(PackIPv4({10, 0, 200, 7})), "10.0.200.7");
}

TEST(ReadDigits, OnlyAWholeFieldOfDigitsIsANumber) {
    struct Case {
        const char* field;
        std::optional<unsigned> value;
    } cases[] = {
        {"0042", 42u},
        {"9", 9u},
        {"", std::nullopt},
        {"4 2", std::nullopt},
        {"+42", std::nullopt},
        {"42x", std::nullopt},
        {"999999999", 999999999u},
        {"1234567890", std::nullopt},
    };
    // Leading zeros are accepted, but a blank, a sign or a trailing letter makes the whole field
    // invalid. Nine digits is the longest field accepted here, and the ten-digit one is refused.
    for (const Case& c : cases)
        EXPECT_EQ(ReadDigits(c.field), c.value) << '"' << c.field << '"';
}

TEST(ReadDecimal, LeadingNumberSaturatesAtTheIntRange) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"42", 42},
        {" \t\n-17abc", -17},
        {"+8", 8},
        {"x12", 0},
        {"", 0},
        {"-", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999999999999", INT_MIN},
        {"99999999999999999999", INT_MAX},
    };
    // Blanks are skipped, then an optional sign and the digits are read up to the first other
    // character. No digits gives 0. One past INT_MAX and twenty digits both give INT_MAX; twenty
    // negative digits give INT_MIN.
    for (const Case& c : cases)
        EXPECT_EQ(ReadDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(ReadDecimal, TheCallerChoosesWhichBlanksLead) {
    const auto spaceOrTab = [](char16_t c) { return c == u' ' || c == u'\t'; };
    EXPECT_EQ(ReadDecimal(std::u16string_view(u" \t-5"), spaceOrTab), -5);
    // The predicate decides which leading characters are skipped; \v is not among them, so reading
    // stops at once and gives 0.
    EXPECT_EQ(ReadDecimal(std::u16string_view(u"\v5"), spaceOrTab), 0);
    // Without a predicate, the narrow overload skips \v as a blank and reads 5.
    EXPECT_EQ(ReadDecimal(std::string_view("\v5")), 5);
}

} // namespace
} // namespace hygro
