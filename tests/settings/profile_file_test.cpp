/*
 * Tests ProfileFile, which parses and edits UTF-16LE settings text with a byte-order mark,
 * [section] headers and key=value lines, together with the md5 checksum scheme built on it and the
 * converters ProfileToInt and ProfileToDouble. Helpers build file bytes from UTF-8 lines, so each
 * test can compare Serialize output byte for byte with an expected file. Reading tests pin
 * case-folded, trimmed look-ups where the first section and first key win; writing tests pin where
 * SetString, SetStrings and DeleteSection put or take lines while keeping every other line. A
 * seeded generator then drives garbage through parse, edit, serialise and seal.
 */
#include "settings/md5.h"
#include "settings/profile_file.h"
#include "util/text.h"

#include <array>
#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hygro {
namespace {

// Little-endian byte-order mark; the rejection check in the garbage test allows Parse to refuse
// only input that has odd length or does not start with these two bytes.
const std::string kBom = "\xFF\xFE";

// UTF-16LE bytes of UTF-8 text, without byte-order mark.
std::string Le(std::u16string_view text) {
    std::string out;
    for (const char16_t c : text) {
        // Low byte first, then high byte, for each unit; units are copied unchanged, so surrogates
        // and NUL pass through.
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// File bytes: byte-order mark, then the lines joined by CR LF; a final CR LF when asked.
std::string FileBytes(const std::vector<std::string>& lines, bool finalLineEnd = true) {
    std::string out = kBom;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += Le(ToUtf16(lines[i]));
        // CR LF always goes between lines and after the last only when finalLineEnd is set; an
        // empty vector gives the mark alone.
        if (i + 1 < lines.size() || finalLineEnd) out += Le(u"\r\n");
    }
    return out;
}

// A failed parse is recorded as a test failure but still yields an empty document, so the test can
// go on and report further mismatches.
ProfileFile MustParse(const std::string& bytes) {
    std::optional<ProfileFile> doc = ProfileFile::Parse(bytes);
    EXPECT_TRUE(doc.has_value());
    return doc ? std::move(*doc) : ProfileFile();
}

// Converts the names to UTF-16 and a found value back to UTF-8, so expectations read as plain
// literals; nullopt means the key was not found.
std::optional<std::string> Get8(const ProfileFile& doc, const char* section, const char* key) {
    std::optional<std::u16string> v = doc.Get(ToUtf16(section), ToUtf16(key));
    if (!v) return std::nullopt;
    return ToUtf8(*v);
}

// ---------------------------------------------------------------- parsing and bytes

TEST(ProfileFile, EmptyDocumentIsTheByteOrderMarkAlone) {
    // Both empty input and a lone mark parse to the empty document, which writes the mark alone.
    EXPECT_EQ(ProfileFile().Serialize(), kBom);
    for (const std::string& bytes : {std::string(), kBom}) {
        const ProfileFile doc = MustParse(bytes);
        EXPECT_EQ(doc.Serialize(), kBom);
        EXPECT_TRUE(doc.SectionNames().empty());
        EXPECT_FALSE(doc.Get(u"md5", u"v"));
    }
}

TEST(ProfileFile, TextWithoutLittleEndianByteOrderMarkIsRejected) {
    EXPECT_FALSE(ProfileFile::Parse("[Pos]\r\nleft=1\r\n"));         // 8-bit text
    EXPECT_FALSE(ProfileFile::Parse("\xFF"));                        // one byte
    EXPECT_FALSE(ProfileFile::Parse(std::string("\xFE\xFF\0[", 4))); // big-endian mark
    EXPECT_FALSE(ProfileFile::Parse(kBom + std::string("[\0P", 3))); // odd length
    // Two zero bytes have even length but no mark, so they are refused.
    EXPECT_FALSE(ProfileFile::Parse(std::string("\0\0", 2)));
    // The smallest accepted non-empty text: the mark and one unit.
    EXPECT_TRUE(ProfileFile::Parse(kBom + std::string("[\0", 2)));
}

// Comments, blank and junk lines, non-ASCII names and an unterminated header all come back
// verbatim when nothing is edited.
TEST(ProfileFile, CrLfFileRoundTripsByteExact) {
    std::string bytes = FileBytes({"; comment = not a key", "", "[Pos]", "  left = 12  ", "\tTop=\t34\t", "",
                                   "", "[Ünïcode ℃]", "名前=値", "x=\"quoted\"", "garbage without equals",
                                   "   ", "[unterminated", "k=v"});
    // Lone surrogates and a NUL unit survive untouched.
    bytes += Le(std::u16string(u"odd=") + char16_t(0xD800) + u"x" + char16_t(0xDFFF) + char16_t(0) + u"\r\n");
    const ProfileFile doc = MustParse(bytes);
    EXPECT_EQ(doc.Serialize(), bytes);
    // The unterminated header still opens a section named by the text after '[', and the value
    // keeps its lone surrogates and NUL unit.
    EXPECT_EQ(doc.Get(u"unterminated", u"odd"),
              std::u16string(1, char16_t(0xD800)) + u"x" + char16_t(0xDFFF) + char16_t(0));
}

TEST(ProfileFile, LoneLfAndLoneCrEndLinesToo) {
    const std::string bytes = kBom + Le(u"[A]\na=1\rb=2\r\n\r\rc=3\n\r\nlast=4");
    const ProfileFile doc = MustParse(bytes);
    // Section and key names fold, so section "a" with key "A" finds a=1 under [A]; LF, CR and CR
    // LF each end a line, so all four keys land in that section.
    EXPECT_EQ(Get8(doc, "a", "A"), "1");
    EXPECT_EQ(Get8(doc, "A", "b"), "2");
    EXPECT_EQ(Get8(doc, "A", "c"), "3");
    EXPECT_EQ(Get8(doc, "A", "last"), "4");
    // Written back with CR LF after every line: after "b=2\r\n" each lone CR ends an empty
    // line; "c=3\n\r\n" is a line end and then an empty line.
    EXPECT_EQ(doc.Serialize(), FileBytes({"[A]", "a=1", "b=2", "", "", "c=3", "", "last=4"}));
}

// ---------------------------------------------------------------- reading

TEST(ProfileFile, ReadsNamesWithoutCaseAndValuesTrimmed) {
    const ProfileFile doc = MustParse(FileBytes({
        "Orphan=before any section",
        "[DSNet]",
        "  UDPorTCP  =  TCP Server  ",
        "time=\t10\t",
        "LocalIP='127.0.0.1'",
        "Half=\"abc'",
        "One=\"",
        "Two=\"\"",
        "Inner= a \"b\" c ",
        "Spaced=\"  kept  \"",
        "Password=a=b = c",
        "Empty=",
        "Blanks=   ",
        "NoEquals",
        "; Commented=1",
        "  ;Indented=2",
        "[Größe ÄÖÜ]",
        "Ключ=значение",
    }));
    EXPECT_EQ(Get8(doc, "dsnet", "udportcp"), "TCP Server");
    EXPECT_EQ(Get8(doc, "DSNET", "TIME"), "10");
    EXPECT_EQ(Get8(doc, "DSNet", "LocalIP"), "127.0.0.1");
    // Quotes are stripped only when the trimmed value starts and ends with the same quote
    // character, so a mismatched pair or a single quote stays.
    EXPECT_EQ(Get8(doc, "DSNet", "Half"), "\"abc'");
    EXPECT_EQ(Get8(doc, "DSNet", "One"), "\"");
    // A pair of quotes around nothing gives an empty string, not a missing key.
    EXPECT_EQ(Get8(doc, "DSNet", "Two"), "");
    // Quotes inside the value stay; only blanks at its ends are trimmed.
    EXPECT_EQ(Get8(doc, "DSNet", "Inner"), "a \"b\" c");
    // Blanks inside the quotes survive because trimming happens before the quotes are removed.
    EXPECT_EQ(Get8(doc, "DSNet", "Spaced"), "  kept  ");
    // Only the first '=' splits key from value; later ones belong to the value.
    EXPECT_EQ(Get8(doc, "DSNet", "Password"), "a=b = c");
    EXPECT_EQ(Get8(doc, "DSNet", "Empty"), "");
    EXPECT_EQ(Get8(doc, "DSNet", "Blanks"), "");
    EXPECT_EQ(Get8(doc, " DSNet\t", " time "), "10"); // blanks around the asked names do not count
    // Lines that are not key=value lines are never matched.
    EXPECT_FALSE(Get8(doc, "DSNet", "NoEquals"));
    // A line whose first non-blank character is ';' is a comment, even when indented.
    EXPECT_FALSE(Get8(doc, "DSNet", "; Commented"));
    EXPECT_FALSE(Get8(doc, "DSNet", ";Indented"));
    // Keys before the first header belong to no section, not even to the one with an empty name.
    EXPECT_FALSE(Get8(doc, "DSNet", "Orphan"));
    EXPECT_FALSE(Get8(doc, "", "Orphan"));
    EXPECT_FALSE(Get8(doc, "DSNet", "Missing"));
    EXPECT_FALSE(Get8(doc, "Missing", "time"));
    // Non-ASCII names fold too (Latin-1, Cyrillic).
    EXPECT_EQ(Get8(doc, "grÖße äöü", "КЛЮЧ"), "значение");
    // GetString falls back to the default only for a missing key; an empty value is returned as it
    // is.
    EXPECT_EQ(ToUtf8(doc.GetString(u"DSNet", u"Missing", u"dflt")), "dflt");
    EXPECT_EQ(ToUtf8(doc.GetString(u"DSNet", u"Empty", u"dflt")), "");
    EXPECT_TRUE(doc.HasSection(u"dSnEt"));
    // HasSection matches headers only, never key names.
    EXPECT_FALSE(doc.HasSection(u"Orphan"));
}

TEST(ProfileFile, FirstSectionAndFirstKeyWin) {
    ProfileFile doc =
        MustParse(FileBytes({"[Pos]", "left=1", "LEFT=2", "[Other]", "x=0", "[pos]", "left=3", "top=4"}));
    EXPECT_EQ(Get8(doc, "Pos", "left"), "1");
    EXPECT_FALSE(Get8(doc, "Pos", "top")); // only the first "Pos" section is read
    const std::vector<std::u16string> names{u"Pos", u"Other"};
    EXPECT_EQ(doc.SectionNames(), names);

    // SetString rewrites the first matching key of the first matching section in place, keeping
    // the file's spelling "left"; a new key goes after that section's last entry, before [Other].
    doc.SetString(u"POS", u"Left", u"9");
    doc.SetString(u"Pos", u"top", u"8");
    EXPECT_EQ(doc.Serialize(), FileBytes({"[Pos]", "left=9", "LEFT=2", "top=8", "[Other]", "x=0", "[pos]",
                                          "left=3", "top=4"}));
    EXPECT_TRUE(doc.DeleteSection(u"pOS")); // every section of that name
    EXPECT_EQ(doc.Serialize(), FileBytes({"[Other]", "x=0"}));
    // Once every section of the name is gone, a second delete reports false.
    EXPECT_FALSE(doc.DeleteSection(u"Pos"));
}

TEST(ProfileFile, HeaderNames) {
    const ProfileFile doc = MustParse(FileBytes(
        {"  [ Spaced Name ]  trailing text", "a=1", "[Open name ", "b=2", "[]", "c=3", "x[NotAHeader]=4"}));
    // Blanks inside the brackets are trimmed, and text after ']' is ignored.
    EXPECT_EQ(Get8(doc, "spaced name", "a"), "1");
    // A header without ']' runs to the line end and is then trimmed.
    EXPECT_EQ(Get8(doc, "open NAME", "b"), "2");
    // "[]" opens a real section whose name is empty.
    EXPECT_EQ(Get8(doc, "", "c"), "3");
    // A line not starting with '[' is a key line, even with brackets in its key.
    EXPECT_EQ(Get8(doc, "", "x[NotAHeader]"), "4");
    const std::vector<std::u16string> names{u"Spaced Name", u"Open name", u""};
    EXPECT_EQ(doc.SectionNames(), names);
}

// ---------------------------------------------------------------- writing

TEST(ProfileFile, SetStringBuildsAFreshDocument) {
    ProfileFile doc;
    doc.SetString(u"Pos", u"left", u"10");
    doc.SetString(u"Pos", u"top", u"20");
    doc.SetString(u"DSNet", u"UDPorTCP", u"UDP");
    // Names fold, so this updates the existing left line instead of adding a section or a key.
    doc.SetString(u"pos", u"LEFT", u"11");
    EXPECT_EQ(doc.Serialize(), FileBytes({"[Pos]", "left=11", "top=20", "[DSNet]", "UDPorTCP=UDP"}));
    EXPECT_EQ(Get8(doc, "Pos", "left"), "11");
}

TEST(ProfileFile, SetStringKeepsAValueOnOneLine) {
    ProfileFile doc;
    // Each CR and each LF becomes one blank, so CR LF gives two; the value is written with its
    // trailing blank and read back without it.
    doc.SetString(u"AlarmMail", u"MailTo", u"a@b.c\r\nRCPT TO:<x>\rz\n");
    doc.SetString(u"AlarmMail", u"Next", u"1");
    EXPECT_EQ(doc.Serialize(), FileBytes({"[AlarmMail]", "MailTo=a@b.c  RCPT TO:<x> z ", "Next=1"}));
    const ProfileFile back = MustParse(doc.Serialize());
    EXPECT_EQ(Get8(back, "AlarmMail", "MailTo"), "a@b.c  RCPT TO:<x> z");
    EXPECT_EQ(Get8(back, "AlarmMail", "Next"), "1");
}

TEST(ProfileFile, NewKeyGoesAfterTheSectionsLastEntry) {
    ProfileFile doc = MustParse(
        FileBytes({"[A]", "; about A", "", "[B]", "k=1", "junk", "", "; about C", "", "[C]", "z=0"}));
    doc.SetString(u"A", u"first", u"x");  // no entry yet: right after the header
    doc.SetString(u"b", u"second", u"y"); // after "junk", before the blank line and comment
    doc.SetString(u"C", u"third", u"z");  // last section: at the end
    EXPECT_EQ(doc.Serialize(), FileBytes({"[A]", "first=x", "; about A", "", "[B]", "k=1", "junk", "second=y",
                                          "", "; about C", "", "[C]", "z=0", "third=z"}));
}

// Many values set in one pass give exactly the document that setting them one by one
// gives: existing keys in place in their own spelling, new keys after each section's last
// entry in order, new sections at the end, and names that would not read back as
// themselves.
TEST(ProfileFile, ValuesSetTogetherGiveTheSameBytesAsOneByOne) {
    using Values = std::vector<ProfileFile::SectionValues>;
    // Each case lists sections in call order; a section may appear more than once, and names may
    // differ only in case or be ones that would not read back as written.
    const struct Case {
        const char* name;
        Values values;
    } cases[] = {
        {"existing keys in place", {{u"A", {{u"X", u"9"}}}, {u"b", {{u"k", u"2"}}}}},
        {"new keys, blank lines and comments stay last",
         {{u"B", {{u"n1", u"1"}, {u"n2", u"2"}}}, {u"A", {{u"first", u"f"}}}}},
        {"the same key twice, new and old",
         {{u"B", {{u"n", u"1"}, {u"N", u"2"}, {u"k", u"3"}, {u"K", u"4"}}}}},
        {"one section in several parts",
         {{u"C", {{u"a", u"1"}}}, {u"A", {{u"a", u"2"}}}, {u"c", {{u"b", u"3"}}}}},
        {"new sections, one named twice",
         {{u"New", {{u"a", u"1"}}}, {u"Other", {{u"a", u"2"}}}, {u"NEW", {{u"b", u"3"}}}}},
        {"the first of a duplicate section", {{u"dup", {{u"k", u"x"}, {u"j", u"y"}}}}},
        {"blanks, line ends and quotes", {{u" A ", {{u" x ", u" v\r\nw "}, {u"q", u"\"quoted\""}}}}},
        {"empty values and a section with none", {{u"B", {{u"k", u""}, {u"e", u""}}}, {u"Empty", {}}}},
        {"a key holding '='", {{u"B", {{u"a=b", u"1"}, {u"a", u"2"}}}, {u"New", {{u"k", u"1"}}}}},
        {"a key that starts a comment", {{u"B", {{u";c", u"1"}, {u"d", u"2"}}}}},
        {"a section name holding ']'", {{u"x]y", {{u"k", u"1"}}}, {u"x]y", {{u"k", u"2"}}}}},
        {"folded names", {{u"\u00C4", {{u"k", u"1"}}}, {u"\u00E4", {{u"k", u"2"}}}}},
    };
    // Every case runs on three originals: one with comments, junk, duplicate and folded section
    // names, an empty document, and one whose last line has no line end.
    for (const std::string& original :
         {FileBytes({"; head", "[A]", "x=0", "", "[B]", "k=1", "junk", "", "; about B", "[dup]", "k=a", "[C]",
                     "z=0", "[DUP]", "k=b", "[\u00E4]", "k=0"}),
          FileBytes({}), FileBytes({"[A]", "no line end"}, false)}) {
        for (const Case& c : cases) {
            // The one-by-one document is the reference that the single SetStrings call must match
            // byte for byte.
            ProfileFile oneByOne = MustParse(original);
            for (const auto& section : c.values)
                for (const auto& [key, value] : section.values)
                    oneByOne.SetString(section.section, key, value);
            ProfileFile together = MustParse(original);
            together.SetStrings(c.values);
            EXPECT_EQ(together.Serialize(), oneByOne.Serialize()) << c.name;
            // The index follows: a value set afterwards lands where it would have.
            oneByOne.SetString(u"B", u"after", u"1");
            // A further SetString shows that the look-up state SetStrings leaves behind points at
            // the right lines.
            together.SetString(u"B", u"after", u"1");
            EXPECT_EQ(together.Serialize(), oneByOne.Serialize()) << c.name;
        }
    }
}

// A section read in one go answers as each key read alone, the first of a key repeated.
TEST(ProfileFile, SectionMapAnswersAsGet) {
    const ProfileFile doc = MustParse(FileBytes(
        {"[A]", " Key = 'v' ", "key=second", "x=", "noValue", "; c=1", "[a]", "other=1", "[B]", "k=1"}));
    // The asked name is trimmed and folded, and the map covers only the first [A], so "other" from
    // the later [a] is absent, just as Get reports.
    const auto map = doc.SectionMap(u" a ");
    for (const char16_t* key : {u"key", u"KEY", u"x", u"other", u"noValue", u"; c", u"k"}) {
        // Keys are looked up in folded form, the form the map is keyed by.
        const auto found = map.find(ProfileFile::FoldedName(key));
        const std::optional<std::u16string> got =
            found == map.end() ? std::nullopt : std::optional<std::u16string>(found->second);
        EXPECT_EQ(got, doc.Get(u"A", key)) << ToUtf8(key);
    }
    EXPECT_TRUE(doc.SectionMap(u"missing").empty());
}

// Look-ups after edits answer as the same text read afresh: edits that add lines in the
// middle, add a section, make a header of a key or remove sections never leave a look-up
// pointing at the wrong lines.
TEST(ProfileFile, EditedDocumentReadsLikeItsText) {
    using Edit = std::array<const char16_t*, 3>; // section, key, value; key null: delete section
    const struct Case {
        const char* name;
        std::vector<Edit> edits;
    } cases[] = {
        {"keys added to an early section", {{u"A", u"n1", u"1"}, {u"a", u"n2", u"2"}, {u"C", u"z", u"3"}}},
        {"new sections at the end", {{u"D", u"k", u"1"}, {u"E", u"k", u"2"}, {u"d", u"k2", u"3"}}},
        {"a key that reads as a header", {{u"A", u"[B", u"x"}, {u"B", u"k", u"1"}, {u"B=x", u"k", u"2"}}},
        {"a key that reads as a comment", {{u"B", u";c", u"1"}, {u"B", u";c", u"2"}}},
        {"sections removed, then edited", {{u"B", nullptr, nullptr}, {u"C", u"y", u"1"}, {u"B", u"k", u"2"}}},
        {"a duplicate section name", {{u"c", nullptr, nullptr}, {u"A", u"k", u"1"}, {u"dup", u"k", u"2"}}},
        {"folded names", {{u"\u00C4", u"k", u"1"}, {u"\u00E4", u"k2", u"2"}, {u"\u0410", u"k", u"3"}}},
    };
    // Keys probed in every section, including the odd ones the edits add.
    const std::vector<std::u16string> keys{u"k", u"k2", u"n1", u"n2", u"x", u"y", u"z", u"[B", u";c"};
    for (const Case& c : cases) {
        ProfileFile doc = MustParse(FileBytes({"; head", "[A]", "x=0", "", "[B]", "k=1", "junk", "[dup]",
                                               "k=a", "[C]", "z=0", "[DUP]", "k=b"}));
        // A key such as "[B" is written as the line "[B=x", which reads back as a header named
        // "B=x"; the in-memory look-ups must follow the same reading.
        for (const Edit& e : c.edits) {
            if (e[1] == nullptr)
                doc.DeleteSection(e[0]);
            else
                doc.SetString(e[0], e[1], e[2]);
        }
        // Reparsing the serialised text gives the reference: state rebuilt from the bytes alone.
        const ProfileFile reread = MustParse(doc.Serialize());
        // ASSERT ends the case here, since comparing look-ups section by section needs equal
        // section lists.
        ASSERT_EQ(doc.SectionNames(), reread.SectionNames()) << c.name;
        for (const std::u16string& section : reread.SectionNames()) {
            EXPECT_TRUE(doc.HasSection(section)) << c.name;
            for (const std::u16string& key : keys)
                EXPECT_EQ(doc.Get(section, key), reread.Get(section, key))
                    << c.name << ": [" << ToUtf8(section) << "] " << ToUtf8(key);
        }
    }
}

// A file written by a different writer: comment, blank lines between sections, blanks
// around '=', mixed-case names, quoted values, a last line without CR LF.
const std::vector<std::string> kForeign = {
    "; Hygrolog settings, edited by hand = yes",
    "",
    "[Pos]",
    "left = 12",
    "Top=\t34\t",
    "",
    "[dsnet]",
    "UDPorTCP = \"TCP Server\"",
    "LocalIP='192.168.0.7'",
    "  time  =  15  ",
    "",
    "[AlarmMail]",
    "User = ops@example.com",
    "Password = \"p;a=ss\"",
    "",
    "[View]",
    "mode=table",
};

std::vector<std::string> With(std::vector<std::string> lines, std::size_t at, std::vector<std::string> add,
                              std::size_t remove = 0) {
    // Returns a copy of lines with the given number of lines erased at index at and add inserted
    // there, so each edit is described as a splice of kForeign.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                lines.begin() + static_cast<std::ptrdiff_t>(at + remove));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), add.begin(), add.end());
    return lines;
}

TEST(ProfileFile, ForeignFileReads) {
    // Parsed without a final line end; values lose their outer quotes and blanks.
    const ProfileFile doc = MustParse(FileBytes(kForeign, false));
    EXPECT_EQ(Get8(doc, "Pos", "left"), "12");
    EXPECT_EQ(Get8(doc, "POS", "top"), "34");
    EXPECT_EQ(Get8(doc, "DSNet", "UDPorTCP"), "TCP Server");
    EXPECT_EQ(Get8(doc, "DSNet", "LocalIP"), "192.168.0.7");
    EXPECT_EQ(Get8(doc, "DSNet", "time"), "15");
    // The outer quotes are stripped, leaving the inner ';' and later '=' as part of the value.
    EXPECT_EQ(Get8(doc, "alarmmail", "PASSWORD"), "p;a=ss");
    EXPECT_EQ(Get8(doc, "View", "mode"), "table");
    // The first line is a comment even though it holds '='.
    EXPECT_FALSE(Get8(doc, "Pos", "; Hygrolog settings, edited by hand"));
    const std::vector<std::u16string> names{u"Pos", u"dsnet", u"AlarmMail", u"View"};
    EXPECT_EQ(doc.SectionNames(), names);
    // Unedited, it is written back as it was, the last line now ending in CR LF.
    EXPECT_EQ(doc.Serialize(), FileBytes(kForeign, true));
}

TEST(ProfileFile, ForeignFileEditsKeepEveryOtherLine) {
    const std::string original = FileBytes(kForeign, false);
    {
        ProfileFile doc = MustParse(original); // existing key, in its own spelling
        doc.SetString(u"DSNET", u"localip", u"10.0.0.1");
        // Index 8 is the LocalIP line; it is replaced as key=value in the file's own key spelling.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, 8, {"LocalIP=10.0.0.1"}, 1)));
    }
    {
        ProfileFile doc = MustParse(original);
        doc.SetString(u"DSNet", u"UDPorTCP", u"  UDP  "); // written as given, read trimmed
        // Index 7 is the UDPorTCP line; the value is stored with its blanks.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, 7, {"UDPorTCP=  UDP  "}, 1)));
        EXPECT_EQ(Get8(doc, "dsnet", "UDPorTCP"), "UDP");
    }
    {
        ProfileFile doc = MustParse(original); // new key: after "time", before the blank line
        doc.SetString(u"DSNet", u"LocalPortForCmd", u"5000");
        // Inserted at index 10, where the blank line after "time" was, so that blank line stays
        // before [AlarmMail].
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, 10, {"LocalPortForCmd=5000"})));
    }
    {
        ProfileFile doc = MustParse(original); // new key in the last section
        doc.SetString(u"view", u"Extra", u"1");
        // Appended after "mode=table", the last line.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, kForeign.size(), {"Extra=1"})));
    }
    {
        ProfileFile doc = MustParse(original); // new section at the end, no blank line
        doc.SetString(u"ShowMode", u"mode", u"0");
        // The new header and key are appended after the last line, with no separating blank.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, kForeign.size(), {"[ShowMode]", "mode=0"})));
    }
    {
        ProfileFile doc = MustParse(original); // header through the blank line before the next
        EXPECT_TRUE(doc.DeleteSection(u"DSNet"));
        // Removes indices 6 through 10: the header, its three keys and the blank line that
        // follows.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, 6, {}, 5)));
        EXPECT_FALSE(doc.HasSection(u"dsnet"));
        EXPECT_EQ(Get8(doc, "Pos", "left"), "12");
    }
    {
        ProfileFile doc = MustParse(original); // the last section
        EXPECT_TRUE(doc.DeleteSection(u"VIEW"));
        // Removes indices 15 and 16, the header and its key; the blank line before it stays.
        EXPECT_EQ(doc.Serialize(), FileBytes(With(kForeign, 15, {}, 2)));
    }
    {
        ProfileFile doc = MustParse(original);
        EXPECT_FALSE(doc.DeleteSection(u"Nope"));
        // The comment line is not a header, so nothing is removed and the file comes back
        // unchanged.
        EXPECT_FALSE(doc.DeleteSection(u"Hygrolog settings"));
        EXPECT_EQ(doc.Serialize(), FileBytes(kForeign, true));
    }
}

// ---------------------------------------------------------------- the md5 scheme

// What the settings store does: drop the md5 section, digest, write it as the last section.
std::string Seal(ProfileFile doc, std::string* hashed = nullptr) {
    // Removing any old md5 section first makes the digest cover exactly what is written without
    // the checksum, so sealing twice gives the same file.
    doc.DeleteSection(u"md5");
    const std::string bytes = doc.Serialize();
    if (hashed) *hashed = bytes;
    // After the delete the md5 section is new, so SetString appends it as the last section.
    doc.SetString(u"md5", u"v", ToUtf16(MD5::HexDigest(bytes)));
    return doc.Serialize();
}

// What the start-up check does: the digest of the file's own bytes without the section.
bool Verify(const std::string& file) {
    std::optional<ProfileFile> doc = ProfileFile::Parse(file);
    if (!doc) return false;
    // A missing or empty v fails verification.
    const std::u16string v = doc->GetString(u"md5", u"v", u"");
    if (v.empty()) return false;
    // Digests the raw file bytes with the section cut out as text, not a reserialisation, so a
    // change anywhere else, line ends included, alters the digest.
    const std::optional<std::string> covered = ProfileFile::WithoutSection(file, u"md5");
    // WithoutSection gives nullopt for text that does not parse, which fails verification.
    return covered && ToUtf16(MD5::HexDigest(*covered)) == v;
}

TEST(ProfileFile, WithoutSectionTakesOutItsLinesAndKeepsEveryOtherByte) {
    // Builds marked UTF-16LE bytes straight from text, so cases can hold lone CR and LF.
    const auto bytes = [](std::u16string_view text) { return kBom + Le(text); };
    struct Case {
        const char* name;
        std::string in;
        // nullopt where the input is refused as profile text.
        std::optional<std::string> out;
    } cases[] = {
        {"last section", bytes(u"[A]\r\nk=1\r\n[md5]\r\nv=x\r\n"), bytes(u"[A]\r\nk=1\r\n")},
        {"in the middle, no final line end", bytes(u"[A]\r\nk=1\r\n[md5]\r\nv=x\r\n[B]\r\nj=2"),
         bytes(u"[A]\r\nk=1\r\n[B]\r\nj=2")},
        {"other line ends stay as they are", bytes(u"[A]\nk=1 \r[MD5]\nv=x\n[B]\r\n"),
         bytes(u"[A]\nk=1 \r[B]\r\n")},
        {"every section of the name, spelled any way",
         bytes(u"top\r\n[md5]\r\nv=1\r\n[A]\r\n [ Md5 ] \r\nv=2\r\n"), bytes(u"top\r\n[A]\r\n")},
        {"no such section", bytes(u"[A]\r\n[md5x]\r\nv=1\r\n"), bytes(u"[A]\r\n[md5x]\r\nv=1\r\n")},
        {"byte-order mark alone", kBom, kBom},
        {"empty", "", ""},
        {"not profile text", "[md5]\r\nv=1\r\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileFile::WithoutSection(c.in, u"md5"), c.out) << c.name;
}

TEST(ProfileFile, Md5SchemeRoundTrips) {
    std::vector<ProfileFile> docs;
    docs.emplace_back();                                       // empty: the digest covers the BOM alone
    docs.push_back(MustParse(FileBytes(kForeign, false)));     // another writer's file
    docs.push_back(MustParse(FileBytes({"orphan line", ""}))); // no section at all, trailing blank
    docs.push_back(MustParse(FileBytes({"[Pos]", "left=1", "", ""})));
    // A stale [MD5] section and the unterminated "[md5" header both fold to md5, so sealing must
    // remove both before digesting.
    docs.push_back(MustParse(FileBytes({"[A]", "[MD5]", "v=stale", "", "[B]", "k=1", "[md5"})));
    {
        ProfileFile d = MustParse(FileBytes(kForeign, false));
        d.SetString(u"1", u"Name", u"Sensor 1");
        d.SetString(u"DSNet", u"time", u"30");
        docs.push_back(std::move(d));
    }
    for (const ProfileFile& d : docs) {
        std::string hashed;
        const std::string sealed = Seal(d, &hashed);
        // The checksum is the file's last section.
        const std::string tail = Le(u"[md5]\r\nv=" + ToUtf16(MD5::HexDigest(hashed)) + u"\r\n");
        ASSERT_GE(sealed.size(), tail.size());
        EXPECT_EQ(sealed.substr(sealed.size() - tail.size()), tail);
        // Removing it gives back exactly the digested bytes.
        ProfileFile back = MustParse(sealed);
        EXPECT_TRUE(back.DeleteSection(u"md5"));
        EXPECT_EQ(back.Serialize(), hashed);
        EXPECT_TRUE(Verify(sealed));
        // Sealing again (the next save with nothing changed) writes the same file.
        EXPECT_EQ(Seal(MustParse(sealed)), sealed);
        // Any edited byte outside the checksum breaks it.
        for (std::size_t i = 2; i + tail.size() < sealed.size(); i += 2) {
            std::string tampered = sealed;
            tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
            EXPECT_FALSE(Verify(tampered)) << "byte " << i;
        }
    }
    // The file is otherwise valid but has no md5 section, so v is empty.
    EXPECT_FALSE(Verify(FileBytes({"[Pos]", "left=1"}))); // no checksum at all
}

// ---------------------------------------------------------------- numbers

TEST(ProfileNumbers, IntegerLikeAtoi) {
    EXPECT_EQ(ProfileToInt(u"42"), 42);
    EXPECT_EQ(ProfileToInt(u"  \t42abc"), 42);
    EXPECT_EQ(ProfileToInt(u"-7"), -7);
    EXPECT_EQ(ProfileToInt(u"+5"), 5);
    EXPECT_EQ(ProfileToInt(u"007"), 7);
    EXPECT_EQ(ProfileToInt(u""), 0);
    EXPECT_EQ(ProfileToInt(u"   "), 0);
    EXPECT_EQ(ProfileToInt(u"abc"), 0);
    // A sign must be followed directly by a digit, or the result is 0.
    EXPECT_EQ(ProfileToInt(u"-"), 0);
    EXPECT_EQ(ProfileToInt(u"- 5"), 0);
    EXPECT_EQ(ProfileToInt(u"+-5"), 0);
    // Decimal only: "0x10" stops after the leading 0.
    EXPECT_EQ(ProfileToInt(u"0x10"), 0);
    EXPECT_EQ(ProfileToInt(u"12.9"), 12);
    // A leading newline is not skipped, unlike spaces and tabs.
    EXPECT_EQ(ProfileToInt(u"\n5"), 0);
    EXPECT_EQ(ProfileToInt(u"\uFF15"), 0); // a full-width digit is not a digit
    EXPECT_EQ(ProfileToInt(u"2147483647"), INT_MAX);
    // Out-of-range values clamp to INT_MAX or INT_MIN instead of wrapping.
    EXPECT_EQ(ProfileToInt(u"2147483648"), INT_MAX);
    EXPECT_EQ(ProfileToInt(u"-2147483648"), INT_MIN);
    EXPECT_EQ(ProfileToInt(u"-2147483649"), INT_MIN);
    // Clamping holds however many digits follow.
    EXPECT_EQ(ProfileToInt(u"99999999999999999999999999999"), INT_MAX);
    EXPECT_EQ(ProfileToInt(u"-99999999999999999999999999999x"), INT_MIN);
    const std::u16string longer = u"1234";
    // Only "12" is inside the view, so the parse stops there.
    EXPECT_EQ(ProfileToInt(std::u16string_view(longer).substr(0, 2)), 12); // stops at the view's end
}

TEST(ProfileNumbers, DoubleLikeStrtod) {
    EXPECT_EQ(ProfileToDouble(u"3.25"), 3.25);
    EXPECT_EQ(ProfileToDouble(u"0.1"), 0.1);
    EXPECT_EQ(ProfileToDouble(u"123.456"), 123.456);
    EXPECT_EQ(ProfileToDouble(u"  -1.5e3xyz"), -1500.0);
    EXPECT_EQ(ProfileToDouble(u"\t+2E-2"), 0.02);
    EXPECT_EQ(ProfileToDouble(u".5"), 0.5);
    EXPECT_EQ(ProfileToDouble(u"5."), 5.0);
    // An exponent marker without digits is not consumed, so the mantissa alone stands.
    EXPECT_EQ(ProfileToDouble(u"7e"), 7.0);
    EXPECT_EQ(ProfileToDouble(u"7e+"), 7.0);
    EXPECT_EQ(ProfileToDouble(u"7e-x"), 7.0);
    EXPECT_EQ(ProfileToDouble(u"42"), 42.0);
    EXPECT_EQ(ProfileToDouble(u"1,5"), 1.0); // the decimal point is always '.'
    EXPECT_EQ(ProfileToDouble(u""), 0.0);
    // Without a digit in the mantissa nothing is read and the result is 0.
    EXPECT_EQ(ProfileToDouble(u"."), 0.0);
    EXPECT_EQ(ProfileToDouble(u"-.e5"), 0.0);
    EXPECT_EQ(ProfileToDouble(u"abc"), 0.0);
    // Unlike strtod, the words inf and nan and hex floats are not read.
    EXPECT_EQ(ProfileToDouble(u"inf"), 0.0);
    EXPECT_EQ(ProfileToDouble(u"nan"), 0.0);
    EXPECT_EQ(ProfileToDouble(u"0x1p3"), 0.0);
    EXPECT_EQ(ProfileToDouble(u"0.000"), 0.0);
    // A negative zero keeps its sign.
    EXPECT_TRUE(std::signbit(ProfileToDouble(u"-0")));
    EXPECT_EQ(ProfileToDouble(u"1.7976931348623157e308"), DBL_MAX);
    // The smallest subnormal double is read exactly.
    EXPECT_EQ(ProfileToDouble(u"4.9406564584124654e-324"), 4.9406564584124654e-324);
    // Overflow gives HUGE_VAL with the input's sign; underflow gives 0.
    EXPECT_EQ(ProfileToDouble(u"1e400"), HUGE_VAL);
    EXPECT_EQ(ProfileToDouble(u"-1e400"), -HUGE_VAL);
    EXPECT_EQ(ProfileToDouble(u"1e-400"), 0.0);
    EXPECT_EQ(ProfileToDouble(u"1e99999999999999999999999"), HUGE_VAL);
    EXPECT_EQ(ProfileToDouble(u"1e-99999999999999999999999"), 0.0);
    // 1 followed by 500 zeros is 1e500, and e-500 brings it back to exactly 1.0, so digits past
    // the double's range must be counted, not overflow.
    EXPECT_EQ(ProfileToDouble(u"1" + std::u16string(500, u'0') + u"e-500"), 1.0);
    // With 500 zeros after the point, 0.00…025 is 2.5e-501, and e501 lifts it back to 2.5.
    EXPECT_EQ(ProfileToDouble(u"0." + std::u16string(500, u'0') + u"25e501"), 2.5);
    const std::u16string longer = u"1.25";
    // The view holds "1.2", so the parse stops before '5'.
    EXPECT_EQ(ProfileToDouble(std::u16string_view(longer).substr(0, 3)), 1.2);
}

TEST(ProfileNumbers, DoubleIgnoresTheProcessLocale) {
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    bool switched = false;
    for (const char* name : candidates)
        switched = switched || std::setlocale(LC_NUMERIC, name) != nullptr;
    // Checked whether or not a switch happened; the skip is reported only after the locale is
    // restored.
    EXPECT_EQ(ProfileToDouble(u"1.5"), 1.5);
    EXPECT_EQ(ProfileToDouble(u"1,5"), 1.0);
    // Restored before any skip so later tests run under the original locale.
    std::setlocale(LC_NUMERIC, previous.c_str());
    if (!switched) GTEST_SKIP() << "no comma-decimal locale installed";
}

// ---------------------------------------------------------------- garbage

// A deterministic generator (mt19937's output is fixed by the standard).
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : m_gen(seed) {}
    // Returns a value in [0, bound); bound must be nonzero.
    std::uint32_t Next(std::uint32_t bound) { return static_cast<std::uint32_t>(m_gen() % bound); }

    // Units biased towards the characters that carry structure.
    char16_t Unit() {
        static constexpr char16_t kStructure[] = {u'[',  u']', u'=', u';', u' ', u'\t', u'\r', u'\n', u'"',
                                                  u'\'', u'a', u'A', u'm', u'd', u'5',  u'v',  u'-',  u'.',
                                                  u'e',  u'0', u'9', 0x00, 0xC4, 0xE4,  0x410, 0x430};
        // One unit in four is any 16-bit value, one in four a surrogate from D800 to DFFF, and
        // half come from the structural table.
        switch (Next(4)) {
        case 0:
            return static_cast<char16_t>(m_gen() & 0xFFFF); // anything, lone surrogates included
        case 1:
            return static_cast<char16_t>(0xD800 + Next(0x800));
        default:
            return kStructure[Next(sizeof kStructure / sizeof kStructure[0])];
        }
    }
    std::u16string Text(std::size_t maxLen) {
        std::u16string s;
        // The length is drawn from 0 to maxLen inclusive.
        const std::size_t n = Next(static_cast<std::uint32_t>(maxLen + 1));
        for (std::size_t i = 0; i < n; ++i)
            s += Unit();
        return s;
    }
    // A well-formed name: it reads back as written.
    std::u16string Name() {
        // The literal's terminating NUL is excluded by the -1 below, so it never lands in a name.
        static constexpr char16_t kChars[] = u"aAbBmMdD5vxY_ÄäЖж";
        std::u16string s;
        // One to four characters.
        const std::size_t n = 1 + Next(4);
        for (std::size_t i = 0; i < n; ++i)
            s += kChars[Next(sizeof kChars / sizeof kChars[0] - 1)];
        return s;
    }

  private:
    std::mt19937 m_gen;
};

// Models what reading gives back after SetString: CR and LF become blanks, blanks and tabs are
// trimmed at both ends, then one matching pair of outer quotes is removed.
std::u16string Expected(std::u16string value) {
    for (char16_t& c : value)
        if (c == u'\r' || c == u'\n') c = u' ';
    std::size_t b = 0, e = value.size();
    while (b < e && (value[b] == u' ' || value[b] == u'\t'))
        ++b;
    while (e > b && (value[e - 1] == u' ' || value[e - 1] == u'\t'))
        --e;
    value = value.substr(b, e - b);
    // At least two units are needed, so a lone quote character stays, as for One= above.
    if (value.size() >= 2 && (value[0] == u'"' || value[0] == u'\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return value;
}

TEST(ProfileFile, SurvivesGarbage) {
    // A fixed seed gives every run the same inputs, so a failing round can be replayed by its
    // number.
    Noise noise(20240611u);
    for (int round = 0; round < 4000; ++round) {
        std::string bytes;
        // One round in eight uses raw bytes, half of them given a mark.
        if (noise.Next(8) == 0) {
            // Raw bytes: mostly rejected, sometimes by chance a mark and even length.
            const std::size_t n = noise.Next(64);
            for (std::size_t i = 0; i < n; ++i)
                bytes += static_cast<char>(noise.Next(256));
            if (noise.Next(2)) bytes = kBom + bytes;
        } else {
            bytes = kBom + Le(noise.Text(300));
        }
        std::optional<ProfileFile> parsed = ProfileFile::Parse(bytes);
        if (!parsed) {
            // Refusal is allowed only for odd length or a missing mark, so every marked
            // even-length text must parse.
            EXPECT_TRUE(bytes.size() % 2 != 0 || bytes.compare(0, 2, kBom) != 0) << round;
            continue;
        }
        ProfileFile doc = std::move(*parsed);
        // Serialising is stable after one normalisation of line ends.
        const std::string once = doc.Serialize();
        // The first Serialize may rewrite lone CR or LF as CR LF; after that the bytes must be a
        // fixed point.
        const std::string twice = MustParse(once).Serialize();
        ASSERT_EQ(once, twice) << round;

        for (const std::u16string& name : doc.SectionNames()) {
            EXPECT_TRUE(doc.HasSection(name));
            (void)doc.Get(name, noise.Text(3));
            (void)ProfileToInt(doc.GetString(name, noise.Name(), noise.Text(20)));
            (void)ProfileToDouble(doc.GetString(name, noise.Name(), noise.Text(20)));
        }
        (void)ProfileToInt(noise.Text(30));
        (void)ProfileToDouble(noise.Text(30));

        // Garbage names and values never break the document.
        doc.SetString(noise.Text(6), noise.Text(6), noise.Text(20));
        // Garbage names may turn the new lines into headers or comments, yet the result must still
        // be a fixed point.
        ASSERT_EQ(MustParse(doc.Serialize()).Serialize(), doc.Serialize()) << round;

        // Well-formed names read back what was written.
        const std::vector<std::u16string> names = doc.SectionNames();
        const std::u16string section = !names.empty() && noise.Next(2)
                                           ? names[noise.Next(static_cast<std::uint32_t>(names.size()))]
                                           : noise.Name();
        const std::u16string key = noise.Name();
        const std::u16string value = noise.Text(20);
        // Only section names free of structural characters are used, since others could read back
        // as a different section; keys from Name are always well formed.
        if (section.find_first_of(u"[];=\r\n") == std::u16string::npos) {
            doc.SetString(section, key, value);
            EXPECT_EQ(doc.Get(section, key), Expected(value)) << round;
            EXPECT_EQ(MustParse(doc.Serialize()).Get(section, key), Expected(value)) << round;
        }

        // The md5 scheme holds for any document.
        std::string hashed;
        // Sealing and unsealing must hold whatever the garbage left in the document.
        const std::string sealed = Seal(doc, &hashed);
        ProfileFile back = MustParse(sealed);
        EXPECT_TRUE(back.DeleteSection(u"md5"));
        ASSERT_EQ(back.Serialize(), hashed) << round;
        EXPECT_TRUE(Verify(sealed)) << round;

        // The first existing section, or a random name when there is none; after the delete no
        // section of that folded name may remain.
        const std::u16string victim = names.empty() ? noise.Text(4) : names[0];
        doc.DeleteSection(victim);
        EXPECT_FALSE(doc.HasSection(victim)) << round;
        (void)doc.DeleteSection(noise.Text(4));
        (void)doc.Serialize();
    }
}

} // namespace
} // namespace hygro
