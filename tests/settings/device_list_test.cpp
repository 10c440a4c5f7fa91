/*
 * Tests CDeviceList as it loads the settings file's numbered sensor sections into the six tables
 * of CWiFiSensorDatabase, saves the tables back, and parses address entries. The fixture captures
 * every log line through g_Log's tap. Reload rebuilds store, database and list in dependency
 * order, as a station started again on the file would. Most tests write a sealed file, load it,
 * and read cells with Value and saved keys with Saved. They then save and reload to check the
 * round trip, that sections the list does not own are kept, and that rewritten sections keep their
 * key order and number formats.
 */
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "settings/device_list.h"
#include "settings_fixture.h"
#include "util/kx_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hygro {
namespace {

using test::ReadFile;
using ::testing::Contains;
using ::testing::ElementsAre;

class DeviceList : public test::SettingsFixture {
  protected:
    DeviceList() {
        // Every logged line lands in m_log; the destructor removes the tap because the lambda
        // captures this.
        g_Log.SetTap([this](const std::string& line) { m_log.push_back(line); });
    }
    ~DeviceList() override { g_Log.SetTap({}); }

    // Starts a store and database from doc (sealed), loads the list.
    void Load(const ProfileFile& doc) {
        // The file is written with its check so that Start accepts it; tests that reload later
        // also expect m_messages to stay empty.
        WriteSealed(doc);
        Reload();
    }
    // A station started again on the file as it is now.
    void Reload() {
        // The list goes first: it was built on the old store and database, which the next lines
        // replace.
        m_list.reset();
        m_store = Start();
        m_db = std::make_unique<CWiFiSensorDatabase>();
        m_db->InitAllDB();
        m_list = std::make_unique<CDeviceList>(*m_db, *m_store);
        // Clearing here leaves m_log with only the load's lines, which the line counts below
        // depend on.
        m_log.clear();
        m_list->AddValueToDB();
    }
    // GetValue returns 1 on success. A failed lookup fails the expectation and returns a
    // value-initialised T.
    template <typename T> T Value(CTable_WiFiSensorDB* table, int row, const char* column) {
        T v{};
        EXPECT_EQ(table->GetRow(row)->GetValue(column, v), 1) << column;
        return v;
    }
    std::u16string Saved(const char16_t* section, const char16_t* key) {
        // The file is parsed again from disk, so this shows what the last save wrote; "<missing>"
        // marks an absent key.
        return ProfileFile::Parse(ReadFile(SettingsPath()))->GetString(section, key, u"<missing>");
    }
    void AddFound(int serial) {
        // Adds a found sensor with the given serial; the index returned is unused. AddedDiscovered
        // then updates the database's counts, which AddDev leaves alone.
        const int n = m_list->AddDev(0x1400A8C0, serial);
        (void)n;
        m_db->AddedDiscovered();
    }

    std::vector<std::string> m_log;
    std::unique_ptr<CGlobalMember> m_store;
    std::unique_ptr<CWiFiSensorDatabase> m_db;
    std::unique_ptr<CDeviceList> m_list;
};

// Builds a document with only the counts. Rcount comes back as RealCount (sensors in use) and
// Tcount as TotalCount, as the tests read them.
ProfileFile Counts(int real, int total) {
    ProfileFile doc;
    doc.SetString(u"LSensor", u"Rcount", ToUtf16(std::to_string(real)));
    doc.SetString(u"LSensor", u"Tcount", ToUtf16(std::to_string(total)));
    return doc;
}

TEST_F(DeviceList, MissingSectionsGiveDefaults) {
    // Two sensors are counted, but no numbered section exists, so every row takes defaults and the
    // local port comes from DSNet.
    ProfileFile doc = Counts(0, 2);
    doc.SetString(u"DSNet", u"LocalPortForData", u"5000");
    Load(doc);
    ASSERT_EQ(m_db->TotalCount(), 2);
    EXPECT_EQ(m_db->RealCount(), 0);
    for (int i = 0; i < 2; ++i) {
        auto* dev = m_db->GetDevDB();
        EXPECT_EQ(Value<std::string>(dev, i, "Name"), "Sensor");
        EXPECT_EQ(Value<double>(dev, i, "HMax"), 100.0);
        EXPECT_EQ(Value<double>(dev, i, "HMin"), 0.0);
        EXPECT_EQ(Value<double>(dev, i, "TMax"), 80.0);
        EXPECT_EQ(Value<double>(dev, i, "TMin"), -40.0);
        // A row's ID is its index, as are the index lines logged for the other tables.
        EXPECT_EQ(Value<int>(dev, i, "ID"), i);
        EXPECT_EQ(Value<int>(m_db->GetLumoDB(), i, "ColorG"), 255);
        EXPECT_EQ(Value<int>(m_db->GetLumoDB(), i, "Show"), 0);
        EXPECT_EQ(Value<int>(m_db->GetTableDB(), i, "No."), -1);
        EXPECT_EQ(Value<double>(m_db->GetTableDB(), i, "Humidity"), 101.0);
        EXPECT_EQ(Value<std::string>(m_db->GetTableDB(), i, "Model"), "AM232");
        EXPECT_EQ(Value<int>(m_db->GetNetDB(), i, "RemoteIP"), 0);
        EXPECT_EQ(Value<int>(m_db->GetNetDB(), i, "Socket"), -1);
        EXPECT_EQ(Value<int>(m_db->GetNetDB(), i, "LocalPort"), 5000);
    }
    ASSERT_GE(m_log.size(), 2u);
    // The first lines follow table order, starting with the Dev table's ID and Name.
    EXPECT_EQ(m_log[0], "Dev0 Set ID:0 Success!");
    EXPECT_EQ(m_log[1], "Dev0 Set Name:Sensor Success!");
    EXPECT_THAT(m_log, Contains("Dev0 Set TMin:-40.00 Success!"));
    EXPECT_THAT(m_log, Contains("Dev1 Pic index:1!"));
    EXPECT_THAT(m_log, Contains("Dev1 Set colorG:255 Success!"));
    EXPECT_THAT(m_log, Contains("Dev0 Set RemoteIP:0.0.0.0 Success!"));
    EXPECT_THAT(m_log, Contains("Dev0 Set Socket:INVALID_SOCKET Success!"));
    EXPECT_THAT(m_log, Contains("Dev0 Set Time:NULL Success!"));
    EXPECT_THAT(m_log, Contains("Dev1 Set HTREEITEM:0 Success!"));
    // 27 Dev values + 5 tables' index lines + 3 + 5 + 8 + 7 + 2 values, per sensor.
    EXPECT_EQ(m_log.size(), 2u * (27 + 5 + 3 + 5 + 8 + 7 + 2));
}

// Every line a load writes, in order: operators read these logs to see what was loaded.
TEST_F(DeviceList, LoadLogsEveryCellInTableOrder) {
    // One sensor in use, with a few keys set. The expected log below differs from the defaults
    // only in those keys.
    ProfileFile doc = Counts(1, 1);
    doc.SetString(u"DSNet", u"LocalPortForData", u"5000");
    doc.SetString(u"1", u"name", u"Hall");
    doc.SetString(u"1", u"FolderName", u"hall");
    doc.SetString(u"1", u"LYear", u"2026");
    doc.SetString(u"1", u"HMax", u"75.5");
    doc.SetString(u"1", u"AlarmMinute2", u"7");
    doc.SetString(u"1", u"OnPic", u"1");
    doc.SetString(u"1", u"Serial", u"42");
    doc.SetString(u"1", u"posx", u"0.25");
    doc.SetString(u"1", u"colorG", u"12");
    doc.SetString(u"1", u"show", u"1");
    doc.SetString(u"1", u"DeviceIPandPort", u"192.168.1.20:5001");
    doc.SetString(u"1", u"No", u"3");
    doc.SetString(u"1", u"Alarm", u"2");
    Load(doc);
    const std::vector<std::string> expected{"Dev0 Set ID:0 Success!",
                                            "Dev0 Set Name:Hall Success!",
                                            "Dev0 Set FolderName:hall Success!",
                                            "Dev0 Set LYear:2026 Success!",
                                            "Dev0 Set LMonth:0 Success!",
                                            "Dev0 Set LDay:0 Success!",
                                            "Dev0 Set LHour:0 Success!",
                                            "Dev0 Set LMinute:0 Success!",
                                            "Dev0 Set LSecond:0 Success!",
                                            "Dev0 Set HMax:75.50 Success!",
                                            "Dev0 Set HMin:0.00 Success!",
                                            "Dev0 Set TMax:80.00 Success!",
                                            "Dev0 Set TMin:-40.00 Success!",
                                            "Dev0 Set AlarmYear:0 Success!",
                                            "Dev0 Set AlarmMonth:0 Success!",
                                            "Dev0 Set AlarmDay:0 Success!",
                                            "Dev0 Set AlarmHour:0 Success!",
                                            "Dev0 Set AlarmMinute:0 Success!",
                                            "Dev0 Set AlarmSecond:0 Success!",
                                            "Dev0 Set AlarmYear2:0 Success!",
                                            "Dev0 Set AlarmMonth2:0 Success!",
                                            "Dev0 Set AlarmDay2:0 Success!",
                                            "Dev0 Set AlarmHour2:0 Success!",
                                            "Dev0 Set AlarmMinute2:7 Success!",
                                            "Dev0 Set AlarmSecond2:0 Success!",
                                            "Dev0 Set OnPic:1 Success!",
                                            "Dev0 Set Serial:000042 Success!",
                                            "Dev0 Pic index:0!",
                                            "Dev0 Set PicID:0 Success!",
                                            "Dev0 Set PosX:0.25 Success!",
                                            "Dev0 Set PosY:0.00 Success!",
                                            "Dev0 Lumo Index:0!",
                                            "Dev0 Set LumoID:0 Success!",
                                            "Dev0 Set ColorR:255 Success!",
                                            "Dev0 Set colorG:12 Success!",
                                            "Dev0 Set colorB:255 Success!",
                                            "Dev0 Set Show:1 Success!",
                                            "Dev0 Net Index:0!",
                                            "Dev0 Set NetID:0 Success!",
                                            "Dev0 Set RemoteIP:192.168.1.20 Success!",
                                            "Dev0 Set RemotePort:5001 Success!",
                                            "Dev0 Set LocalPort:5000 Success!",
                                            "Dev0 Set On:0 Success!",
                                            "Dev0 Set Connect:0 Success!",
                                            "Dev0 Set Socket:INVALID_SOCKET Success!",
                                            "Dev0 Set SendRev:0 Success!",
                                            "Dev0 Table Index:0!",
                                            "Dev0 Set TableID:0 Success!",
                                            "Dev0 Set No.:3 Success!",
                                            "Dev0 Set Model:AM232 Success!",
                                            "Dev0 Set Time:NULL Success!",
                                            "Dev0 Set Humidity:101.0 Success!",
                                            "Dev0 Set Temperature:101.0 Success!",
                                            "Dev0 Set Alarm:2 Success!",
                                            "Dev0 Tree Index:0!",
                                            "Dev0 Set TreeID:0 Success!",
                                            "Dev0 Set HTREEITEM:0 Success!"};
    EXPECT_EQ(m_log, expected);
}

TEST_F(DeviceList, AddressEntries) {
    // Blanks around the whole entry are dropped and leading zeros read as decimal (010 gives 10).
    // A value past 255 or 65535 refuses the entry. So does a six-digit port even when its value is
    // 80, or any sign, inner blank or missing or extra part.
    struct Case {
        const char* text;
        bool ok;
        std::uint8_t octets[4];
        int port;
    } cases[] = {
        {"192.168.1.20:5000", true, {192, 168, 1, 20}, 5000},
        {"255.255.255.255:65535", true, {255, 255, 255, 255}, 65535},
        {"0.0.0.0:0", true, {0, 0, 0, 0}, 0}, // a found sensor not yet connected (TCP)
        {" \t10.0.0.1:80 ", true, {10, 0, 0, 1}, 80},
        {"010.000.0.1:00080", true, {10, 0, 0, 1}, 80},
        // Out of range: refused, never wrapped.
        {"300.1.1.1:70000", false, {}, 0},
        {"256.0.0.1:80", false, {}, 0},
        {"1.2.3.4:65536", false, {}, 0},
        {"1.2.3.4:99999", false, {}, 0},
        {"1000.1.1.1:80", false, {}, 0},
        {"1.2.3.4:000080", false, {}, 0},
        // Signs, blanks inside, other characters, missing or extra parts.
        {"-1.2.3.4:80", false, {}, 0},
        {"+1.2.3.4:80", false, {}, 0},
        {"1.2.3.4:-80", false, {}, 0},
        {"1. 2.3.4:80", false, {}, 0},
        {"1.2.3.4 :80", false, {}, 0},
        {"1.2.3.4:8o", false, {}, 0},
        {"a.b.c.d:80", false, {}, 0},
        {"abc", false, {}, 0},
        {"", false, {}, 0},
        {"1.2.3:80", false, {}, 0},
        {"1.2.3.4", false, {}, 0},
        {"1.2.3.4:", false, {}, 0},
        {"1..3.4:80", false, {}, 0},
        {".2.3.4:80", false, {}, 0},
        {"1.2.3.4.5:80", false, {}, 0},
        {"1:2.3.4.5", false, {}, 0},
        {"10.0.0.1:1:2", false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<RemoteAddress> a = ParseDeviceIPandPort(c.text);
        ASSERT_EQ(a.has_value(), c.ok);
        if (!a) continue;
        const auto ip = static_cast<std::uint32_t>(a->ip);
        EXPECT_EQ(ip & 0xFF, c.octets[0]);
        EXPECT_EQ((ip >> 8) & 0xFF, c.octets[1]);
        EXPECT_EQ((ip >> 16) & 0xFF, c.octets[2]);
        EXPECT_EQ(ip >> 24, c.octets[3]);
        EXPECT_EQ(a->port, c.port);
    }
}

TEST_F(DeviceList, AnEntryWithNoAddressIsLeftOutAndKeptAsItIs) {
    // Rcount 3 makes sections 1 to 3 in use and sections 4 and 5 found. Section 2's address is out
    // of range and section 4's has no port, so both are left out.
    ProfileFile doc = Counts(3, 5);
    const char16_t* names[] = {u"A", u"Typo", u"C", u"Blank", u"E"};
    const char16_t* addresses[] = {u"10.0.0.1:50200", u"300.1.1.1:70000", u"10.0.0.3:50200", u"10.0.0.4:",
                                   u"10.0.0.5:0"};
    for (int k = 0; k < 5; ++k) {
        const std::u16string section = ToUtf16(std::to_string(k + 1));
        doc.SetString(section, u"name", names[k]);
        doc.SetString(section, u"DeviceIPandPort", addresses[k]);
        doc.SetString(section, u"posx", u"0.25000000"); // a form the save would rewrite
    }
    Load(doc);
    const ProfileFile loaded = *ProfileFile::Parse(ReadFile(SettingsPath()));
    // That leaves A and C in use and E found: three rows, two of them in use.
    EXPECT_EQ(m_db->TotalCount(), 3);
    EXPECT_EQ(m_db->RealCount(), 2);
    EXPECT_EQ(m_list->LeftOutSections(), (std::vector<int>{2, 4}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), i, "Name"),
                  (std::vector<std::string>{"A", "C", "E"})[i]);
    EXPECT_EQ(Value<int>(m_db->GetNetDB(), 1, "RemoteIP"), 0x0300000A);
    EXPECT_THAT(m_log, Contains("Sensor [2] left out: DeviceIPandPort 300.1.1.1:70000 is no address:port!"));
    EXPECT_THAT(m_log, Contains("Sensor [4] left out: DeviceIPandPort 10.0.0.4: is no address:port!"));
    // Three loaded sensors at 57 lines each, plus one line for each entry left out.
    EXPECT_EQ(m_log.size(), 3u * (27 + 5 + 3 + 5 + 8 + 7 + 2) + 2) << "nothing else of them is loaded";

    // Saved as loaded: the two entries keep their text and their numbers, the counts
    // still cover them.
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    ProfileFile saved = *ProfileFile::Parse(ReadFile(SettingsPath()));
    // Left-out sections are written back with exactly the body they were loaded with, unlike
    // loaded rows.
    for (const char16_t* s : {u"2", u"4"})
        EXPECT_EQ(saved.SectionBody(s), loaded.SectionBody(s)) << ToUtf8(s);
    // Loaded rows write posx with five decimals, so 0.25000000 becomes 0.25000.
    EXPECT_EQ(Saved(u"1", u"posx"), u"0.25000") << "rows are written as always";
    EXPECT_EQ(Saved(u"3", u"name"), u"C");
    EXPECT_EQ(Saved(u"5", u"name"), u"E");
    // The counts still include the two left-out entries: 2 loaded plus 1 left out in use, and 3
    // loaded plus 2 left out in all.
    EXPECT_EQ(Saved(u"LSensor", u"Rcount"), u"3");
    EXPECT_EQ(Saved(u"LSensor", u"Tcount"), u"5");

    // The list changes around them: the first in-use sensor is deleted. The in-use entry
    // keeps its place among the in-use ones, the found one moves up with the found part,
    // each with its text intact.
    for (auto* t : {m_db->GetDevDB(), m_db->GetPicDB(), m_db->GetLumoDB(), m_db->GetNetDB(),
                    m_db->GetTableDB(), m_db->GetTreeDB()})
        ASSERT_EQ(t->DeleteRow(0), 1);
    m_db->SetCounts(m_db->TotalCount() - 1, m_db->RealCount() - 1);
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    saved = *ProfileFile::Parse(ReadFile(SettingsPath()));
    EXPECT_EQ(Saved(u"1", u"name"), u"C");
    EXPECT_EQ(saved.SectionBody(u"2"), loaded.SectionBody(u"2"));
    EXPECT_EQ(saved.SectionBody(u"3"), loaded.SectionBody(u"4"));
    EXPECT_EQ(Saved(u"4", u"name"), u"E");
    EXPECT_EQ(Saved(u"LSensor", u"Rcount"), u"2");
    EXPECT_EQ(Saved(u"LSensor", u"Tcount"), u"4");

    // A station started on it again leaves the same two out.
    Reload();
    // On the saved file the left-out entries are now sections 2 and 3, leaving C in use and E
    // found.
    EXPECT_EQ(m_list->LeftOutSections(), (std::vector<int>{2, 3}));
    EXPECT_EQ(m_db->TotalCount(), 2);
    EXPECT_EQ(m_db->RealCount(), 1);
}

TEST_F(DeviceList, SaveFormatsAndRoundTrip) {
    // Two sensors, one in use with a name outside Latin-1. Section 2 is absent, so the save writes
    // it from scratch.
    ProfileFile doc = Counts(1, 2);
    doc.SetString(u"1", u"name", u"Kühlraum ℃");
    doc.SetString(u"1", u"FolderName", u"cold");
    doc.SetString(u"1", u"DeviceIPandPort", u"192.168.1.20:5000");
    doc.SetString(u"1", u"LYear", u"2019");
    doc.SetString(u"1", u"AlarmSecond2", u"59");
    doc.SetString(u"1", u"Alarm", u"2");
    Load(doc);
    auto* dev = m_db->GetDevDB();
    // Cells changed after the load show the formats the save writes.
    dev->GetRow(0)->SetValue(dev, "Serial", 42);
    dev->GetRow(0)->SetValue(dev, "HMax", 75.26);
    m_db->GetPicDB()->GetRow(0)->SetValue(m_db->GetPicDB(), "PosX", 0.123456);
    m_db->GetLumoDB()->GetRow(1)->SetValue(m_db->GetLumoDB(), "ColorB", 17);
    ASSERT_EQ(m_list->SaveAllDev(), 1);

    EXPECT_EQ(Saved(u"1", u"Serial"), u"000042");
    EXPECT_EQ(Saved(u"1", u"HMax"), u"75.3");
    EXPECT_EQ(Saved(u"1", u"TMin"), u"-40.0");
    EXPECT_EQ(Saved(u"1", u"posx"), u"0.12346");
    EXPECT_EQ(Saved(u"1", u"name"), u"Kühlraum ℃");
    EXPECT_EQ(Saved(u"1", u"DeviceIPandPort"), u"192.168.1.20:5000");
    EXPECT_EQ(Saved(u"2", u"DeviceIPandPort"), u"0.0.0.0:0");
    EXPECT_EQ(Saved(u"2", u"No"), u"-1");
    EXPECT_EQ(Saved(u"LSensor", u"Rcount"), u"1");
    EXPECT_EQ(Saved(u"LSensor", u"Tcount"), u"2");

    // A section written afresh lists its keys in a fixed order.
    std::vector<std::string> keys;
    {
        std::u16string text;
        const std::string bytes = ReadFile(SettingsPath());
        // The bytes after the two-byte mark are read as little-endian UTF-16 units.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
        const std::string utf8 = ToUtf8(text);
        // Takes the body of section [2], from after its header to the next header. The key is the
        // text before '=' on each line.
        const std::size_t from = utf8.find("[2]\r\n"), to = utf8.find("\r\n[", from + 1);
        std::size_t pos = from + 5;
        while (pos < to) {
            const std::size_t eq = utf8.find('=', pos), end = utf8.find("\r\n", pos);
            keys.push_back(utf8.substr(pos, eq - pos));
            pos = end + 2;
        }
    }
    EXPECT_THAT(keys, ElementsAre("name", "FolderName", "LYear", "LMonth", "LDay", "LHour", "LMinute",
                                  "LSecond", "HMax", "HMin", "TMax", "TMin", "Alarm", "AlarmYear",
                                  "AlarmMonth", "AlarmDay", "AlarmHour", "AlarmMinute", "AlarmSecond",
                                  "AlarmYear2", "AlarmMonth2", "AlarmDay2", "AlarmHour2", "AlarmMinute2",
                                  "AlarmSecond2", "OnPic", "Serial", "posx", "posy", "colorR", "colorG",
                                  "colorB", "show", "DeviceIPandPort", "No", "AlarmAfter", "SilentAfter"));
    const std::string utf8 =
        ToUtf8(ProfileFile::Parse(ReadFile(SettingsPath()))->GetString(u"1", u"name", u""));
    EXPECT_EQ(utf8, "Kühlraum ℃");

    // Loading what was saved gives the same tables.
    Start(); // file must still pass the check
    EXPECT_TRUE(m_messages.empty());
    CWiFiSensorDatabase again;
    again.InitAllDB();
    CGlobalMember store2;
    store2.InitSettingsFile(m_dir.path());
    store2.ReadSettingsFile();
    CDeviceList list2(again, store2);
    list2.AddValueToDB();
    ASSERT_EQ(again.TotalCount(), 2);
    EXPECT_EQ(Value<int>(again.GetDevDB(), 0, "Serial"), 42);
    // The load gives back the rounded 75.3, not the 75.26 that was set.
    EXPECT_DOUBLE_EQ(Value<double>(again.GetDevDB(), 0, "HMax"), 75.3);
    EXPECT_EQ(Value<int>(again.GetDevDB(), 0, "LYear"), 2019);
    EXPECT_EQ(Value<int>(again.GetDevDB(), 0, "AlarmSecond2"), 59);
    EXPECT_EQ(Value<int>(again.GetTableDB(), 0, "Alarm"), 2);
    // The FolderName key loads into the Dev table's "Folder" column.
    EXPECT_EQ(Value<std::string>(again.GetDevDB(), 0, "Folder"), "cold");
    EXPECT_EQ(Value<int>(again.GetLumoDB(), 1, "ColorB"), 17);
    EXPECT_EQ(Value<int>(again.GetNetDB(), 0, "RemotePort"), 5000);
    EXPECT_EQ(static_cast<std::uint32_t>(Value<int>(again.GetNetDB(), 0, "RemoteIP")) & 0xFF, 192u);
}

TEST_F(DeviceList, LongNamesAreCutAtACharacterBoundary) {
    ProfileFile doc = Counts(0, 2);
    // A row's Name holds at most 99 bytes. 150 x's are cut to 99. The 60 two-byte ü's are cut to
    // 98, since 99 bytes would split a character.
    doc.SetString(u"1", u"name", std::u16string(150, u'x'));
    doc.SetString(u"2", u"name", std::u16string(60, u'ü')); // 2 bytes each
    Load(doc);
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 0, "Name").size(), 99u);
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 1, "Name").size(), 98u);
}

// What is loaded is what a save writes and the next load reads again, so a save never
// changes the file on its own. The first row was found by fuzzing.
TEST_F(DeviceList, TextsLoadAsTheirSaveReadsBack) {
    using namespace std::string_literals;
    struct Case {
        std::u16string stored;
        std::string loaded;
    };
    // The cases show how names are cleaned. A stored NUL ends the text, and blanks around it are
    // dropped. Surrounding quotes, repeated or mixed, come off with the blanks inside them. A lone
    // quote is kept. A long text is cut at 99 bytes, and the blank it ends on is dropped.
    const std::vector<Case> cases{
        {u"Cold \t\0room"s, "Cold"},
        {u"\"  kept  \"", "kept"},
        {u"\"\"twice\"\"", "twice"},
        {u"'\" mixed \"'", "mixed"},
        {u"\"half", "\"half"},
        {std::u16string(98, u'x') + u" tail", std::string(98, 'x')}, // cut at 99 bytes, on the blank
    };
    ProfileFile doc = Counts(0, static_cast<int>(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i)
        doc.SetString(ToUtf16(std::to_string(i + 1)), u"name", cases[i].stored);
    Load(doc);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), static_cast<int>(i), "Name"), cases[i].loaded) << i;
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    // The bytes of the first save, built from the cleaned names.
    const std::string once = ReadFile(SettingsPath());

    // A second start on the saved file loads and saves again. The file must come out byte for byte
    // the same, so a save on cleaned names changes nothing.
    m_store = Start();
    m_db = std::make_unique<CWiFiSensorDatabase>();
    m_db->InitAllDB();
    m_list = std::make_unique<CDeviceList>(*m_db, *m_store);
    m_list->AddValueToDB();
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    EXPECT_EQ(ReadFile(SettingsPath()), once);
}

TEST_F(DeviceList, HandEditedCountsAreClamped) {
    // Rcount above Tcount is lowered to Tcount and logged.
    Load(Counts(5, 2));
    EXPECT_EQ(m_db->TotalCount(), 2);
    EXPECT_EQ(m_db->RealCount(), 2);
    EXPECT_THAT(m_log, Contains("Rcount 5 is above Tcount 2, set to 2!"));

    // Negative counts load as zero.
    Load(Counts(-3, -1));
    EXPECT_EQ(m_db->TotalCount(), 0);
    EXPECT_EQ(m_db->RealCount(), 0);

    // A total past the limit loads as kMaxDevices.
    Load(Counts(0, 2000000000));
    EXPECT_EQ(m_db->TotalCount(), CDeviceList::kMaxDevices);

    // More in-use sensors than readings can number: the rest stay as found sensors.
    Load(Counts(150, 150));
    EXPECT_EQ(m_db->TotalCount(), 150);
    EXPECT_EQ(m_db->RealCount(), 99);
    EXPECT_THAT(m_log, Contains("Rcount 150 is above 99, set to 99!"));
}

// The longest list a file may hold is saved and read back whole; saving used to look each
// key up from the top of the file, so a list this long never finished saving.
TEST_F(DeviceList, LongestListSavesAndLoadsBack) {
    // The largest list allowed, all found sensors with default sections.
    Load(Counts(0, CDeviceList::kMaxDevices));
    ASSERT_EQ(m_db->TotalCount(), CDeviceList::kMaxDevices);
    auto* dev = m_db->GetDevDB();
    // A distinct serial in each row, 100000 + i, lets the reload show that every row kept its own
    // section.
    for (int i = 0; i < m_db->TotalCount(); ++i)
        dev->GetRow(i)->SetValue(dev, "Serial", 100000 + i);
    ASSERT_EQ(m_list->SaveAllDev(), 1);

    m_store = Start();
    EXPECT_TRUE(m_messages.empty());
    m_db = std::make_unique<CWiFiSensorDatabase>();
    m_db->InitAllDB();
    m_list = std::make_unique<CDeviceList>(*m_db, *m_store);
    m_list->AddValueToDB();
    ASSERT_EQ(m_db->TotalCount(), CDeviceList::kMaxDevices);
    for (const int i : {0, 1, 4999, CDeviceList::kMaxDevices - 1})
        EXPECT_EQ(Value<int>(m_db->GetDevDB(), i, "Serial"), 100000 + i) << i;
    // Section numbers are row + 1, so section 10000 holds row 9999, the last one, with serial
    // 109999.
    EXPECT_EQ(Saved(u"10000", u"Serial"), u"109999");
}

// A file with a bit of everything a station meets: sections complete, sections written
// by an older station (keys missing), blank and comment lines inside sections, a key in
// other spelling, texts with quotes, blanks, '=' and non-Latin letters, empty values, a
// section twice, an entry left out, foreign sections before and after, and no line end
// after the last line. The save must write exactly what it always wrote, with only
// "AlarmAfter" and "SilentAfter" added at the end of each sensor section it writes.
std::u16string MixedListText() {
    return u"[DSNet]\r\nLocalPortForData=5000\r\n"
           u"[LSensor]\r\nRcount=2\r\nTcount=4\r\n"
           u"[1]\r\nname=\"  Kühl = raum ℃ \"\r\nFolderName=\r\nDeviceIPandPort=192.168.1.20:5000\r\n"
           u"; kept\r\nHMAX=75.25\r\n\r\nposx=0.125\r\nextra=keep me\r\n"
           u"[2]\r\nDeviceIPandPort=10.0.0.2:5001\r\nname=Лаборатория\r\n\r\n; end of 2\r\n"
           u"[3]\r\nname=broken\r\nDeviceIPandPort=nowhere\r\n"
           u"[4]\r\nname='quoted'\r\nDeviceIPandPort= 10.0.0.4:5003 \r\nSerial=000042\r\n"
           u"[2]\r\nname=second copy\r\n"
           u"[Other]\r\nx=1";
}

TEST_F(DeviceList, SaveWritesTheSameBytesAsAlways) {
    // The mixed text is parsed with a little-endian mark in front and sealed before it is written.
    WriteRaw(
        test::SealedSettingsBytes(*ProfileFile::Parse("\xFF\xFE" + test::Utf16LeBytes(MixedListText()))));
    Reload();
    // Tcount 4 with section 3's address "nowhere" left out gives three rows: sections 1 and 2 in
    // use, and section 4 found.
    ASSERT_EQ(m_db->TotalCount(), 3);
    // Row 2 is section 4. Its name is cleared so that the save has to replace 'quoted' with an
    // empty value.
    SetSensorName(*m_db, 2, "");
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    // As the station has always written it (section by section, key by key).
    const std::string saved =
        "[DSNet]\r\nLocalPortForData=5000\r\n"
        "[LSensor]\r\nRcount=2\r\nTcount=4\r\n"
        "[1]\r\nname=K\xC3\xBChl = raum \xE2\x84\x83\r\nFolderName=\r\n"
        "DeviceIPandPort=192.168.1.20:5000\r\n; kept\r\nHMAX=75.2\r\n\r\nposx=0.12500\r\n"
        "extra=keep me\r\nLYear=0\r\nLMonth=0\r\nLDay=0\r\nLHour=0\r\nLMinute=0\r\nLSecond=0\r\n"
        "HMin=0.0\r\nTMax=80.0\r\nTMin=-40.0\r\nAlarm=0\r\nAlarmYear=0\r\nAlarmMonth=0\r\n"
        "AlarmDay=0\r\nAlarmHour=0\r\nAlarmMinute=0\r\nAlarmSecond=0\r\nAlarmYear2=0\r\n"
        "AlarmMonth2=0\r\nAlarmDay2=0\r\nAlarmHour2=0\r\nAlarmMinute2=0\r\nAlarmSecond2=0\r\n"
        "OnPic=0\r\nSerial=000000\r\nposy=0.00000\r\ncolorR=255\r\ncolorG=255\r\ncolorB=255\r\n"
        "show=0\r\nNo=-1\r\nAlarmAfter=1\r\nSilentAfter=5\r\n"
        "[2]\r\nDeviceIPandPort=10.0.0.2:5001\r\n"
        "name=\xD0\x9B\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x80\xD0\xB0\xD1\x82\xD0\xBE\xD1\x80\xD0\xB8\xD1\x8F\r\n"
        "FolderName=\r\nLYear=0\r\nLMonth=0\r\nLDay=0\r\nLHour=0\r\nLMinute=0\r\nLSecond=0\r\n"
        "HMax=100.0\r\nHMin=0.0\r\nTMax=80.0\r\nTMin=-40.0\r\nAlarm=0\r\nAlarmYear=0\r\n"
        "AlarmMonth=0\r\nAlarmDay=0\r\nAlarmHour=0\r\nAlarmMinute=0\r\nAlarmSecond=0\r\n"
        "AlarmYear2=0\r\nAlarmMonth2=0\r\nAlarmDay2=0\r\nAlarmHour2=0\r\nAlarmMinute2=0\r\n"
        "AlarmSecond2=0\r\nOnPic=0\r\nSerial=000000\r\nposx=0.00000\r\nposy=0.00000\r\ncolorR=255\r\n"
        "colorG=255\r\ncolorB=255\r\nshow=0\r\nNo=-1\r\nAlarmAfter=1\r\nSilentAfter=5\r\n"
        "\r\n; end of 2\r\n"
        "[3]\r\nname=broken\r\nDeviceIPandPort=nowhere\r\n"
        "[4]\r\nname=\r\nDeviceIPandPort=10.0.0.4:5003\r\nSerial=000042\r\nFolderName=\r\nLYear=0\r\n"
        "LMonth=0\r\nLDay=0\r\nLHour=0\r\nLMinute=0\r\nLSecond=0\r\nHMax=100.0\r\nHMin=0.0\r\n"
        "TMax=80.0\r\nTMin=-40.0\r\nAlarm=0\r\nAlarmYear=0\r\nAlarmMonth=0\r\nAlarmDay=0\r\n"
        "AlarmHour=0\r\nAlarmMinute=0\r\nAlarmSecond=0\r\nAlarmYear2=0\r\nAlarmMonth2=0\r\n"
        "AlarmDay2=0\r\nAlarmHour2=0\r\nAlarmMinute2=0\r\nAlarmSecond2=0\r\nOnPic=0\r\n"
        "posx=0.00000\r\nposy=0.00000\r\ncolorR=255\r\ncolorG=255\r\ncolorB=255\r\nshow=0\r\n"
        "No=-1\r\nAlarmAfter=1\r\nSilentAfter=5\r\n"
        "[2]\r\nname=second copy\r\n"
        "[Other]\r\nx=1\r\n"
        "[md5]\r\nv=f3883792904f8d9aa7aa968f7332a9e6\r\n";
    // The file is UTF-16LE with its mark. The expected text is written in UTF-8 above and
    // converted for the comparison.
    EXPECT_EQ(ReadFile(SettingsPath()), "\xFF\xFE" + test::Utf16LeBytes(ToUtf16(saved)));

    // What was saved loads back into the same rows.
    std::vector<std::vector<std::string>> before;
    // Names and folders before the reload, to compare row by row.
    for (int i = 0; i < m_db->TotalCount(); ++i)
        before.push_back({GetSensorName(*m_db, i), GetSensorFolder(*m_db, i)});
    Reload();
    ASSERT_EQ(m_db->TotalCount(), 3);
    for (int i = 0; i < m_db->TotalCount(); ++i)
        EXPECT_EQ((std::vector<std::string>{GetSensorName(*m_db, i), GetSensorFolder(*m_db, i)}), before[i]);
}

// "AlarmAfter" and "SilentAfter": a list from before them (no keys) loads the defaults, and
// so does any value the dialogs would refuse, never a clamped one and never 0 for text
// (which would switch the silence check off). A save writes them into every section and
// the next load reads the same.
TEST_F(DeviceList, AlarmAndSilentCountsLoadSaveAndLoadBack) {
    struct Case {
        const char16_t* alarmAfter; // null: no key
        const char16_t* silentAfter;
        int alarm, silent;
    };
    // The cases show the accepted ranges: AlarmAfter 1 to 100, SilentAfter 0 to 100, and blanks or
    // quotes around the digits allowed. Anything else falls back to 1 and 5. So does a missing
    // key, an empty value, partly numeric text, or a number too large for an int.
    const Case cases[] = {
        {nullptr, nullptr, 1, 5},
        {u"1", u"0", 1, 0},
        {u"100", u"100", 100, 100},
        {u"37", nullptr, 37, 5},
        {u" 7 ", u"\"9\"", 7, 9}, // the profile reading takes the quotes off
        {u"0", u"101", 1, 5},
        {u"101", u"-1", 1, 5},
        {u"-1", u"2.5", 1, 5},
        {u"abc", u"abc", 1, 5},
        {u"", u"", 1, 5},
        {u"3x", u"0x10", 1, 5},
        {u"99999999999", u"99999999999", 1, 5},
    };
    // Every case is an in-use sensor with a valid address, so each gets a loaded row.
    ProfileFile doc = Counts(static_cast<int>(std::size(cases)), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::u16string section = ToUtf16(std::to_string(i + 1));
        doc.SetString(section, u"name", ToUtf16("s" + std::to_string(i)));
        doc.SetString(section, u"DeviceIPandPort", u"10.0.0.1:5000");
        if (cases[i].alarmAfter != nullptr) doc.SetString(section, u"AlarmAfter", cases[i].alarmAfter);
        if (cases[i].silentAfter != nullptr) doc.SetString(section, u"SilentAfter", cases[i].silentAfter);
    }
    Load(doc);
    ASSERT_EQ(m_db->TotalCount(), static_cast<int>(std::size(cases)));
    // The load logs what it always did: the counts add no line.
    EXPECT_EQ(m_log.size(), std::size(cases) * (27 + 5 + 3 + 5 + 8 + 7 + 2));
    const auto expectLoaded = [&](const char* when) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const int at = static_cast<int>(i);
            EXPECT_EQ(GetAlarmAfter(*m_db, at), cases[i].alarm) << when << " case " << i;
            EXPECT_EQ(GetSilentAfter(*m_db, at), cases[i].silent) << when << " case " << i;
            // The cells themselves, not only what the getters make of them.
            EXPECT_EQ(Value<int>(m_db->GetDevDB(), at, "AlarmAfter"), cases[i].alarm)
                << when << " case " << i;
            EXPECT_EQ(Value<int>(m_db->GetDevDB(), at, "SilentAfter"), cases[i].silent)
                << when << " case " << i;
        }
    };
    expectLoaded("loaded");
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::u16string section = ToUtf16(std::to_string(i + 1));
        // The save writes the loaded value as a plain decimal, so a refused entry is replaced by
        // its default.
        EXPECT_EQ(Saved(section.c_str(), u"AlarmAfter"), ToUtf16(std::to_string(cases[i].alarm))) << i;
        EXPECT_EQ(Saved(section.c_str(), u"SilentAfter"), ToUtf16(std::to_string(cases[i].silent))) << i;
    }
    Reload();
    EXPECT_TRUE(m_messages.empty()); // the file still passes the check
    expectLoaded("reloaded");
}

// A sensor found while the station runs starts with the defaults and is saved with them.
TEST_F(DeviceList, FoundSensorsSaveTheDefaultCounts) {
    // No sensors at all, so the found one becomes row 0 and is saved as section 1.
    Load(Counts(0, 0));
    AddFound(7);
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    EXPECT_EQ(Saved(u"1", u"AlarmAfter"), u"1");
    EXPECT_EQ(Saved(u"1", u"SilentAfter"), u"5");
}

// Hand-edited or damaged lists load with the defaults they always had: the first of a
// section named twice counts, a line far longer than any value is cut where a value is,
// a line without '=' is no key, and the last line needs no line end.
TEST_F(DeviceList, MalformedListsLoadWithDefaults) {
    // Longer than any value buffer, used both as a line with no '=' and as a name.
    const std::u16string longName(100000, u'n');
    // Section 1 appears twice: the first copy's name and its default HMax win over the second.
    // Section 2's empty HMax loads as 0.0. Section 3 has no name and ends the text without a line
    // end.
    const std::u16string text = u"[LSensor]\r\nRcount=1\r\nTcount=3\r\n"
                                u"[1]\r\nname=first\r\nDeviceIPandPort=10.0.0.1:5000\r\n" +
                                longName +
                                u"\r\n"
                                u"[2]\r\nname=" +
                                longName +
                                u"\r\nHMax=\r\nDeviceIPandPort=10.0.0.2:5000\r\n"
                                u"[1]\r\nname=second copy\r\nHMax=1\r\n"
                                u"[3]\r\nDeviceIPandPort=10.0.0.3:5000";
    std::string bytes = test::SealedSettingsBytes(*ProfileFile::Parse("\xFF\xFE" + test::Utf16LeBytes(text)));
    // In UTF-16LE the final CR LF takes four bytes; removing them leaves the checksum line
    // unterminated.
    bytes.resize(bytes.size() - 4); // no line end after the checksum
    WriteRaw(bytes);
    Reload();
    EXPECT_TRUE(m_messages.empty());
    ASSERT_EQ(m_db->TotalCount(), 3);
    EXPECT_EQ(m_db->RealCount(), 1);
    auto* dev = m_db->GetDevDB();
    EXPECT_EQ(Value<std::string>(dev, 0, "Name"), "first");
    EXPECT_EQ(Value<double>(dev, 0, "HMax"), 100.0);
    // The name is cut to the 99 bytes the buffer holds, and the line with no '=' before section 2
    // is not a key.
    EXPECT_EQ(Value<std::string>(dev, 1, "Name"), std::string(99, 'n')); // a 100-byte buffer
    EXPECT_EQ(Value<double>(dev, 1, "HMax"), 0.0);                       // empty: no number
    EXPECT_EQ(Value<std::string>(dev, 2, "Name"), "Sensor");
    EXPECT_EQ(Value<double>(dev, 2, "TMin"), -40.0);
    // And it saves and loads back the same rows.
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    Reload();
    ASSERT_EQ(m_db->TotalCount(), 3);
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 1, "Name"), std::string(99, 'n'));
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 2, "Name"), "Sensor");
}

// Snapshots are taken under the database lock and written after it, so two saves may
// reach the file in either order: the file always ends with the later state.
TEST_F(DeviceList, SnapshotsWrittenOutOfOrderLeaveTheLaterState) {
    ProfileFile doc = Counts(1, 1);
    doc.SetString(u"1", u"name", u"first");
    doc.SetString(u"1", u"DeviceIPandPort", u"10.0.0.1:5000");
    Load(doc);
    struct Case {
        const char* name;
        bool olderFirst;
    } cases[] = {{"in order", true}, {"the later one first", false}};
    for (const Case& c : cases) {
        // Each pass takes an older and a later snapshot of the same row. The second pass's
        // snapshots are newer than anything the first pass wrote.
        SetSensorName(*m_db, 0, "older");
        const CDeviceList::Snapshot older = m_list->TakeSnapshot();
        SetSensorName(*m_db, 0, "later");
        const CDeviceList::Snapshot later = m_list->TakeSnapshot();
        // Whichever snapshot reaches WriteSnapshot last, the file ends with the later name.
        if (c.olderFirst) EXPECT_EQ(m_list->WriteSnapshot(older), 1) << c.name;
        EXPECT_EQ(m_list->WriteSnapshot(later), 1) << c.name;
        if (!c.olderFirst) EXPECT_EQ(m_list->WriteSnapshot(older), 1) << c.name;
        EXPECT_EQ(Saved(u"1", u"name"), u"later") << c.name;
    }
}

TEST_F(DeviceList, FoundSensorsInsertInSerialOrderWithFreeTemporaryNames) {
    // One in-use row first, then found sensors with serials 9, 3 and 5. They land sorted among the
    // found rows, at rows 1 to 3.
    Load(Counts(1, 1));
    for (int serial : {9, 3, 5})
        AddFound(serial);
    // Rows 1 to 3 hold serials 3, 5 and 9. A new 5 goes to row 3, after the existing 5. A new 1
    // goes before 3, and a new 10 after 9.
    EXPECT_EQ(m_list->GetNewDevIndex(5), 3); // behind the equal serial, before 9
    EXPECT_EQ(m_list->GetNewDevIndex(1), 1);
    EXPECT_EQ(m_list->GetNewDevIndex(10), 4);

    std::vector<std::string> taken{"!XXX4", "!XXX5"};
    // The predicate reports !XXX4 and !XXX5 as taken, so AddDev passes them over for the next free
    // number.
    const int n = m_list->AddDev(0x0100007F, 5, [&](const std::string& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end();
    });
    EXPECT_EQ(n, 3);
    // AddDev grows every table by one row but leaves the counts, which AddFound updates only
    // through AddedDiscovered.
    EXPECT_EQ(m_db->TotalCount(), 4); // counts are the caller's business
    for (auto* t : {m_db->GetDevDB(), m_db->GetPicDB(), m_db->GetLumoDB(), m_db->GetNetDB(),
                    m_db->GetTableDB(), m_db->GetTreeDB()})
        EXPECT_EQ(t->GetRowCount(), 5);
    std::vector<int> serials;
    for (int i = 1; i < 5; ++i)
        serials.push_back(Value<int>(m_db->GetDevDB(), i, "Serial"));
    EXPECT_THAT(serials, ElementsAre(3, 5, 5, 9));
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 3, "Name"), "!XXX6");
    EXPECT_EQ(Value<int>(m_db->GetNetDB(), 3, "RemoteIP"), 0x0100007F);
    // Serial 3, the second sensor found, got number 2; temporary names follow the order of
    // finding, not the row.
    EXPECT_EQ(Value<std::string>(m_db->GetDevDB(), 1, "Name"), "!XXX2"); // serial 3 was the second found
}

TEST_F(DeviceList, SectionsBeyondTheCountAreKeptButIgnored) {
    ProfileFile doc = Counts(0, 3);
    doc.SetString(u"3", u"name", u"Old last");
    Load(doc);
    // The last row goes from every table and the total drops to 2, so section 3 falls outside the
    // count.
    for (auto* t : {m_db->GetDevDB(), m_db->GetPicDB(), m_db->GetLumoDB(), m_db->GetNetDB(),
                    m_db->GetTableDB(), m_db->GetTreeDB()})
        t->DeleteRow(2);
    m_db->SetCounts(2, m_db->RealCount());
    ASSERT_EQ(m_list->SaveAllDev(), 1);
    // The save does not remove section 3; only Tcount shows that it is no longer counted.
    EXPECT_EQ(Saved(u"3", u"name"), u"Old last");
    EXPECT_EQ(Saved(u"LSensor", u"Tcount"), u"2");
    m_store = Start();
    EXPECT_TRUE(m_messages.empty());
    CWiFiSensorDatabase again;
    again.InitAllDB();
    // A fresh load reads only as many sections as Tcount, so section 3 gives no row.
    CDeviceList(again, *m_store).AddValueToDB();
    EXPECT_EQ(again.GetDevDB()->GetRowCount(), 2);
}

TEST_F(DeviceList, InUseSensorsWithoutFolderAreAskedForOneBeforeSaving) {
    // Rows 0 and 1 are in use and row 2 is found. Only row 0 has a folder.
    ProfileFile doc = Counts(2, 3);
    doc.SetString(u"1", u"FolderName", u"has");
    Load(doc);
    std::vector<int> asked;
    // SaveAllDev calls the callback for each in-use row without a folder before writing. Here the
    // callback fills in a folder, which the save then writes.
    ASSERT_EQ(m_list->SaveAllDev([&](int i) {
        asked.push_back(i);
        m_db->GetDevDB()->GetRow(i)->SetValue(m_db->GetDevDB(), "Folder", std::string("named"));
    }),
              1);
    EXPECT_THAT(asked, ElementsAre(1)); // not the named one, not the found one
    EXPECT_EQ(Saved(u"2", u"FolderName"), u"named");
    // The found row is saved with its empty folder, without being asked.
    EXPECT_EQ(Saved(u"3", u"FolderName"), u"");
}

} // namespace
} // namespace hygro
