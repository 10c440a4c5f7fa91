/*
 * Tests CGlobalMember's settings file through SettingsFixture: each test writes, damages or leaves
 * out the file, then calls Start() (or StartOn with given bytes) to build a fresh CGlobalMember
 * and checks what it read, what it wrote back and which messages it left in m_messages. The cases
 * cover first-run defaults, how stored texts turn into values, the MD5 check that turns damaged
 * files away and keeps them aside, and that each Save call leaves a file the next start accepts.
 * The usual order is write the file, Start, then inspect. A later Start() after saves plays the
 * part of the program being started again.
 */
#include "settings/global_member.h"
#include "settings_fixture.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace hygro {
namespace {

using test::ReadFile;
using test::SettingsFixture;

using Settings = SettingsFixture;

TEST_F(Settings, FirstStartCreatesAnEmptyFileAndUsesDefaults) {
    auto s = Start();
    EXPECT_TRUE(m_messages.empty());
    // The new file holds only the UTF-16LE byte-order mark, with no sections and no checksum; the
    // "byte-order mark only" case below shows such a file passes the check.
    EXPECT_EQ(ReadFile(SettingsPath()), "\xFF\xFE");
    struct stat st {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    // Mask 0777 keeps only the permission bits; 0600 means read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(s->GetDataPath(), Folder());
    // The data folder defaults to the settings folder itself and gets an empty demoFile.kvp.
    EXPECT_TRUE(std::filesystem::exists(Folder() / "demoFile.kvp"));
    EXPECT_EQ(std::filesystem::file_size(Folder() / "demoFile.kvp"), 0u);

    // The file holds no keys, so every value below is the one used when its key is absent.
    const CSensorInfo& b = *s->GetBaseInfo();
    EXPECT_EQ(b.GetTimeForNet(), 10u);
    EXPECT_EQ(b.GetDataPort(), 0);
    EXPECT_EQ(b.GetCmdPort(), 0);
    EXPECT_EQ(b.GetUDPorTCP(), kProtoUdp);
    EXPECT_EQ(b.GetTotalCount(), 0);
    EXPECT_EQ(s->GetViewMode(), 0);
    EXPECT_FALSE(s->GetShowDewPoint());
    EXPECT_FALSE(s->GetShowMapValues());
    EXPECT_FALSE(s->GetShowLegend());
    EXPECT_EQ(s->GetTemperatureUnit(), TemperatureUnit::Celsius);
    EXPECT_EQ(s->GetPictureWidth(), 300);
    EXPECT_EQ(s->GetAlarmMailInfo().time, 10);
    EXPECT_EQ(s->GetAlarmMailInfo().lines, MailLines::EveryReading);
    // With no stored address the station address is loopback, the same kLoopbackIPv4 that an
    // unreadable address falls back to.
    EXPECT_EQ(s->GetLocalIp(), (IPv4Bytes{127, 0, 0, 1}));
    EXPECT_EQ(s->GetShowMode(), 0);
    const MqttSettings& q = s->GetMqttSettings();
    EXPECT_FALSE(q.enabled);
    EXPECT_EQ(q.port, 1883);
    EXPECT_FALSE(q.tls);
    EXPECT_FALSE(q.tlsInsecure);
    EXPECT_TRUE(q.discovery);
    EXPECT_EQ(q.prefix, DefaultMqttPrefix());
}

TEST_F(Settings, ReadRulesForStoredTexts) {
    struct Case {
        const char* name;
        std::vector<std::array<const char16_t*, 3>> keys;
        std::function<void(CGlobalMember&)> expect;
    };
    // Each case lists (section, key, text) triples for one file. Sections and keys match without
    // regard to case, since "view"/"MODE" still reads as table view (1) rather than the default 0,
    // while values match exactly: "Map" is not "map". Picture width 0 with a window width of 1200
    // gives 1200 / 3 = 400.
    const Case cases[] = {
        {"protocol names are case-sensitive",
         {{u"DSNet", u"UDPorTCP", u"tcp server"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetBaseInfo()->GetUDPorTCP(), 2); }},
        {"TCP Server",
         {{u"DSNet", u"UDPorTCP", u"TCP Server"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetBaseInfo()->GetUDPorTCP(), 1); }},
        {"view mode table",
         {{u"View", u"mode", u"table"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetViewMode(), 1); }},
        {"view mode Map is not map",
         {{u"view", u"MODE", u"Map"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetViewMode(), 1); }},
        {"view mode map",
         {{u"View", u"mode", u"map"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetViewMode(), 0); }},
        {"dew point shown",
         {{u"View", u"dewpoint", u"1"}},
         [](CGlobalMember& s) { EXPECT_TRUE(s.GetShowDewPoint()); }},
        {"dew point anything else is hidden",
         {{u"View", u"dewpoint", u"yes"}},
         [](CGlobalMember& s) { EXPECT_FALSE(s.GetShowDewPoint()); }},
        {"map values shown",
         {{u"View", u"mapvalues", u"1"}},
         [](CGlobalMember& s) { EXPECT_TRUE(s.GetShowMapValues()); }},
        {"map values anything else is hidden",
         {{u"View", u"mapvalues", u"true"}},
         [](CGlobalMember& s) { EXPECT_FALSE(s.GetShowMapValues()); }},
        {"legend shown",
         {{u"View", u"legend", u"1"}},
         [](CGlobalMember& s) { EXPECT_TRUE(s.GetShowLegend()); }},
        {"legend anything else is hidden",
         {{u"View", u"legend", u"on"}},
         [](CGlobalMember& s) { EXPECT_FALSE(s.GetShowLegend()); }},
        {"temperature unit F",
         {{u"View", u"temperatureunit", u"F"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetTemperatureUnit(), TemperatureUnit::Fahrenheit); }},
        {"temperature unit in another spelling is Celsius",
         {{u"View", u"temperatureunit", u"fahrenheit"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetTemperatureUnit(), TemperatureUnit::Celsius); }},
        {"history start without a day means real time",
         {{u"ShowMode", u"mode", u"1"}, {u"ShowMode", u"year", u"2019"}, {u"ShowMode", u"month", u"3"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetShowMode(), 0); }},
        {"history start kept",
         {{u"ShowMode", u"mode", u"3"},
          {u"ShowMode", u"year", u"2019"},
          {u"ShowMode", u"month", u"3"},
          {u"ShowMode", u"day", u"15"}},
         [](CGlobalMember& s) {
             // Mode 3 with year, month and day is kept; the case before shows that a start with no
             // day falls back to real time, mode 0.
             EXPECT_EQ(s.GetShowMode(), 3);
             EXPECT_EQ(s.GetShowModeHistoryDay(), 15);
         }},
        {"picture width 0 is a third of the window",
         {{u"Other", u"PWidth", u"0"}, {u"Pos", u"width", u"1200"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetPictureWidth(), 400); }},
        {"station address",
         {{u"DSNet", u"LocalIP", u" 198.18.0.1 "}},
         [](CGlobalMember& s) {
             // Blanks around the address are ignored, and an address that parses leaves no unread
             // text behind.
             EXPECT_EQ(s.GetLocalIp(), (IPv4Bytes{198, 18, 0, 1}));
             EXPECT_EQ(s.GetUnreadLocalIp(), "");
         }},
        {"unparsable station address is not chosen, and kept for the log until one is",
         {{u"DSNet", u"LocalIP", u"not an address at all"}},
         [](CGlobalMember& s) {
             // Text that is not an address leaves the loopback default in place and is kept raw so
             // it can be logged.
             EXPECT_EQ(s.GetLocalIp(), kLoopbackIPv4);
             EXPECT_EQ(s.GetUnreadLocalIp(), "not an address at all");
             // Choosing an address later is what clears the kept raw text.
             s.SetLocalIp({198, 18, 0, 1});
             EXPECT_EQ(s.GetUnreadLocalIp(), "");
         }},
        {"ports wrap to 16 bits and numbers stop at the first other character",
         {{u"DSNet", u"LocalPortForData", u"70000"},
          {u"DSNet", u"LocalPortForCmd", u"5000abc"},
          {u"DSNet", u"time", u"  +30s"}},
         [](CGlobalMember& s) {
             // Ports keep the low 16 bits: 70000 - 65536 = 4464. "5000abc" stops at 'a' and reads
             // 5000; "  +30s" skips the leading blanks, takes the sign and stops at 's', giving
             // 30.
             EXPECT_EQ(s.GetBaseInfo()->GetDataPort(), 4464);
             EXPECT_EQ(s.GetBaseInfo()->GetCmdPort(), 5000);
             EXPECT_EQ(s.GetBaseInfo()->GetTimeForNet(), 30u);
         }},
        {"empty mail port is 0",
         {{u"AlarmMail", u"SmtpServerPort", u""}, {u"AlarmMail", u"Time", u"5"}},
         [](CGlobalMember& s) {
             // An empty port text reads as 0 rather than a default, while Time beside it still
             // reads normally.
             EXPECT_EQ(s.GetAlarmMailInfo().smtpPort, 0);
             EXPECT_EQ(s.GetAlarmMailInfo().time, 5);
         }},
        {"mail lines 1 is one per episode",
         {{u"AlarmMail", u"Lines", u"1"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetAlarmMailInfo().lines, MailLines::PerEpisode); }},
        {"mail lines 0 is every reading",
         {{u"AlarmMail", u"Lines", u"0"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetAlarmMailInfo().lines, MailLines::EveryReading); }},
        {"mail lines as any other text is every reading",
         {{u"AlarmMail", u"Lines", u"2"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetAlarmMailInfo().lines, MailLines::EveryReading); }},
        {"mail lines 1 with more after it is every reading",
         {{u"AlarmMail", u"Lines", u"1x"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetAlarmMailInfo().lines, MailLines::EveryReading); }},
        {"mail lines missing while the other mail keys are there is every reading",
         {{u"AlarmMail", u"SmtpServer", u"mail.example.org"}, {u"AlarmMail", u"Time", u"15"}},
         [](CGlobalMember& s) { EXPECT_EQ(s.GetAlarmMailInfo().lines, MailLines::EveryReading); }},
        {"MQTT switches are 0 or not 0",
         {{u"MQTT", u"Enabled", u"1"},
          {u"MQTT", u"Tls", u"2"},
          {u"MQTT", u"TlsInsecure", u"0"},
          {u"MQTT", u"Discovery", u"0"}},
         [](CGlobalMember& s) {
             // Switches are compared with 0: "2" turns Tls on, and "0" turns Discovery off even
             // though it is on by default.
             EXPECT_TRUE(s.GetMqttSettings().enabled);
             EXPECT_TRUE(s.GetMqttSettings().tls);
             EXPECT_FALSE(s.GetMqttSettings().tlsInsecure);
             EXPECT_FALSE(s.GetMqttSettings().discovery);
         }},
        {"MQTT empty prefix is the default one",
         {{u"MQTT", u"Prefix", u""}, {u"MQTT", u"Port", u"8883"}},
         [](CGlobalMember& s) {
             // An empty stored prefix is replaced by DefaultMqttPrefix() rather than kept empty;
             // Port beside it still reads.
             EXPECT_EQ(s.GetMqttSettings().prefix, DefaultMqttPrefix());
             EXPECT_EQ(s.GetMqttSettings().port, 8883);
         }},
        {"MQTT texts kept as typed",
         {{u"MQTT", u"Host", u"broker.lan"},
          {u"MQTT", u"User", u"st\u00e4tion"},
          {u"MQTT", u"Password", u"p^w=rd;\u20ac"},
          {u"MQTT", u"Prefix", u"plant/h\u00e4ll"}},
         [](CGlobalMember& s) {
             // Stored UTF-16 text comes back as UTF-8 bytes in these std::string fields, and
             // characters such as =, ; and ^ inside a value are kept.
             EXPECT_EQ(s.GetMqttSettings().host, "broker.lan");
             EXPECT_EQ(s.GetMqttSettings().user, "st\xC3\xA4tion");
             EXPECT_EQ(s.GetMqttSettings().password, "p^w=rd;\xE2\x82\xAC");
             EXPECT_EQ(s.GetMqttSettings().prefix, "plant/h\xC3\xA4ll");
         }},
        {"data path from the file",
         {{u"Data", u"Path", u"DATA_PLACEHOLDER"}},
         [this](CGlobalMember& s) {
             // The path read from the file is used as it stands, and the folder is created during
             // start.
             EXPECT_EQ(s.GetDataPath(), m_dir.path() / "elsewhere");
             EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() / "elsewhere"));
         }},
    };
    // Each case builds its own document, so no key carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFile doc;
        for (const auto& k : c.keys) {
            std::u16string value = k[2];
            if (value == u"DATA_PLACEHOLDER") value = ToUtf16((m_dir.path() / "elsewhere").string());
            doc.SetString(k[0], k[1], value);
        }
        // Sealed with a checksum, so a start that reports nothing shows the keys were read rather
        // than the file turned away.
        WriteSealed(doc);
        auto s = Start();
        EXPECT_TRUE(m_messages.empty());
        c.expect(*s);
    }
}

TEST_F(Settings, ChecksumCheckAtStart) {
    ProfileFile content;
    content.SetString(u"LSensor", u"Tcount", u"1");
    ProfileFile wrongSum = content;
    wrongSum.SetString(u"md5", u"v", u"00000000000000000000000000000000");
    std::string truncated = [&] {
        ProfileFile sealed = content;
        // A correct seal is the MD5 hex digest of the content serialized without the md5 section,
        // stored as section md5, key v.
        sealed.SetString(u"md5", u"v", ToUtf16(MD5::HexDigest(content.Serialize())));
        std::string b = sealed.Serialize();
        // Cutting the last three bytes damages a file whose seal was right; it gets the same
        // failed1 message as a file with no checksum.
        return b.substr(0, b.size() - 3);
    }();

    struct Case {
        const char* name;
        std::string bytes;
        const char* message; // nullptr: passes
    } cases[] = {
        {"byte-order mark only", "\xFF\xFE", nullptr},
        {"zero bytes", "", nullptr},
        {"content without checksum", content.Serialize(), "File:settings.ini check with MD5 failed1!"},
        {"wrong checksum", wrongSum.Serialize(), "File:settings.ini check with MD5 failed2!"},
        {"truncated", truncated, "File:settings.ini check with MD5 failed1!"},
        {"not UTF-16", "[md5]\r\nv=0123\r\n", "File:settings.ini check with MD5 failed1!"},
        {"garbage", std::string("\xFF\xFE\x00\xD8\x41\x00\x5B\x00\x0A", 9),
         "File:settings.ini check with MD5 failed1!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins from the given bytes, with the messages of earlier cases already
        // checked.
        auto s = StartOn(c.bytes);
        if (c.message == nullptr) {
            EXPECT_TRUE(m_messages.empty());
            // A passing file, even one of zero bytes, is left exactly as given: the start does not
            // rewrite it.
            EXPECT_EQ(ReadFile(SettingsPath()), c.bytes);
        } else {
            // As these cases show, failed1 marks a file with no usable checksum (none at all, not
            // UTF-16, cut short or unreadable) and failed2 a checksum that does not match.
            ExpectRejected(c.bytes, c.message);
            // Nothing from a turned-away file is applied, so the Tcount of 1 in the content is
            // never read.
            EXPECT_EQ(s->GetBaseInfo()->GetTotalCount(), 0);
        }
    }
}

// The checksum covers the file's own bytes: an edit that reads the same after parsing (line
// ends, a blank after a value) fails the check as any other does.
TEST_F(Settings, ChecksumCoversTheFilesOwnBytes) {
    std::string written;
    {
        // The file is built through the station's own save calls, so the bytes are exactly what it
        // writes.
        auto s = Start();
        s->SetPictureWidth(350);
        // Save calls return 1 on success and 0 when the folder is gone, as
        // WritesFailQuietlyWhenTheFolderIsGone checks.
        ASSERT_EQ(s->SavePictureWidth(), 1);
        s->GetAlarmMailInfo().password = u"p^w=rd";
        ASSERT_EQ(s->SaveAlarmMail(), 1);
        ASSERT_EQ(s->SaveMd5(), 1);
        written = ReadFile(SettingsPath());
    }
    // replaced(from, to, all): the text's UTF-16LE bytes with the first (or every) from made to.
    auto replaced = [&](std::u16string_view from, std::u16string_view to, bool all) {
        std::string bytes = written;
        const std::string f = test::Utf16LeBytes(from), t = test::Utf16LeBytes(to);
        // Searching starts at byte 2 to skip the byte-order mark and resumes after the inserted
        // text, so a replacement that contains the searched text, such as " PWidth=" for
        // "PWidth=", is not matched again in an endless loop.
        for (std::size_t at = bytes.find(f, 2); at != std::string::npos; at = bytes.find(f, at + t.size())) {
            bytes.replace(at, f.size(), t);
            if (!all) break;
        }
        // An edit that matches nothing would let a failing case pass for the wrong reason.
        EXPECT_NE(bytes, written) << "the edit applies";
        return bytes;
    };
    const std::size_t md5At = written.find(test::Utf16LeBytes(u"[md5]"));
    ASSERT_NE(md5At, std::string::npos);
    // Moves the md5 section, and everything after it, to just after the byte-order mark; this
    // still passes, so the digest does not depend on where that section sits.
    const std::string md5First = "\xFF\xFE" + written.substr(md5At) + written.substr(2, md5At - 2);

    struct Case {
        const char* name;
        std::string bytes;
        bool passes;
    } cases[] = {
        {"as the station wrote it", written, true},
        {"checksum section first", md5First, true},
        {"every CR LF made LF", replaced(u"\r\n", u"\n", true), false},
        {"one CR LF made LF", replaced(u"\r\n", u"\n", false), false},
        {"a blank after a value", replaced(u"PWidth=350", u"PWidth=350 ", false), false},
        {"a blank before a key", replaced(u"PWidth=", u" PWidth=", false), false},
        {"a changed value", replaced(u"PWidth=350", u"PWidth=351", false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = StartOn(c.bytes);
        if (c.passes) {
            EXPECT_TRUE(m_messages.empty());
            // An accepted file is applied (width 350) and left byte for byte.
            EXPECT_EQ(s->GetPictureWidth(), 350);
            EXPECT_EQ(ReadFile(SettingsPath()), c.bytes);
        } else {
            // These files still parse and carry a checksum, so each is a mismatch (failed2) rather
            // than a failed1.
            ExpectRejected(c.bytes, "File:settings.ini check with MD5 failed2!");
        }
    }
}

// A second rejection (say of the empty file the first one left, damaged in turn) keeps the
// first rejected file: that one may hold the operator's real settings.
TEST_F(Settings, ASecondRejectionKeepsTheFirstRejectedFile) {
    // first is not UTF-16 and second has no checksum, so each start turns away the file it finds.
    const std::string first = "[md5]\r\nv=0123\r\n", second = "[LSensor]\r\nTcount=1\r\n";
    StartOn(first);
    // Replaces the empty file left by the first rejection with another bad one.
    WriteRaw(second);
    // Drops the first rejection's message so only the second start's message is compared.
    m_messages.clear();
    Start();
    // With RejectedPath already taken, the next rejected file goes to the same path with ".1"
    // appended, and the message names that path.
    std::filesystem::path next = RejectedPath();
    next += ".1";
    EXPECT_EQ(ReadFile(RejectedPath()), first);
    EXPECT_EQ(ReadFile(next), second);
    EXPECT_EQ(m_messages,
              std::vector<std::string>{"File:settings.ini check with MD5 failed1!\nThe file was kept as " +
                                       next.string() + "."});
}

TEST_F(Settings, AValidFileIsLeftIntactByTheCheck) {
    ProfileFile doc;
    doc.SetString(u"LSensor", u"Tcount", u"3");
    WriteSealed(doc);
    const std::string before = ReadFile(SettingsPath());
    auto s = Start();
    EXPECT_TRUE(m_messages.empty());
    // Reading Tcount 3 shows the sealed file was accepted.
    EXPECT_EQ(s->GetBaseInfo()->GetTotalCount(), 3);
    // A station killed right now must pass the next check too.
    EXPECT_EQ(ReadFile(SettingsPath()), before);
    // Starting again from the untouched file reports nothing.
    Start();
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(Settings, EveryWriteLeavesAFileThatPassesTheNextCheck) {
    auto s = Start();
    // The same instance s keeps writing; each entry changes one group and returns its Save result,
    // and several setters share SaveViewMode.
    const std::function<int(CGlobalMember&)> writes[] = {
        [](CGlobalMember& g) {
            g.SetViewMode(1);
            return g.SaveViewMode();
        },
        [](CGlobalMember& g) {
            g.SetShowDewPoint(true);
            return g.SaveViewMode();
        },
        [](CGlobalMember& g) {
            g.SetTemperatureUnit(TemperatureUnit::Fahrenheit);
            return g.SaveViewMode();
        },
        [](CGlobalMember& g) {
            g.SetShowMapValues(true);
            return g.SaveViewMode();
        },
        [](CGlobalMember& g) {
            g.SetShowLegend(true);
            return g.SaveViewMode();
        },
        [](CGlobalMember& g) {
            g.GetBaseInfo()->SetTimeForNet(60);
            return g.SaveCmdInterval();
        },
        [](CGlobalMember& g) { return g.SaveWmdPos(10, 20, 1200, 800); },
        [](CGlobalMember& g) {
            g.SetPictureWidth(350);
            return g.SavePictureWidth();
        },
        [](CGlobalMember& g) {
            g.GetAlarmMailInfo().password = u"p^w=rd";
            return g.SaveAlarmMail();
        },
        [](CGlobalMember& g) {
            g.GetMqttSettings().password = "p^w=rd";
            g.GetMqttSettings().enabled = true;
            return g.SaveMqtt();
        },
    };
    for (const auto& write : writes) {
        ASSERT_EQ(write(*s), 1);
        // No explicit checksum save: the process "dies" here.
        Start();
        // A start that reports nothing shows the file left by that single save passed the check.
        EXPECT_TRUE(m_messages.empty());
    }
}

TEST_F(Settings, SavedGroupsReadBackUnchanged) {
    {
        // The block ends s's life before the start below reads the file again.
        auto s = Start();
        CSensorInfo& b = *s->GetBaseInfo();
        b.SetTimeForNet(15);
        b.SetDataPort(5000);
        b.SetCmdPort(5001);
        b.SetUDPorTCP(kProtoTcpClient);
        s->SetLocalIp({198, 18, 0, 1});
        s->SetPicturePath(u"/maps/floor ℃.png");
        s->SetPicturePathHistory(u"/maps/old.bmp");
        s->SetReadPictureMode(1);
        s->SetPictureWidth(420);
        // 29 February 2024 is a real date; the year and the second 58 read back below.
        s->SetShowModeInfo(2, 2024, 2, 29, 23, 59, 58);
        CAlarmMailInfo& m = s->GetAlarmMailInfo();
        m.smtpServer = u"mail.example.org";
        m.smtpPort = 587;
        m.mailTo = u"a@example.org;b@example.org";
        m.user = u"station";
        m.password = u"secret";
        m.time = 30;
        m.lines = MailLines::PerEpisode;
        s->SaveOtherInfo();
        // A negative left edge is kept and reads back as -5.
        s->SaveWmdPos(-5, 7, 1300, 900);
        s->SetViewMode(1);
        s->SetShowDewPoint(true);
        s->SetTemperatureUnit(TemperatureUnit::Fahrenheit);
        s->SetShowMapValues(true);
        s->SetShowLegend(true);
        s->SaveViewMode();
        s->SetDataPath(m_dir.path() / "data");
        s->SaveDataPath();
    }
    auto s = Start();
    EXPECT_TRUE(m_messages.empty());
    const CSensorInfo& b = *s->GetBaseInfo();
    EXPECT_EQ(b.GetTimeForNet(), 15u);
    EXPECT_EQ(b.GetDataPort(), 5000);
    EXPECT_EQ(b.GetCmdPort(), 5001);
    EXPECT_EQ(b.GetUDPorTCP(), kProtoTcpClient);
    EXPECT_EQ(s->GetLocalIp(), (IPv4Bytes{198, 18, 0, 1}));
    EXPECT_EQ(s->GetPicturePath(), u"/maps/floor ℃.png");
    EXPECT_EQ(s->GetPicturePathHistory(), u"/maps/old.bmp");
    EXPECT_EQ(s->GetReadPictureMode(), 1);
    EXPECT_TRUE(s->GetShowDewPoint());
    EXPECT_TRUE(s->GetShowMapValues());
    EXPECT_TRUE(s->GetShowLegend());
    EXPECT_EQ(s->GetTemperatureUnit(), TemperatureUnit::Fahrenheit);
    EXPECT_EQ(s->GetPictureWidth(), 420);
    EXPECT_EQ(s->GetShowMode(), 2);
    EXPECT_EQ(s->GetShowModeHistoryYear(), 2024);
    EXPECT_EQ(s->GetShowModeHistorySecond(), 58);
    EXPECT_EQ(s->GetAlarmMailInfo().smtpServer, u"mail.example.org");
    EXPECT_EQ(s->GetAlarmMailInfo().smtpPort, 587);
    EXPECT_EQ(s->GetAlarmMailInfo().mailTo, u"a@example.org;b@example.org");
    EXPECT_EQ(s->GetAlarmMailInfo().password, u"secret");
    EXPECT_EQ(s->GetAlarmMailInfo().time, 30);
    EXPECT_EQ(s->GetAlarmMailInfo().lines, MailLines::PerEpisode);
    EXPECT_EQ(s->GetLeft(), -5);
    EXPECT_EQ(s->GetHeight(), 900);
    EXPECT_EQ(s->GetViewMode(), 1);
    EXPECT_EQ(s->GetDataPath(), m_dir.path() / "data");
    // Saving a new data path also creates demoFile.kvp inside it.
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "data" / "demoFile.kvp"));

    // The protocol is stored as text: kProtoTcpClient is written as "TCP Client".
    const std::string text =
        ToUtf8(ProfileFile::Parse(ReadFile(SettingsPath()))->GetString(u"DSNet", u"UDPorTCP", u""));
    EXPECT_EQ(text, "TCP Client");
}

// The "Alarm Mail" dialog's OK saves the mail group alone: the lines choice goes with it
// and reads back, both ways, as the stored text "Lines" 0 / 1.
TEST_F(Settings, MailLinesSavedWithTheMailSettings) {
    const struct {
        MailLines lines;
        const char16_t* text;
    } cases[] = {{MailLines::PerEpisode, u"1"}, {MailLines::EveryReading, u"0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        {
            auto s = Start();
            s->GetAlarmMailInfo().smtpServer = u"mail.example.org";
            s->GetAlarmMailInfo().lines = c.lines;
            // SaveAlarmMail alone has to write the lines choice with the rest of the mail group.
            ASSERT_EQ(s->SaveAlarmMail(), 1);
        }
        const auto doc = ProfileFile::Parse(ReadFile(SettingsPath()));
        ASSERT_TRUE(doc);
        // "missing" as the fallback shows the key was really written, not defaulted.
        EXPECT_EQ(doc->GetString(u"AlarmMail", u"Lines", u"missing"), c.text);
        auto s = Start();
        EXPECT_TRUE(m_messages.empty());
        EXPECT_EQ(s->GetAlarmMailInfo().lines, c.lines);
        EXPECT_EQ(s->GetAlarmMailInfo().smtpServer, u"mail.example.org");
    }
}

// The "MQTT" dialog's OK saves its group alone, and every field reads back.
TEST_F(Settings, MqttSettingsSavedAndReadBack) {
    MqttSettings want;
    want.enabled = true;
    want.host = "broker.example.org";
    want.port = 8883;
    want.tls = true;
    want.tlsInsecure = true;
    want.user = "station";
    want.password = "p^w=rd \xE2\x82\xAC";
    want.prefix = "plant/hall 2";
    want.discovery = false;
    {
        auto s = Start();
        // Replaces every field at once with want.
        s->GetMqttSettings() = want;
        ASSERT_EQ(s->SaveMqtt(), 1);
    }
    const auto doc = ProfileFile::Parse(ReadFile(SettingsPath()));
    ASSERT_TRUE(doc);
    const struct {
        const char16_t* key;
        const char16_t* text;
    } stored[] = {{u"Enabled", u"1"},           {u"Host", u"broker.example.org"},
                  {u"Port", u"8883"},           {u"Tls", u"1"},
                  {u"TlsInsecure", u"1"},       {u"User", u"station"},
                  {u"Prefix", u"plant/hall 2"}, {u"Discovery", u"0"}};
    for (const auto& k : stored)
        EXPECT_EQ(doc->GetString(u"MQTT", k.key, u"missing"), k.text) << ToUtf8(k.key);
    auto s = Start();
    EXPECT_TRUE(m_messages.empty());
    // == compares the whole MqttSettings, password included.
    EXPECT_TRUE(s->GetMqttSettings() == want);
}

// Whatever a stored number reads as survives the station saving it and starting again,
// including numbers no dialog would give.
TEST_F(Settings, StoredNumbersReadTheSameAfterASave) {
    // Values out of range for their field: negatives, the int bounds, more than 32 bits and more
    // than 16 bits.
    const struct {
        const char16_t* key;
        const char16_t* text;
    } cases[] = {
        {u"time", u"-5"},          {u"time", u"-2147483648"},    {u"time", u"4294967291"},
        {u"time", u"99999999999"}, {u"LocalPortForData", u"-1"}, {u"LocalPortForCmd", u"70000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.key) + "=" + ToUtf8(c.text));
        ProfileFile doc;
        doc.SetString(u"DSNet", c.key, c.text);
        WriteSealed(doc);
        auto first = Start();
        // read refers into first, which stays alive, so its values can be compared after the
        // second start.
        const CSensorInfo& read = *first->GetBaseInfo();
        // Saving writes back whatever was read, whatever range it ended up in.
        first->SavePortInfo();
        first->SaveCmdInterval();
        auto again = Start();
        EXPECT_TRUE(m_messages.empty());
        // Only the round trip is checked, not any particular value.
        EXPECT_EQ(again->GetBaseInfo()->GetTimeForNet(), read.GetTimeForNet());
        EXPECT_EQ(again->GetBaseInfo()->GetDataPort(), read.GetDataPort());
        EXPECT_EQ(again->GetBaseInfo()->GetCmdPort(), read.GetCmdPort());
    }
}

TEST_F(Settings, WritesFailQuietlyWhenTheFolderIsGone) {
    auto s = Start();
    // Removing the folder after start makes every later save fail.
    std::filesystem::remove_all(Folder());
    EXPECT_EQ(s->SaveViewMode(), 0);
    EXPECT_EQ(s->SaveMd5(), 0);
    // A failed save recreates neither the folder nor the file.
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(Settings, NoBaseFolderMeansNoSettings) {
    CGlobalMember s;
    // An explicit empty base falls back to the environment, so clear it for this check.
    const char* keep[] = {"HYGROLOG_HOME", "XDG_DATA_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> saved;
    // Keeps each variable that is set so it can be put back after the check.
    for (const char* k : keep) {
        if (const char* v = std::getenv(k)) saved.emplace_back(k, v);
        ::unsetenv(k);
    }
    // With none of the three variables set, no base folder is found: InitSettingsFile returns 0
    // and leaves the path empty.
    EXPECT_EQ(s.InitSettingsFile(), 0);
    EXPECT_TRUE(s.GetSettingsPath().empty());
    // The checks above are EXPECT, not ASSERT, so the variables are restored even when one fails.
    for (const auto& [k, v] : saved)
        ::setenv(k.c_str(), v.c_str(), 1);
}

} // namespace
} // namespace hygro
