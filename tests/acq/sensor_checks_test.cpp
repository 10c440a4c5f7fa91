// The checks behind "Append Sensor Info" and "Edit", against a real data folder.
#include "acq/sensor_checks.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro {
namespace {

namespace fs = std::filesystem;
using hygro::test::TempDir;

// Upper-cases byte by byte with toupper. Each char is passed as unsigned char because toupper is
// only defined for that range and EOF. This is the fold the dialogs are given in most tests here.
std::string AsciiUpper(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A data path with the log folder, the folders of two in-use sensors and an old folder.
class SensorChecks : public ::testing::Test {
  protected:
    // Log is the log folder. cold and HALL are the folders of the two in-use sensors, and old1 is
    // on disk without being in use. The plain file notes.txt checks that a file counts as taken.
    void SetUp() override {
        for (const char* d : {"Log", "cold", "HALL", "old1"})
            fs::create_directories(m_dir / d);
        hygro::test::WriteFile(m_dir / "notes.txt", "x");
    }
    const fs::path& Data() const { return m_dir.path(); }

    TempDir m_dir;
    // Each entry is a name, a folder and a number. Numbers 1 and 3 are taken, so "2" in GoodAdd is
    // free.
    std::vector<InUseSensor> m_inUse{{"Cold room", "cold", 1}, {"Hall", "HALL", 3}};
};

// Returns an input every check accepts. Each case changes only what it tests, so the message must
// come from that change. folderKind 0 uses the typed newFolder, and 1 uses the chosen oldFolder.
AddSensorInput GoodAdd() {
    AddSensorInput in;
    in.name = "Office";
    in.folderKind = 0;
    in.newFolder = "office";
    in.oldFolder = "";
    in.hMax = "90.0";
    in.hMin = "30.0";
    in.tMax = "70.0";
    in.tMin = "15.0";
    in.colour = RgbValue(0, 0, 255);
    in.numberText = "2";
    in.ipSelected = true;
    return in;
}

TEST_F(SensorChecks, AddAcceptsTheDefaultsAndGivesTheValues) {
    const AddSensorCheck r = CheckAddSensor(GoodAdd(), Data(), m_inUse, AsciiUpper);
    ASSERT_EQ(r.message, "");
    EXPECT_EQ(r.folder, "office");
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(r.limits, (SensorLimits{90, 30, 70, 15}));
}

TEST_F(SensorChecks, AddChecksInOrderAndStopsAtTheFirstFailure) {
    struct Case {
        const char* what;
        std::function<void(AddSensorInput&)> change;
        const char* message; // "" accepted
    };
    const auto white = [](AddSensorInput& in) { in.colour = kWhiteRgb; };
    // Cases that break several fields at once show the check order: empty name, name in use, '!',
    // folder, white colour, number, IP, then limits. Name comparison is case-exact, so "hall" is
    // accepted while "Hall" is refused.
    const Case cases[] = {
        {"empty name before everything",
         [&](AddSensorInput& in) {
             // This breaks the name, folder, colour and IP together. Only the empty name may be
             // reported.
             in.name = "";
             in.newFolder = "old1";
             white(in);
             in.ipSelected = false;
         },
         "Please set name"},
        {"name in use before '!' and folder",
         [&](AddSensorInput& in) {
             in.name = "Hall";
             in.newFolder = "old1";
         },
         "Name is used!"},
        {"name comparison is exact", [](AddSensorInput& in) { in.name = "hall"; }, ""},
        {"'!' before folder",
         [](AddSensorInput& in) {
             in.name = "Hall!";
             in.newFolder = "old1";
         },
         "Name Error!Cannot contain '!'"},
        {"existing folder", [](AddSensorInput& in) { in.newFolder = "old1"; }, "Can't use this folder!"},
        {"a file is in the way", [](AddSensorInput& in) { in.newFolder = "notes.txt"; },
         "Can't use this folder!"},
        {"the log folder", [](AddSensorInput& in) { in.newFolder = "Log"; }, "Can't use this folder!"},
        {"empty folder text", [](AddSensorInput& in) { in.newFolder = ""; }, "Can't use this folder!"},
        {"folder before colour",
         [&](AddSensorInput& in) {
             in.newFolder = "cold";
             white(in);
         },
         "Can't use this folder!"},
        {"parent", [](AddSensorInput& in) { in.newFolder = ".."; }, "Can't use this folder!"},
        {"dot", [](AddSensorInput& in) { in.newFolder = "."; }, "Can't use this folder!"},
        {"up and out", [](AddSensorInput& in) { in.newFolder = "../x"; }, "Can't use this folder!"},
        {"slash", [](AddSensorInput& in) { in.newFolder = "a/b"; }, "Can't use this folder!"},
        {"backslash", [](AddSensorInput& in) { in.newFolder = "a\\b"; }, "Can't use this folder!"},
        {"NUL", [](AddSensorInput& in) { in.newFolder = std::string("a\0b", 3); }, "Can't use this folder!"},
        {"old folder: the edit does not count",
         [](AddSensorInput& in) {
             // With an old folder chosen, the typed newFolder is ignored, so leaving it empty
             // passes.
             in.folderKind = 1;
             in.oldFolder = "old1";
             in.newFolder = "";
         },
         ""},
        {"old folder must be a folder name",
         [](AddSensorInput& in) {
             in.folderKind = 1;
             in.oldFolder = "";
         },
         "Can't use this folder!"},
        {"white before number",
         [&](AddSensorInput& in) {
             white(in);
             in.numberText = "x";
         },
         "Please set other color!"},
        {"near white passes", [](AddSensorInput& in) { in.colour = RgbValue(255, 255, 254); }, ""},
        {"bad number before IP",
         [](AddSensorInput& in) {
             // "0" is not a valid number. That message must come before the IP one.
             in.numberText = "0";
             in.ipSelected = false;
         },
         "No. value error!"},
        {"used number", [](AddSensorInput& in) { in.numberText = "3"; }, "No. already used!"},
        {"no IP before the limits",
         [](AddSensorInput& in) {
             in.ipSelected = false;
             // This humidity high is out of range, yet the missing IP is reported first.
             in.hMax = "150";
         },
         "Please select IP!"},
        {"humidity high out of range", [](AddSensorInput& in) { in.hMax = "100.1"; },
         "Humidity's hight limit is error!"},
        {"not a number reads 0: low above high", [](AddSensorInput& in) { in.hMax = "abc"; },
         "Humidity's low limit is error!"},
        {"temperature -40 passes", [](AddSensorInput& in) { in.tMin = "-40"; }, ""},
        {"temperature low below range", [](AddSensorInput& in) { in.tMin = "-40.5"; },
         "Temperature's low limit is error!"},
        {"temperature low above high", [](AddSensorInput& in) { in.tMin = "71"; },
         "Temperature's low limit is error!"},
    };
    for (const Case& c : cases) {
        // A fresh GoodAdd for each case keeps one case's change from leaking into the next.
        AddSensorInput in = GoodAdd();
        c.change(in);
        EXPECT_EQ(CheckAddSensor(in, Data(), m_inUse, AsciiUpper).message, c.message) << c.what;
    }
}

TEST_F(SensorChecks, AddComparesTheKeptNinetyNineBytesToo) {
    // The main window keeps 99 bytes; a long text whose kept part is taken is refused.
    fs::create_directories(Data() / std::string(99, 'f'));
    // The typed 120 bytes are cut to 99 before comparing, so they match the existing 99-byte
    // folder. At 98 bytes the name differs and is accepted.
    AddSensorInput in = GoodAdd();
    in.newFolder = std::string(120, 'f');
    EXPECT_EQ(CheckAddSensor(in, Data(), m_inUse, AsciiUpper).message, "Can't use this folder!");
    in.newFolder = std::string(98, 'f');
    EXPECT_EQ(CheckAddSensor(in, Data(), m_inUse, AsciiUpper).message, "");

    std::vector<InUseSensor> inUse = m_inUse;
    // The same cut applies to names. A 120-byte name matches a sensor whose kept name is its first
    // 99 bytes.
    inUse.push_back({std::string(99, 'a'), "a", 4});
    in.name = std::string(120, 'a');
    EXPECT_EQ(CheckAddSensor(in, Data(), inUse, AsciiUpper).message, "Name is used!");
    in.name = std::string(98, 'a');
    EXPECT_EQ(CheckAddSensor(in, Data(), inUse, AsciiUpper).message, "");
}

TEST(SensorChecksNo, NumberText) {
    const std::vector<InUseSensor> inUse{{"a", "A", 1}, {"b", "B", 5}};
    struct Case {
        const char* text;
        const char* message;
        int number;
    };
    // Only plain digits are accepted, with leading zeros allowed, up to 2147483647. "005" reads as
    // 5, which is taken. Signs, blanks, fractions and values past the int range are refused, and
    // number is 0 on every refusal.
    const Case cases[] = {
        {"2", "", 2},
        {"0002", "", 2},
        {"6", "", 6},
        {"2147483647", "", 2147483647},
        {"1", "No. already used!", 0},
        {"005", "No. already used!", 0},
        {"", "No. value error!", 0},
        {"0", "No. value error!", 0},
        {"-3", "No. value error!", 0},
        {"+3", "No. value error!", 0},
        {" 3", "No. value error!", 0},
        {"3 ", "No. value error!", 0},
        {"3a", "No. value error!", 0},
        {"1.5", "No. value error!", 0},
        {"2147483648", "No. value error!", 0},
        {"99999999999999999999", "No. value error!", 0},
    };
    for (const Case& c : cases) {
        const SensorNoCheck r = CheckSensorNo(c.text, inUse);
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_EQ(r.number, c.number) << c.text;
    }
}

TEST_F(SensorChecks, OldFoldersLeaveOutLogInUseFilesAndLinks) {
    // "cold" is excluded because it is in use. The comparison is case-exact, so "Cold" is offered.
    fs::create_directories(Data() / "Cold"); // case differs from "cold": offered
    fs::create_directories(Data() / "log");  // only "Log" itself is left out
    fs::create_directories(Data() / "a\\b"); // cannot be a folder name here
    fs::create_directories(Data() / std::string("bad\xff", 4));
    TempDir outside;
    // The symlink points outside the data path and must not be offered.
    fs::create_directory_symlink(outside.path(), Data() / "link");
    const std::vector<std::string> got = OldDataFolders(Data(), m_inUse);

    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    // Of everything on disk, only these three are expected. Log, the in-use folders, notes.txt,
    // the link, and the names with a backslash or the 0xff byte are all left out.
    EXPECT_EQ(sorted, (std::vector<std::string>{"Cold", "log", "old1"}));

    // The order is the file system's listing order.
    std::vector<std::string> listed;
    // The same directory listing, filtered to the returned names, must give back the returned
    // order unchanged.
    for (const auto& e : fs::directory_iterator(Data())) {
        const std::string n = e.path().filename().string();
        if (std::find(got.begin(), got.end(), n) != got.end()) listed.push_back(n);
    }
    EXPECT_EQ(got, listed);

    // A missing path and a path to a plain file both yield an empty list rather than failing.
    EXPECT_TRUE(OldDataFolders(Data() / "missing", m_inUse).empty());
    EXPECT_TRUE(OldDataFolders(Data() / "notes.txt", m_inUse).empty());
}

// Returns an edit of sensor 1 that changes nothing. The name, folder and number match its own
// in-use entry, so they do not clash with it.
EditSensorInput GoodEdit() {
    EditSensorInput in;
    in.name = "Cold room";
    in.colour = RgbValue(0, 128, 0);
    in.hMax = "90.0";
    in.hMin = "30.0";
    in.tMax = "70.0";
    in.tMin = "15.0";
    in.folder = "cold";
    in.currentFolder = "cold";
    in.number = 1;
    return in;
}

TEST_F(SensorChecks, EditChecksInOrder) {
    struct Case {
        const char* what;
        std::function<void(EditSensorInput&)> change;
        const char* message;
    };
    // The edit order is: name, white colour, the four empty-limit checks, empty folder, refused
    // folder, then the range checks. Both humidity and temperature use the same max and min
    // messages.
    const Case cases[] = {
        {"unchanged", [](EditSensorInput&) {}, ""},
        {"empty name first",
         [](EditSensorInput& in) {
             in.name = "";
             in.colour = kWhiteRgb;
             in.folder = "";
         },
         "Please set sensor's name!"},
        {"white before limits",
         [](EditSensorInput& in) {
             in.colour = kWhiteRgb;
             in.hMax = "";
         },
         "Please set other color!"},
        {"humidity high empty",
         [](EditSensorInput& in) {
             in.hMax = "";
             in.hMin = "";
         },
         "Please set sensor's max value!"},
        {"humidity low empty",
         [](EditSensorInput& in) {
             in.hMin = "";
             in.tMax = "";
         },
         "Please set sensor's min value!"},
        {"temperature high empty",
         [](EditSensorInput& in) {
             in.tMax = "";
             in.folder = "";
         },
         "Please set sensor's max value!"},
        {"temperature low empty",
         [](EditSensorInput& in) {
             in.tMin = "";
             in.folder = "";
         },
         "Please set sensor's min value!"},
        {"folder empty before the ranges",
         [](EditSensorInput& in) {
             in.folder = "";
             in.hMax = "500";
         },
         "Please set folder!"},
        {"folder refused before the ranges",
         [](EditSensorInput& in) {
             // "log" is refused in the edit before the out-of-range humidity is looked at.
             in.folder = "log";
             in.hMax = "500";
         },
         "Can't use this folder!"},
        {"a blank is not empty: reads 0, below the low limit", [](EditSensorInput& in) { in.hMax = " "; },
         "Humidity's low limit is error!"},
        {"temperature high out of range", [](EditSensorInput& in) { in.tMax = "80.5"; },
         "Temperature's hight limit is error!"},
        {"full range passes",
         [](EditSensorInput& in) {
             in.hMax = "100";
             in.hMin = "0";
             in.tMax = "80";
             in.tMin = "-40";
         },
         ""},
    };
    for (const Case& c : cases) {
        EditSensorInput in = GoodEdit();
        c.change(in);
        EXPECT_EQ(CheckEditSensor(in, Data(), m_inUse, AsciiUpper).message, c.message) << c.what;
    }
}

TEST_F(SensorChecks, EditFolderRule) {
    fs::create_directories(Data() / "EXIST");
    fs::create_directories(Data() / "abc");
    std::vector<InUseSensor> inUse = m_inUse;
    inUse.push_back({"Lab", "abc", 7});
    inUse.push_back({"Store", "OTHER", 8}); // no folder on disk: the table alone refuses it
    struct Case {
        const char* typed;
        const char* current;
        const char* message;
        const char* folder; // the accepted folder
    };
    // A changed folder is upper-cased by the fold before checks and storage, so "new" becomes
    // "NEW". An unchanged folder is kept as it stands. Typed "exist" becomes "EXIST", which is on
    // disk, and "other" becomes "OTHER", which is taken by number 8. "old1" becomes "OLD1", which
    // is neither, so it is accepted.
    const Case cases[] = {
        {"new", "abc", "", "NEW"},
        {"abc", "abc", "", "abc"}, // unchanged: taken as it is, not upper-cased
        {"ABC", "abc", "", "ABC"}, // changed: a new folder on a case-sensitive disk
        {"x", "", "", "X"},        // a sensor without a folder gets one
        {"log", "abc", "Can't use this folder!", ""},
        {"Log", "abc", "Can't use this folder!", ""},
        {"exist", "abc", "Can't use this folder!", ""},
        {"other", "abc", "Can't use this folder!", ""},
        {"hall", "abc", "Can't use this folder!", ""}, // sensor 3's folder, also on disk
        {"old1", "abc", "", "OLD1"},                   // "old1" on disk is another folder
        {"../x", "abc", "Can't use this folder!", ""},
        {"..", "abc", "Can't use this folder!", ""},
        {".", "abc", "Can't use this folder!", ""},
        {"a/b", "abc", "Can't use this folder!", ""},
        {"a\\b", "abc", "Can't use this folder!", ""},
    };
    for (const Case& c : cases) {
        EditSensorInput in = GoodEdit();
        // Number 7 is Lab's own entry, so current folder "abc" belongs to the edited sensor.
        in.number = 7;
        in.folder = c.typed;
        in.currentFolder = c.current;
        const EditSensorCheck r = CheckEditSensor(in, Data(), inUse, AsciiUpper);
        EXPECT_EQ(r.message, c.message) << c.typed;
        // r tests true only when accepted. The folder is compared only then.
        if (r) {
            EXPECT_EQ(r.folder, c.folder) << c.typed;
        }
    }

    // The edited sensor's own entry in the list is not "another sensor's folder".
    EditSensorInput own = GoodEdit();
    // Number 8 owns "OTHER", so typing "other" is its own folder. As number 9 the same folder
    // belongs to another sensor.
    own.number = 8;
    own.currentFolder = "";
    own.folder = "other";
    EXPECT_EQ(CheckEditSensor(own, Data(), inUse, AsciiUpper).message, "");
    own.number = 9;
    EXPECT_EQ(CheckEditSensor(own, Data(), inUse, AsciiUpper).message, "Can't use this folder!");
}

// A sensor's folder is made by its first stored reading: until then only the device
// table knows it is given. A sensor placed earlier in the same round is in use already.
TEST_F(SensorChecks, NoTwoSensorsShareAFolder) {
    std::vector<InUseSensor> inUse = m_inUse;
    inUse.push_back({"Fridge", "Fridge", 4}); // placed a moment ago, nothing stored yet
    inUse.push_back({"Attic", "ATTIC", 5});   // offline since it was added
    inUse.push_back({"Lab", "abc", 7});       // the one edited below
    constexpr const char* kRefused = "Can't use this folder!";
    struct Case {
        const char* typed;
        const char* add;  // "" accepted
        const char* edit; // the edit of sensor 7 (folder "abc"), which upper-cases
    };
    // Adding refuses any in-use folder in any letter case, and any folder on disk. Editing
    // upper-cases first, so "old1" becomes "OLD1", which is free and is accepted. "COLD" is
    // refused in both dialogs because sensor 1 holds "cold", and the fold makes them match.
    const Case cases[] = {
        {"Fridge", kRefused, kRefused},
        {"FRIDGE", kRefused, kRefused},
        {"attic", kRefused, kRefused},
        {"Attic", kRefused, kRefused},
        {"COLD", kRefused, kRefused}, // sensor 1's "cold", on disk in lower case only
        {"old1", kRefused, ""},       // on disk, given to nobody: "OLD1" is another folder
        {"exist", kRefused, kRefused},
        {"Fridge2", "", ""},
        {"office", "", ""},
    };
    // Both cases are created so the add's "exist" and the edit's upper-cased "EXIST" each meet a
    // folder on disk.
    fs::create_directories(Data() / "exist");
    fs::create_directories(Data() / "EXIST");
    for (const Case& c : cases) {
        AddSensorInput add = GoodAdd();
        add.newFolder = c.typed;
        EXPECT_EQ(CheckAddSensor(add, Data(), inUse, AsciiUpper).message, c.add) << "add " << c.typed;

        EditSensorInput edit = GoodEdit();
        edit.number = 7;
        edit.currentFolder = "abc";
        edit.folder = c.typed;
        EXPECT_EQ(CheckEditSensor(edit, Data(), inUse, AsciiUpper).message, c.edit) << "edit " << c.typed;
    }

    // The edited sensor is not another sensor: it keeps its folder, in any case.
    EditSensorInput own = GoodEdit();
    // Number 4 owns "Fridge", so its own folder is accepted in every letter case.
    own.number = 4;
    own.currentFolder = "Fridge";
    for (const char* typed : {"Fridge", "fridge", "FRIDGE"}) {
        own.folder = typed;
        EXPECT_EQ(CheckEditSensor(own, Data(), inUse, AsciiUpper).message, "") << typed;
    }

    // A long folder is kept cut to its first 99 bytes: compared as kept, too.
    inUse.push_back({"Long", std::string(99, 'L'), 8});
    AddSensorInput add = GoodAdd();
    add.newFolder = std::string(120, 'l');
    EXPECT_EQ(CheckAddSensor(add, Data(), inUse, AsciiUpper).message, "Can't use this folder!");

    // Folded as the dialog folds: by the given upper-casing, not by ASCII alone.
    const UpperCase unicode = [](const std::string& s) {
        std::string out = AsciiUpper(s);
        for (std::size_t at; (at = out.find("\xC3\xA4")) != std::string::npos;) // ä -> Ä
            out.replace(at, 2, "\xC3\x84");
        return out;
    };
    inUse.push_back({"K\xC3\xA4lte", "K\xC3\x84LTE", 9});
    add.newFolder = "k\xC3\xA4lte";
    EXPECT_EQ(CheckAddSensor(add, Data(), inUse, unicode).message, "Can't use this folder!");
}

TEST_F(SensorChecks, EditGivesTheLimits) {
    EditSensorInput in = GoodEdit();
    // A leading blank is read as a number, and 30.25 is kept unrounded, since Celsius input is not
    // converted.
    in.hMax = "85.5";
    in.hMin = " 20";
    in.tMax = "30.25";
    in.tMin = "-12";
    const EditSensorCheck r = CheckEditSensor(in, Data(), m_inUse, AsciiUpper);
    ASSERT_EQ(r.message, "");
    EXPECT_EQ(r.limits, (SensorLimits{85.5, 20, 30.25, -12}));
    EXPECT_EQ(r.folder, "cold");
}

// The counts are checked after every check there was, so each message of those still
// comes first; then "Alarm after", then "Silent after". Both dialogs alike.
TEST_F(SensorChecks, CountsAreCheckedLastAndGiven) {
    struct Case {
        const char* what;
        const char* alarmAfter;
        const char* silentAfter;
        bool limitsBroken; // humidity high typed out of range as well
        std::string message;
        int alarm = 0, silent = 0; // given when accepted
    };
    // Both dialogs give the same message for each count case. Blanks and tabs around a count are
    // allowed. A bad count still loses to broken humidity limits, which are checked earlier.
    const Case cases[] = {
        {"defaults", "1", "5", false, "", 1, 5},
        {"lowest", "1", "0", false, "", 1, 0},
        {"highest", "100", "100", false, "", 100, 100},
        {"blanks around", " 3 ", "\t7", false, "", 3, 7},
        {"alarm 0", "0", "5", false, "Alarm after must be 1 to 100!"},
        {"alarm 101", "101", "5", false, "Alarm after must be 1 to 100!"},
        {"alarm -1", "-1", "5", false, "Alarm after must be 1 to 100!"},
        {"alarm text", "two", "5", false, "Alarm after must be 1 to 100!"},
        {"alarm empty", "", "5", false, "Alarm after must be 1 to 100!"},
        {"silent 101", "1", "101", false, "Silent after must be 0 to 100!"},
        {"silent -1", "1", "-1", false, "Silent after must be 0 to 100!"},
        {"silent text", "1", "off", false, "Silent after must be 0 to 100!"},
        {"silent fraction", "1", "2.5", false, "Silent after must be 0 to 100!"},
        {"alarm before silent", "0", "101", false, "Alarm after must be 1 to 100!"},
        {"limits before counts", "0", "101", true, "Humidity's hight limit is error!"},
    };
    for (const Case& c : cases) {
        AddSensorInput add = GoodAdd();
        add.alarmAfter = c.alarmAfter;
        add.silentAfter = c.silentAfter;
        if (c.limitsBroken) add.hMax = "100.5";
        const AddSensorCheck a = CheckAddSensor(add, Data(), m_inUse, AsciiUpper);
        EXPECT_EQ(a.message, c.message) << "add " << c.what;

        EditSensorInput edit = GoodEdit();
        edit.alarmAfter = c.alarmAfter;
        edit.silentAfter = c.silentAfter;
        if (c.limitsBroken) edit.hMax = "100.5";
        const EditSensorCheck e = CheckEditSensor(edit, Data(), m_inUse, AsciiUpper);
        EXPECT_EQ(e.message, c.message) << "edit " << c.what;

        // The counts are compared only for accepted cases. A refused check does not promise any
        // values.
        if (c.message.empty()) {
            EXPECT_EQ(std::pair(a.alarmAfter, a.silentAfter), std::pair(c.alarm, c.silent)) << c.what;
            EXPECT_EQ(std::pair(e.alarmAfter, e.silentAfter), std::pair(c.alarm, c.silent)) << c.what;
        }
    }
    // An earlier check of each dialog still wins over a bad count.
    AddSensorInput add = GoodAdd();
    add.alarmAfter = "0";
    add.ipSelected = false;
    EXPECT_EQ(CheckAddSensor(add, Data(), m_inUse, AsciiUpper).message, "Please select IP!");
    EditSensorInput edit = GoodEdit();
    edit.silentAfter = "x";
    edit.folder = "";
    EXPECT_EQ(CheckEditSensor(edit, Data(), m_inUse, AsciiUpper).message, "Please set folder!");
}

TEST_F(SensorChecks, TemperatureLimitsTypedInFahrenheitAreStoredInCelsius) {
    AddSensorInput add = GoodAdd();
    add.unit = TemperatureUnit::Fahrenheit;
    // 77 °F gives 25 °C and 41 °F gives (41-32)*5/9 = 5 °C. Humidity is left at GoodAdd's 90 and
    // 30.
    add.tMax = "77.0";
    add.tMin = "41";
    const AddSensorCheck a = CheckAddSensor(add, Data(), m_inUse, AsciiUpper);
    ASSERT_EQ(a.message, "");
    EXPECT_EQ(a.limits, (SensorLimits{90, 30, 25, 5}));
    // 177 °F is about 80.6 °C, past the 80 °C high limit.
    add.tMax = "177"; // 80.6 °C
    EXPECT_EQ(CheckAddSensor(add, Data(), m_inUse, AsciiUpper).message,
              "Temperature's hight limit is error!");

    EditSensorInput edit = GoodEdit();
    edit.unit = TemperatureUnit::Fahrenheit;
    edit.tMax = "77.0";
    // -40 °F equals -40 °C, the lowest temperature accepted.
    edit.tMin = "-40";
    const EditSensorCheck e = CheckEditSensor(edit, Data(), m_inUse, AsciiUpper);
    ASSERT_EQ(e.message, "");
    EXPECT_DOUBLE_EQ(e.limits.tMax, 25.0);
    EXPECT_DOUBLE_EQ(e.limits.tMin, -40.0);
    edit.tMin = "80"; // 26.7 °C, above the high limit
    EXPECT_EQ(CheckEditSensor(edit, Data(), m_inUse, AsciiUpper).message,
              "Temperature's low limit is error!");
}
} // namespace
} // namespace hygro
