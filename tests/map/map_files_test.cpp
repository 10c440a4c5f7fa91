/*
 * Tests the packed picture file, the map file and the settings-text reader behind the map's sensor
 * list. Files are checked through the program's own readers and through plain zlib, so the layout
 * stays readable from outside. A packed file is a 32-bit little-endian unpacked size S, a stream
 * length C, a zlib stream and zero padding to a multiple of four. A map file is two such blocks,
 * the settings file first and the picture second. The damage tests patch or cut a known good file
 * and expect the message of the step that notices, so each step's message must stay distinct.
 */
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "map/map_files.h"
#include "settings/device_list.h"
#include "settings/global_member.h"
#include "settings/profile_file.h"
#include "settings/settings_fixture.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/message_box.h"
#include "util/text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace hygro {
namespace {

using test::ReadFile;
using test::TempDir;
using test::Utf16LeBytes;
using test::WriteFile;

// Reads a 32-bit little-endian value highest byte first, so the result does not depend on the
// host's byte order. at() throws if the bytes end before at + 4.
std::uint32_t U32At(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// Writes v little-endian at an offset, the counterpart of U32At, and is used to forge header
// fields.
void SetU32At(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(v >> (8 * i) & 0xFF);
}

// An outside reader: plain zlib, no code of ours.
std::string Inflate(const std::string& stream, std::uint32_t size) {
    std::string out(size, '\0');
    uLongf len = size;
    const int rc =
        uncompress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size()));
    EXPECT_EQ(rc, Z_OK);
    out.resize(len);
    return out;
}

// Deterministic bytes built from i * 7 and i / 13, so the same content can be rebuilt for
// comparison after a round trip.
std::string PatternBytes(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + i / 13) & 0xFF));
    return s;
}

std::vector<unsigned char> AsVector(const std::string& s) {
    return {s.begin(), s.end()};
}

// Settings text as the station writes it: UTF-16LE with a byte-order mark.
std::u16string SettingsText(std::u16string_view body) {
    return u"\uFEFF" + std::u16string(body);
}

// Rounds up to the next multiple of 4, the padding rule of every block: 1001 becomes 1004 and 0
// stays 0.
TEST(Mem4Align, RoundsUpToMultipleOfFour) {
    for (auto [in, out] : {std::pair{0u, 0u}, {1u, 4u}, {3u, 4u}, {4u, 4u}, {5u, 8u}, {1001u, 1004u}})
        EXPECT_EQ(Mem4Align(in), out) << in;
}

// ---- packed picture file -------------------------------------------------------------

TEST(PackedFile, ThousandBytesPackToHeaderStreamAndPadding) {
    // Checks the layout by hand. The first four bytes hold the unpacked size of the 1000-byte
    // content and the next four the stream length C. C bytes of zlib stream follow, then zero
    // bytes up to the next multiple of 4.
    TempDir dir;
    const std::string content = PatternBytes(1000);
    WriteFile(dir / "plan.bmp", content);
    ASSERT_EQ(PmqFile(dir / "plan.bmp", dir / "demoFile.kvp").message, "");

    const std::string packed = ReadFile(dir / "demoFile.kvp");
    ASSERT_GE(packed.size(), 8u);
    EXPECT_EQ(packed.substr(0, 4), std::string("\xE8\x03\x00\x00", 4));
    const std::uint32_t c = U32At(packed, 4);
    EXPECT_EQ(packed.size(), 8 + Mem4Align(c));
    EXPECT_EQ(packed.substr(8 + c), std::string(Mem4Align(c) - c, '\0'));
    EXPECT_EQ(Inflate(packed.substr(8, c), 1000), content);

    // The same file must also come back through UnpackFile, where an empty message means success.
    const UnpackResult back = UnpackFile(dir / "demoFile.kvp");
    EXPECT_EQ(back.message, "");
    EXPECT_EQ(back.bytes, AsVector(content));
}

// A missing source or a directory given as source fails with read2 and leaves the old target's
// bytes untouched. A target in a missing folder fails with the write message, and a successful
// pack replaces the old content entirely.
TEST(PackedFile, PackingReplacesTargetAndFailuresLeaveItAlone) {
    TempDir dir;
    WriteFile(dir / "old.kvp", "previous");
    EXPECT_EQ(PmqFile(dir / "missing.bmp", dir / "old.kvp").message, "Could not open file to read2");
    EXPECT_EQ(PmqFile(dir.path(), dir / "old.kvp").message, "Could not open file to read2");
    EXPECT_EQ(ReadFile(dir / "old.kvp"), "previous");

    WriteFile(dir / "a.bmp", "abc");
    EXPECT_EQ(PmqFile(dir / "a.bmp", dir / "no" / "such" / "dir.kvp").message,
              "Could not open file to write");
    ASSERT_EQ(PmqFile(dir / "a.bmp", dir / "old.kvp").message, "");
    EXPECT_EQ(UnpackFile(dir / "old.kvp").bytes, AsVector("abc"));
}

// An empty source is valid: S is 0, and unpacking gives no bytes and no message. Empty bytes alone
// therefore do not signal failure; the message does.
TEST(PackedFile, EmptySourceHasSizeZeroAndUnpacksToNothingWithoutMessage) {
    TempDir dir;
    WriteFile(dir / "empty.bmp", "");
    ASSERT_EQ(PmqFile(dir / "empty.bmp", dir / "p.kvp").message, "");
    EXPECT_EQ(U32At(ReadFile(dir / "p.kvp"), 0), 0u);
    const UnpackResult r = UnpackFile(dir / "p.kvp");
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(r.message, "");
}

TEST(PackedFile, MissingFileFailsToOpen) {
    TempDir dir;
    EXPECT_EQ(UnpackFile(dir / "none.kvp").message, "Could not open file to read3");
}

// Fewer than 8 header bytes fail at the mapping step. Stream bytes that are not all present fail
// with file5, including a C near 2^32 that must not wrap. An S above kMaxUnpackedSize fails with
// the claimed size after "|". A stream that does not inflate to exactly S bytes fails with file6.
TEST(PackedFile, DamagedFilesFailWithTheirStepsMessage) {
    TempDir dir;
    WriteFile(dir / "src.bmp", PatternBytes(1000));
    ASSERT_EQ(PmqFile(dir / "src.bmp", dir / "good.kvp").message, "");
    const std::string good = ReadFile(dir / "good.kvp");
    const std::uint32_t c = U32At(good, 4);

    auto truncated = [&](std::size_t n) { return good.substr(0, n); };
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string s = good;
        SetU32At(s, at, v);
        return s;
    };
    // Overwrites only the stream, so the header still looks valid and the failure has to come from
    // inflating.
    std::string garbage = good;
    for (std::size_t i = 8; i < 8 + c; ++i)
        garbage[i] = static_cast<char>(0xA5 ^ i);

    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty file", truncated(0), "Could not create file mapping object"},
        {"inside S", truncated(3), "Could not create file mapping object"},
        {"S only", truncated(4), "Could not create file mapping object"},
        {"inside C", truncated(7), "Could not create file mapping object"},
        {"header only", truncated(8), "Could not map view of file5"},
        {"inside stream", truncated(8 + c / 2), "Could not map view of file5"},
        {"C beyond the end", patched(4, c + 5), "Could not map view of file5"},
        {"C huge", patched(4, 0xFFFFFFFFu), "Could not map view of file5"},
        {"S too large", patched(0, kMaxUnpackedSize + 1),
         "Could not create file mapping object for write2|268435457"},
        {"S at 4 GiB", patched(0, 0xFFFFFFFFu), "Could not create file mapping object for write2|4294967295"},
        {"garbage stream", garbage, "Could not map view of file6"},
        {"S larger than the content", patched(0, 1001), "Could not map view of file6"},
        {"S smaller than the content", patched(0, 999), "Could not map view of file6"},
    };
    // Every failure must also leave bytes empty, so callers never see partial content.
    for (const auto& tc : cases) {
        WriteFile(dir / "bad.kvp", tc.bytes);
        const UnpackResult r = UnpackFile(dir / "bad.kvp");
        EXPECT_EQ(r.message, tc.message) << tc.what;
        EXPECT_TRUE(r.bytes.empty()) << tc.what;
    }
}

// In a child process: with 64 MiB of address space to spare, both claims fail as broken
// streams (0), not for want of memory (1); 3 when the limit cannot be set.
int ReadClaimsWithLittleMemory(const std::filesystem::path& dir) {
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    // The limit is the current program size in pages, the first field of /proc/self/statm, times
    // the page size, plus 64 MiB. RLIMIT_AS caps address space, so a 200 MiB allocation cannot
    // succeed under it.
    const rlim_t limit =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit lim{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) return 3;
    std::string error;
    // Both readers must report their inflate steps, file6 and file9, not a failed allocation.
    const bool packedOk = UnpackFile(dir / "claim.kvp").message == "Could not map view of file6";
    const bool mapOk = !ReadMapFile(dir / "claim.sdz", error) && error == "Could not map view of file9";
    return packedOk && mapOk ? 0 : 1;
}

// A few bytes claiming a content near the ceiling are refused as a broken stream before the
// memory for it is claimed: in the child the memory is not there to claim, so claiming it
// first would report a shortage instead.
TEST(PackedFile, ClaimBeyondWhatTheStreamCanHoldTakesNoMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit and sanitizer shadow memory do not mix";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "an address-space limit and sanitizer shadow memory do not mix";
#endif
#endif
    // A one-byte source packs to a tiny valid stream, and raising its S to 200 MiB leaves a claim
    // the stream cannot fulfil.
    TempDir dir;
    WriteFile(dir / "src.bin", "x");
    ASSERT_EQ(PmqFile(dir / "src.bin", dir / "small.kvp").message, "");
    std::string packed = ReadFile(dir / "small.kvp");
    SetU32At(packed, 0, 200u << 20);
    WriteFile(dir / "claim.kvp", packed);
    // A map file whose settings block makes the same claim.
    WriteFile(dir / "s.ini", "\xFF\xFE");
    // The settings source holds only a UTF-16LE byte-order mark, which CreateMapFile accepts. The
    // S of its settings block is then raised in the same way.
    ASSERT_EQ(CreateMapFile(dir / "s.ini", {}, dir / "claim.sdz").message, "");
    std::string map = ReadFile(dir / "claim.sdz");
    SetU32At(map, 0, 200u << 20);
    WriteFile(dir / "claim.sdz", map);

    // EXPECT_EXIT runs the body in a child process, so the address-space limit never reaches the
    // test runner. std::_Exit ends that child with the code without running destructors or atexit
    // handlers.
    EXPECT_EXIT(std::_Exit(ReadClaimsWithLittleMemory(dir.path())), ::testing::ExitedWithCode(0), "");
}

// Unpacking needs only the C stream bytes, so a file cut right after the stream, without its zero
// padding, still unpacks.
TEST(PackedFile, MissingPaddingIsNoObstacle) {
    TempDir dir;
    WriteFile(dir / "src.bmp", PatternBytes(1000));
    ASSERT_EQ(PmqFile(dir / "src.bmp", dir / "p.kvp").message, "");
    std::string packed = ReadFile(dir / "p.kvp");
    packed.resize(8 + U32At(packed, 4));
    WriteFile(dir / "p.kvp", packed);
    EXPECT_EQ(UnpackFile(dir / "p.kvp").bytes, AsVector(PatternBytes(1000)));
}

// ---- map file --------------------------------------------------------------------------

TEST(MapFileTarget, AppendsExtensionUnlessNameEndsInSdz) {
    // The "sdz" ending is compared in any letter case and needs no dot, so "plansdz" is kept. A
    // name that is only "sdz" still gets the extension, and another extension such as ".txt" is
    // kept with ".sdz" added after it.
    const struct {
        const char* chosen;
        const char* target;
    } cases[] = {
        {"/home/op/plan", "/home/op/plan.sdz"},
        {"/home/op/plan.sdz", "/home/op/plan.sdz"},
        {"/home/op/plan.SDZ", "/home/op/plan.SDZ"},
        {"/home/op/plan.sDz", "/home/op/plan.sDz"},
        {"/home/op/plan.txt", "/home/op/plan.txt.sdz"},
        {"/home/op/plansdz", "/home/op/plansdz"},
        {"/home/op/sdz", "/home/op/sdz.sdz"},
        {"/home/op/a", "/home/op/a.sdz"},
        {"plan", "plan.sdz"},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(MapFileTarget(tc.chosen), std::filesystem::path(tc.target)) << tc.chosen;
}

// The four header words and the two streams of a map file, as SplitMapFile reads them.
struct MapBlocks {
    std::uint32_t s1, c1, s2, c2;
    std::string block1, block2;
};

// Block 2's header starts after block 1's stream and padding, at 8 + Mem4Align(c1); with c1 = 1001
// that is 1012. The checks also pin the total size at two 8-byte headers plus both padded streams,
// with every padding byte zero.
MapBlocks SplitMapFile(const std::string& file) {
    MapBlocks m{};
    m.s1 = U32At(file, 0);
    m.c1 = U32At(file, 4);
    m.block1 = file.substr(8, m.c1);
    const std::size_t at2 = 8 + Mem4Align(m.c1);
    m.s2 = U32At(file, at2);
    m.c2 = U32At(file, at2 + 4);
    m.block2 = file.substr(at2 + 8, m.c2);
    EXPECT_EQ(file.size(), 16 + Mem4Align(m.c1) + Mem4Align(m.c2));
    EXPECT_EQ(file.substr(8 + m.c1, Mem4Align(m.c1) - m.c1), std::string(Mem4Align(m.c1) - m.c1, '\0'));
    EXPECT_EQ(file.substr(at2 + 8 + m.c2), std::string(Mem4Align(m.c2) - m.c2, '\0'));
    return m;
}

// A station's settings file with three in-use sensors placed on the map.
ProfileFile ThreeSensorSettings() {
    ProfileFile doc = test::ColdRoomSettings();
    doc.SetString(u"LSensor", u"Rcount", u"3");
    doc.SetString(u"LSensor", u"Tcount", u"3");
    doc.SetString(u"Other", u"PWidth", u"312");
    doc.SetString(u"Pos", u"left", u"40");
    doc.SetString(u"Pos", u"top", u"-8");
    doc.SetString(u"Pos", u"width", u"1024");
    doc.SetString(u"Pos", u"height", u"700");
    doc.SetString(u"1", u"posx", u"0.25");
    doc.SetString(u"1", u"posy", u"0.75");
    doc.SetString(u"1", u"colorR", u"255");
    doc.SetString(u"1", u"colorG", u"128");
    doc.SetString(u"1", u"colorB", u"0");
    doc.SetString(u"2", u"name", u"Kühlhaus Süd");
    doc.SetString(u"2", u"FolderName", u"sued");
    doc.SetString(u"2", u"posx", u"1");
    doc.SetString(u"2", u"posy", u"0");
    doc.SetString(u"2", u"colorR", u"1");
    doc.SetString(u"2", u"colorG", u"2");
    doc.SetString(u"2", u"colorB", u"3");
    doc.SetString(u"3", u"name", u"温室");
    doc.SetString(u"3", u"posx", u"0.5");
    doc.SetString(u"3", u"posy", u"0.125");
    return doc;
}

// Mirrors ThreeSensorSettings field by field; the non-ASCII names check that UTF-16 settings text
// arrives as UTF-8.
void ExpectThreeSensors(const MapFileContent& m) {
    EXPECT_TRUE(m.hasSensorList);
    EXPECT_EQ(m.mapWidth, 312);
    EXPECT_EQ(m.left, 40);
    EXPECT_EQ(m.top, -8);
    EXPECT_EQ(m.width, 1024);
    EXPECT_EQ(m.height, 700);
    ASSERT_EQ(m.sensors.size(), 3u);
    EXPECT_EQ(m.sensors[0].name, "Cold room");
    EXPECT_DOUBLE_EQ(m.sensors[0].x, 0.25);
    EXPECT_DOUBLE_EQ(m.sensors[0].y, 0.75);
    EXPECT_EQ(std::tie(m.sensors[0].r, m.sensors[0].g, m.sensors[0].b), std::tuple(255, 128, 0));
    EXPECT_EQ(m.sensors[1].name, "Kühlhaus Süd");
    EXPECT_DOUBLE_EQ(m.sensors[1].x, 1.0);
    EXPECT_DOUBLE_EQ(m.sensors[1].y, 0.0);
    EXPECT_EQ(std::tie(m.sensors[1].r, m.sensors[1].g, m.sensors[1].b), std::tuple(1, 2, 3));
    EXPECT_EQ(m.sensors[2].name, "温室");
    EXPECT_DOUBLE_EQ(m.sensors[2].x, 0.5);
    EXPECT_DOUBLE_EQ(m.sensors[2].y, 0.125);
    EXPECT_EQ(std::tie(m.sensors[2].r, m.sensors[2].g, m.sensors[2].b), std::tuple(0, 0, 0));
}

class MapFileTest : public ::testing::Test {
  protected:
    // The settings are sealed as the station stores them, and settingsBytes keeps those exact
    // bytes so block 1 can be compared against them.
    void SetUp() override {
        settingsBytes = test::SealedSettingsBytes(ThreeSensorSettings());
        WriteFile(dir / "Settings.ini", settingsBytes);
    }
    // Creates the map file from the prepared settings and returns its bytes; an empty picture span
    // asks for the built-in picture.
    std::string Create(std::span<const unsigned char> picture, const std::string& name = "plan.sdz") {
        EXPECT_EQ(CreateMapFile(dir / "Settings.ini", picture, dir / name).message, "");
        return ReadFile(dir / name);
    }

    TempDir dir;
    std::string settingsBytes;
};

// An empty picture still writes block 2. S2 is 0 and C2 is 8, the length of zlib's stream for
// empty input. Reading gives an empty picture with the sensors intact.
TEST_F(MapFileTest, BuiltInPictureIsSizeZeroWithStreamOfEmptyInput) {
    const MapBlocks m = SplitMapFile(Create({}));
    EXPECT_EQ(m.s1, settingsBytes.size());
    EXPECT_EQ(Inflate(m.block1, m.s1), settingsBytes);
    EXPECT_EQ(m.s2, 0u);
    EXPECT_EQ(m.c2, 8u);
    EXPECT_EQ(Inflate(m.block2, 0), "");

    std::string error;
    const auto read = ReadMapFile(dir / "plan.sdz", error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(read->picture.empty());
    ExpectThreeSensors(*read);
}

// Both blocks must inflate with plain zlib to the exact inputs, and ReadMapFile must return the
// same picture and sensors.
TEST_F(MapFileTest, PictureAndSettingsRoundTripAndOpenToAnOutsideReader) {
    const std::string picture = PatternBytes(5001);
    const MapBlocks m = SplitMapFile(Create(AsVector(picture)));
    EXPECT_EQ(m.s1, settingsBytes.size());
    EXPECT_EQ(Inflate(m.block1, m.s1), settingsBytes);
    EXPECT_EQ(m.s2, 5001u);
    EXPECT_EQ(Inflate(m.block2, m.s2), picture);

    std::string error;
    const auto read = ReadMapFile(dir / "plan.sdz", error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->picture, AsVector(picture));
    ExpectThreeSensors(*read);
}

// A map file bundles the settings file, so the counts a save writes into the device list
// travel in map files made after it; a map file made before gives the defaults.
class MapFileCounts : public test::SettingsFixture {};

// old.sdz is made before the device list saves and new.sdz after. The sensor at index 1 is never
// changed, so it keeps the defaults 1 and 5 in both files. Indices 0 and 2 carry 7/0 and 100/100
// only in new.sdz.
TEST_F(MapFileCounts, TravelInMapFilesMadeAfterASaveAndDefaultInOlderOnes) {
    WriteSealed(ThreeSensorSettings());
    const std::unique_ptr<CGlobalMember> store = Start();
    ASSERT_EQ(CreateMapFile(SettingsPath(), {}, m_dir.path() / "old.sdz").message, "");

    CWiFiSensorDatabase db;
    db.InitAllDB();
    CDeviceList list(db, *store);
    list.AddValueToDB();
    ASSERT_EQ(db.TotalCount(), 3);
    SetAlarmAfter(db, 0, 7);
    SetSilentAfter(db, 0, 0);
    SetAlarmAfter(db, 2, 100);
    SetSilentAfter(db, 2, 100);
    ASSERT_EQ(list.SaveAllDev(), 1);
    ASSERT_EQ(CreateMapFile(SettingsPath(), {}, m_dir.path() / "new.sdz").message, "");

    struct Case {
        const char* file;
        std::vector<std::pair<int, int>> counts; // alarm after, silent after
    };
    const Case cases[] = {
        {"old.sdz", {{1, 5}, {1, 5}, {1, 5}}},
        {"new.sdz", {{7, 0}, {1, 5}, {100, 100}}},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto read = ReadMapFile(m_dir.path() / c.file, error);
        ASSERT_TRUE(read) << c.file << ": " << error;
        ASSERT_EQ(read->sensors.size(), c.counts.size()) << c.file;
        for (std::size_t i = 0; i < c.counts.size(); ++i) {
            const HistorySensor& s = read->sensors[i];
            EXPECT_EQ(std::pair(s.alarmAfter, s.silentAfter), c.counts[i]) << c.file << " sensor " << i;
        }
        EXPECT_EQ(read->sensors[1].name, "Kühlhaus Süd") << c.file; // the rest reads as before
    }
}

// A value stands only inside the range the dialogs allow; otherwise that key gets its default.
// AlarmAfter 12 and SilentAfter 0 stand. AlarmAfter 0 or -1, SilentAfter 101 or -1, text and empty
// values give 1 and 5.
TEST(ParseSensorList, CountsTheDialogsWouldRefuseReadAsTheDefaults) {
    struct Case {
        const char16_t* keys;
        int alarmAfter, silentAfter;
    };
    const Case cases[] = {
        {u"", 1, 5},
        {u"AlarmAfter=12\r\nSilentAfter=0\r\n", 12, 0},
        {u"AlarmAfter=0\r\nSilentAfter=101\r\n", 1, 5},
        {u"AlarmAfter=-1\r\nSilentAfter=-1\r\n", 1, 5},
        {u"AlarmAfter=abc\r\nSilentAfter=abc\r\n", 1, 5},
        {u"AlarmAfter=\r\nSilentAfter=\r\n", 1, 5},
    };
    for (const Case& c : cases) {
        MapFileContent content;
        ParseSensorList(SettingsText(u"[LSensor]\r\nRcount=1\r\n[1]\r\nname=a\r\n" + std::u16string(c.keys)),
                        content);
        ASSERT_EQ(content.sensors.size(), 1u) << ToUtf8(c.keys);
        EXPECT_EQ(content.sensors[0].alarmAfter, c.alarmAfter) << ToUtf8(c.keys);
        EXPECT_EQ(content.sensors[0].silentAfter, c.silentAfter) << ToUtf8(c.keys);
    }
}

// Without an Rcount the sensor part is skipped, so even PWidth is not read and stays 0, yet the
// picture still loads.
TEST_F(MapFileTest, SettingsWithoutSensorListStillGiveThePicture) {
    ProfileFile doc;
    doc.SetString(u"Other", u"PWidth", u"300");
    WriteFile(dir / "Settings.ini", doc.Serialize());
    Create(AsVector(std::string("pic")));
    std::string error;
    const auto read = ReadMapFile(dir / "plan.sdz", error);
    ASSERT_TRUE(read) << error;
    EXPECT_FALSE(read->hasSensorList);
    EXPECT_TRUE(read->sensors.empty());
    EXPECT_EQ(read->mapWidth, 0);
    EXPECT_EQ(read->picture, AsVector(std::string("pic")));
}

// A missing settings file fails with read1. A target folder that does not exist fails with the
// write message and is not created. Settings that do not parse as profile text fail with file1. In
// each case the existing target keeps its content.
TEST_F(MapFileTest, CreateFailuresNameTheirStepAndLeaveTargetAlone) {
    WriteFile(dir / "old.sdz", "previous");
    EXPECT_EQ(CreateMapFile(dir / "nothing.ini", {}, dir / "old.sdz").message,
              "Could not open file to read1");
    EXPECT_EQ(ReadFile(dir / "old.sdz"), "previous");
    EXPECT_EQ(CreateMapFile(dir / "Settings.ini", {}, dir / "no" / "dir" / "x.sdz").message,
              "Could not open file to write");
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    // Not profile text: nothing in it can be told apart as a secret, so it is not handed on.
    WriteFile(dir / "odd.ini", "Password=s3cret\n");
    EXPECT_EQ(CreateMapFile(dir / "odd.ini", {}, dir / "old.sdz").message, "Could not map view of file1");
    EXPECT_EQ(ReadFile(dir / "old.sdz"), "previous");
}

// A map file is made to be sent to anyone: the mail password stays at the station, in
// every line that could hold it, and the file is as private as the settings it bundles.
TEST_F(MapFileTest, TheBundledSettingsCarryNoCredentialAndStillPassTheCheck) {
    // The second section differs only in letter case and has spaces round the key, so blanking
    // must match section and key names in any case and past whitespace.
    const std::u16string secret = u"s3cret-Ü";
    const std::u16string mail = u"[AlarmMail]\r\nSmtpServer=smtp.example\r\nUser=op@example\r\nPassword=" +
                                secret + u"\r\nTime=10\r\n[alarmmail]\r\n PASSWORD = " + secret + u"\r\n";
    const ProfileFile withMail = *ProfileFile::Parse(ThreeSensorSettings().Serialize() + Utf16LeBytes(mail));
    settingsBytes = test::SealedSettingsBytes(withMail);
    WriteFile(dir / "Settings.ini", settingsBytes);
    // An older target readable by all checks that the new file's permissions are set, not
    // inherited from the file it replaces.
    WriteFile(dir / "plan.sdz", "an older map file, readable by all");
    std::filesystem::permissions(dir / "plan.sdz", std::filesystem::perms(0644));

    const MapBlocks m = SplitMapFile(Create({}));
    // Only the owner's read and write bits may remain, matching the privacy of the bundled
    // settings.
    EXPECT_EQ(std::filesystem::status(dir / "plan.sdz").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    const std::string bundled = Inflate(m.block1, m.s1);
    // The secret is searched for as UTF-16LE bytes, the encoding the settings are stored in.
    EXPECT_EQ(bundled.find(Utf16LeBytes(secret)), std::string::npos);
    const std::optional<ProfileFile> copy = ProfileFile::Parse(bundled);
    ASSERT_TRUE(copy);
    // The password reads as empty while the other mail keys keep their values.
    EXPECT_EQ(copy->Get(u"AlarmMail", u"Password"), u"");
    EXPECT_EQ(copy->Get(u"AlarmMail", u"SmtpServer"), u"smtp.example");
    EXPECT_EQ(copy->Get(u"AlarmMail", u"User"), u"op@example");
    EXPECT_EQ(ReadFile(dir / "Settings.ini"), settingsBytes) << "the station keeps its own";
    std::string error;
    const auto read = ReadMapFile(dir / "plan.sdz", error);
    ASSERT_TRUE(read) << error;
    ExpectThreeSensors(*read);

    // The copy still passes the start-up check of the settings file.
    std::vector<std::string> messages;
    // Every message box shown during the check is recorded and answered Ok, so a rejected copy
    // shows up as text instead of blocking. The previous handler is restored afterwards.
    const MessageHandler previous = SetMessageHandler([&](const std::u16string& t, MsgButtons) {
        messages.push_back(ToUtf8(t));
        return MsgAnswer::Ok;
    });
    // The receiver gets the folder layout InitSettingsFile looks for under its base path. A result
    // of 1, no messages and an unchanged file mean the copy was accepted as it is.
    const auto base = dir / "receiver";
    std::filesystem::create_directories(base / "Veltrix" / "Hygrolog");
    WriteFile(base / "Veltrix" / "Hygrolog" / "Settings.ini", bundled);
    CGlobalMember receiver;
    EXPECT_EQ(receiver.InitSettingsFile(base), 1);
    SetMessageHandler(previous);
    EXPECT_TRUE(messages.empty()) << messages.front();
    EXPECT_EQ(ReadFile(base / "Veltrix" / "Hygrolog" / "Settings.ini"), bundled);
}

// read4 is the open step of ReadMapFile, distinct from read3 for packed files.
TEST_F(MapFileTest, MissingFileFailsToOpen) {
    std::string error;
    EXPECT_FALSE(ReadMapFile(dir / "none.sdz", error));
    EXPECT_EQ(error, "Could not open file to read4");
}

// view7 covers every header or stream that lies outside the file, including C1 values that push
// header 2 past the end or would wrap. Size and content checks then have their own messages per
// block. The settings block uses write4 and file9, and the picture block write3 and file8.
TEST_F(MapFileTest, DamagedFilesFailWithTheirStepsMessage) {
    const std::string good = Create(AsVector(PatternBytes(3000)));
    const MapBlocks m = SplitMapFile(good);
    const std::size_t at2 = 8 + Mem4Align(m.c1);

    auto truncated = [&](std::size_t n) { return good.substr(0, n); };
    auto patched = [&](std::size_t at, std::uint32_t v) {
        std::string s = good;
        SetU32At(s, at, v);
        return s;
    };
    // XORs a position-dependent pattern over n bytes, so the stream is no longer valid zlib while
    // the headers stay intact.
    auto scrambled = [&](std::size_t from, std::size_t n) {
        std::string s = good;
        for (std::size_t i = from; i < from + n; ++i)
            s[i] = static_cast<char>(0x5A ^ (i * 31));
        return s;
    };

    const std::string view = "Could not map view of file7";
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"empty file", truncated(0), "Could not create file mapping object"},
        {"inside S1", truncated(2), "Could not create file mapping object"},
        {"S1 only", truncated(4), "Could not create file mapping object"},
        {"inside C1", truncated(6), "Could not create file mapping object"},
        {"header 1 only", truncated(8), view},
        {"inside block 1", truncated(8 + m.c1 / 2), view},
        {"inside padding 1", truncated(8 + m.c1), view},
        {"S2 missing", truncated(at2), view},
        {"inside S2", truncated(at2 + 2), view},
        {"inside C2", truncated(at2 + 6), view},
        {"header 2 only", truncated(at2 + 8), view},
        {"inside block 2", truncated(at2 + 8 + m.c2 / 2), view},
        {"C1 beyond the end", patched(4, static_cast<std::uint32_t>(good.size())), view},
        {"C1 huge", patched(4, 0xFFFFFFFFu), view},
        {"C1 pointing header 2 past the end", patched(4, static_cast<std::uint32_t>(good.size() - 12)), view},
        {"C2 beyond the end", patched(at2 + 4, m.c2 + 4), view},
        {"C2 huge", patched(at2 + 4, 0xFFFFFFFFu), view},
        {"S1 too large", patched(0, kMaxUnpackedSize + 1), "Could not create file mapping object for write4"},
        {"S1 wrong", patched(0, m.s1 + 1), "Could not map view of file9"},
        {"garbage block 1", scrambled(8, m.c1), "Could not map view of file9"},
        {"S2 too large", patched(at2, 0xFFFFFFFFu), "Could not create file mapping object for write3"},
        {"S2 wrong", patched(at2, m.s2 - 1), "Could not map view of file8"},
        {"garbage block 2", scrambled(at2 + 8, m.c2), "Could not map view of file8"},
    };
    for (const auto& tc : cases) {
        WriteFile(dir / "bad.sdz", tc.bytes);
        std::string error;
        EXPECT_FALSE(ReadMapFile(dir / "bad.sdz", error)) << tc.what;
        EXPECT_EQ(error, tc.message) << tc.what;
    }
}

TEST_F(MapFileTest, BuiltInPictureNeedsNoBlockTwo) {
    // S2 = 0 says the built-in picture: block 2 is not read at all.
    std::string file = Create({});
    // Header 2 sits at 8 + Mem4Align(C1). Zeroing C2 and cutting the file right after header 2
    // leaves no stream bytes at all.
    const std::size_t at2 = 8 + Mem4Align(U32At(file, 4));
    SetU32At(file, at2 + 4, 0);
    file.resize(at2 + 8);
    WriteFile(dir / "short.sdz", file);
    std::string error;
    const auto read = ReadMapFile(dir / "short.sdz", error);
    ASSERT_TRUE(read) << error;
    EXPECT_TRUE(read->picture.empty());
    EXPECT_EQ(read->sensors.size(), 3u);
}

// ---- settings text -------------------------------------------------------------------

TEST(GetValueFromIniBuf, ScansSectionThenKeyThenValue) {
    // Section names match exactly, letter case included. Within a section the key is found as any
    // text followed by "=", so "Name" matches the end of "FolderName". The next "[" ends the
    // section. When nothing is found, value keeps what it held.
    const std::u16string text =
        SettingsText(u"[1]\r\nFolderName=a\r\nposx=0.5\r\n[2]\r\nname=Second\r\n[11]\r\nname=Eleven\r\n"
                     u"[Tail]\r\nlast=to the end");
    const struct {
        std::u16string_view section, key;
        bool found;
        std::u16string_view value;
    } cases[] = {
        {u"1", u"posx", true, u"0.5"},
        {u"1", u"name", false, u""}, // the next "[" ends section 1
        {u"2", u"name", true, u"Second"},
        {u"11", u"name", true, u"Eleven"},
        {u"1", u"Name", true, u"a"}, // a key matches wherever it stands
        {u"Tail", u"last", true, u"to the end"},
        {u"tail", u"last", false, u""}, // case-sensitive
        {u"2", u"NAME", false, u""},
        {u"3", u"name", false, u""},
        {u"Tail", u"end", false, u""}, // needs "=" after the key
    };
    for (const auto& tc : cases) {
        std::u16string value = u"untouched";
        EXPECT_EQ(GetValueFromIniBuf(text, tc.section, tc.key, value), tc.found)
            << ToUtf8(tc.section) << "/" << ToUtf8(tc.key);
        EXPECT_EQ(value, tc.found ? std::u16string(tc.value) : u"untouched") << ToUtf8(tc.key);
    }
}

// The value ends at CR LF, a "[" or the end of the text, so "k=x[b]" gives "x" and "k=" gives an
// empty value. "[a" without its closing bracket and a key without "=" find nothing.
TEST(GetValueFromIniBuf, EdgesOfTheText) {
    std::u16string v;
    EXPECT_FALSE(GetValueFromIniBuf(u"", u"a", u"k", v));
    EXPECT_FALSE(GetValueFromIniBuf(u"[a]", u"a", u"k", v));
    EXPECT_FALSE(GetValueFromIniBuf(u"\uFEFF[a", u"a", u"k", v)); // no room for the "]"
    EXPECT_FALSE(GetValueFromIniBuf(u"\uFEFF[a]k", u"a", u"k", v));
    EXPECT_TRUE(GetValueFromIniBuf(u"\uFEFF[a]k=", u"a", u"k", v));
    EXPECT_EQ(v, u"");
    EXPECT_TRUE(GetValueFromIniBuf(u"\uFEFF[a]k=x[b]", u"a", u"k", v));
    EXPECT_EQ(v, u"x");
    // Scanning starts at index 1, so a section at the very start is not seen.
    EXPECT_FALSE(GetValueFromIniBuf(u"[a]\r\nk=1", u"[a", u"k", v));
}

// Without an Rcount key nothing is changed: earlier sensors and mapWidth remain and hasSensorList
// stays false.
TEST(ParseSensorList, WithoutRcountLeavesTheContentAlone) {
    MapFileContent out;
    out.mapWidth = 77;
    out.sensors.push_back({"kept", 0.1, 0.2, 1, 2, 3});
    ParseSensorList(SettingsText(u"[LSensor]\r\nTcount=3\r\n[Other]\r\nPWidth=300\r\n[1]\r\nname=x\r\n"),
                    out);
    EXPECT_FALSE(out.hasSensorList);
    EXPECT_EQ(out.mapWidth, 77);
    ASSERT_EQ(out.sensors.size(), 1u);
    EXPECT_EQ(out.sensors[0].name, "kept");
}

// Sensors are read from section 1 upward and stop at the first missing section. With [1], [2] and
// [4] present, any count above 2, however large, gives 2, and [4] is never reached. A count of 0,
// a negative or a non-number gives none, yet the list still counts as present. The stale entry is
// replaced, not kept.
TEST(ParseSensorList, ClaimedCountIsBoundedByTheSectionsPresent) {
    const struct {
        std::u16string_view rcount;
        std::size_t sensors;
    } cases[] = {{u"2", 2},   {u"1", 1}, {u"0", 0}, {u"-5", 0}, {u"2147483647", 2}, {u"99999999999999", 2},
                 {u"junk", 0}};
    for (const auto& tc : cases) {
        MapFileContent out;
        out.sensors.push_back({"stale", 0, 0, 0, 0, 0});
        ParseSensorList(SettingsText(u"[LSensor]\r\nRcount=" + std::u16string(tc.rcount) +
                                     u"\r\n[1]\r\nname=A\r\n[2]\r\nname=B\r\n[4]\r\nname=D\r\n"),
                        out);
        EXPECT_TRUE(out.hasSensorList);
        EXPECT_EQ(out.sensors.size(), tc.sensors) << ToUtf8(tc.rcount);
    }
}

// The longest list reads whole, each sensor from its own section wherever the sections
// stand, and a section "[k]" met again later or a look-alike ("[01]") changes nothing.
// Each sensor used to be looked up from the top of the text: a list this long took minutes.
TEST(ParseSensorList, LongestListReadsEverySensorFromItsOwnSection) {
    // Sections run from 10000 down to 1, with a decoy [01] before them and a second [1] after.
    // Only an exact section name at its first occurrence may count.
    std::u16string body = u"[LSensor]\r\nRcount=10000\r\n[01]\r\nname=decoy\r\n";
    for (int k = 10000; k >= 1; --k) {
        const std::u16string n = ToUtf16(std::to_string(k));
        body += u"[" + n + u"]\r\nname=s" + n + u"\r\nposx=0.5\r\ncolorB=" + n + u"\r\n";
    }
    body += u"[1]\r\nname=late\r\n";
    MapFileContent content;
    ParseSensorList(SettingsText(body), content);
    ASSERT_EQ(content.sensors.size(), 10000u);
    // Sampling both ends and the middle checks that each sensor k took its own section: name s<k>
    // and colorB k.
    for (const int k : {1, 2, 5000, 10000}) {
        const HistorySensor& s = content.sensors[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(s.name, "s" + std::to_string(k));
        EXPECT_EQ(s.x, 0.5);
        EXPECT_EQ(s.b, k);
    }
}

// Numbers are read the same whatever the locale. Leading spaces and a plus sign are accepted, and
// reading stops at the first character that does not fit, so " 12px" gives 12. A missing or
// non-numeric value gives 0. Colours are not clamped, so 300 stays 300, and the name keeps its
// spaces.
TEST(ParseSensorList, ValuesParseAsTheyAreWrittenWhateverTheLocale) {
    MapFileContent out;
    ParseSensorList(SettingsText(u"[LSensor]\r\nRcount=1\r\n[Pos]\r\nleft= 12px\r\ntop=+3\r\n"
                                 u"[1]\r\nname= padded \r\nposx=  0.125\r\nposy=1e-1\r\ncolorR=nan\r\n"
                                 u"colorG=300\r\n[Other]\r\nPWidth=abc\r\n"),
                    out);
    EXPECT_EQ(out.left, 12);
    EXPECT_EQ(out.top, 3);
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.mapWidth, 0);
    ASSERT_EQ(out.sensors.size(), 1u);
    EXPECT_EQ(out.sensors[0].name, " padded ");
    EXPECT_DOUBLE_EQ(out.sensors[0].x, 0.125);
    EXPECT_DOUBLE_EQ(out.sensors[0].y, 0.1);
    EXPECT_EQ(out.sensors[0].r, 0);
    EXPECT_EQ(out.sensors[0].g, 300);

    // Positions that are not finite, nan or inf, read as 0, and reusing out replaces its sensors
    // instead of adding to them.
    ParseSensorList(SettingsText(u"[LSensor]\r\nRcount=1\r\n[1]\r\nname=n\r\nposx=nan\r\nposy=inf\r\n"), out);
    ASSERT_EQ(out.sensors.size(), 1u);
    EXPECT_EQ(out.sensors[0].x, 0.0);
    EXPECT_EQ(out.sensors[0].y, 0.0);
}

// Names are cut to at most 99 bytes of UTF-8 without splitting a character. Sixty two-byte é make
// 120 bytes: 49 of them fill 98 bytes and a 50th would need 100, so the name stops at 98. Plain
// ASCII fills all 99.
TEST(ParseSensorList, LongNamesAreCutToWholeCharactersWithin99Bytes) {
    std::u16string name;
    for (int i = 0; i < 60; ++i)
        name += u"é"; // two bytes each in UTF-8
    MapFileContent out;
    ParseSensorList(SettingsText(u"[LSensor]\r\nRcount=2\r\n[1]\r\nname=" + name + u"\r\n[2]\r\nname=" +
                                 std::u16string(150, u'x') + u"\r\n"),
                    out);
    ASSERT_EQ(out.sensors.size(), 2u);
    EXPECT_EQ(out.sensors[0].name.size(), 98u);
    EXPECT_EQ(out.sensors[0].name, ToUtf8(name.substr(0, 49)));
    EXPECT_EQ(out.sensors[1].name, std::string(99, 'x'));
}

} // namespace
} // namespace hygro
