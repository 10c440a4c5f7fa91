// The alarm list and limits dialogs, offscreen. No network is started here.
#include "app/app_core.h"
#include "db/wifi_sensor_db.h"
#include "settings/profile_file.h"
#include "support/messages.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "ui/alarm_dialogs.h"
#include "util/message_box.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

// Looks up a label, then a line edit, by object name. A missing control yields text naming the id,
// so a comparison fails readably instead of crashing.
QString Text(QWidget* parent, const char* id) {
    if (auto* l = parent->findChild<QLabel*>(QString::fromLatin1(id))) return l->text();
    if (auto* e = parent->findChild<QLineEdit*>(QString::fromLatin1(id))) return e->text();
    return QStringLiteral("<no control %1>").arg(QString::fromLatin1(id));
}

// Sets the text directly, so no key events or validators are involved.
void Type(QWidget* parent, const char* id, const QString& text) {
    parent->findChild<QLineEdit*>(QString::fromLatin1(id))->setText(text);
}

// click() runs the button's handler before returning, so the dialog has accepted, refused or
// stayed open by then.
void Press(QWidget* parent, const char* id) {
    parent->findChild<QPushButton*>(QString::fromLatin1(id))->click();
}

using hygro::test::MessageLog;
using hygro::test::SendClosingKeys;
using hygro::test::SendKey;

// The checks run in order: humidity high, humidity low, temperature high, temperature low, then
// alarm-after. Only the first failure's message appears, as the last case shows: 81 is reported,
// while the alarm-after of 0 is not.
TEST(LimitDialog, OkChecksTheFieldsInOrder) {
    struct Case {
        QString hMax, hMin, tMax, tMin;
        QString message;          // empty: accepted
        QString alarmAfter = "1"; // checked after the four limits
    };
    // The cases probe the bounds 100 % and 0 % for humidity and 80 and -40 for temperature. A low
    // above its high is refused. Alarm-after takes trimmed whole numbers from 1 to 100 and refuses
    // 0, 101, -1, text, an empty field and 2.5.
    const Case cases[] = {
        {"100.0", "0.0", "80.0", "-40.0", ""}, // the defaults pass, -40 included
        {"95", "60", "8", "0", ""},
        {"100.1", "0.0", "80.0", "-40.0", "Humidity's hight limit is error!"},
        {"50", "60", "80", "-40", "Humidity's low limit is error!"},
        {"100", "0", "81", "-40", "Temperature's hight limit is error!"},
        {"100", "0", "20", "25", "Temperature's low limit is error!"},
        {"100", "0", "80", "-41", "Temperature's low limit is error!"},
        {"x", "y", "z", "w", ""}, // not a number reads as 0: all four 0
        {"120", "-5", "99", "-99", "Humidity's hight limit is error!"},
        {"100", "0", "80", "-40", "", "100"},
        {"100", "0", "80", "-40", "", " 7 "},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", "0"},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", "101"},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", "-1"},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", "three"},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", ""},
        {"100", "0", "80", "-40", "Alarm after must be 1 to 100!", "2.5"},
        {"100", "0", "81", "-40", "Temperature's hight limit is error!", "0"}, // the limits first
    };
    for (const Case& c : cases) {
        // A fresh log per case holds only that case's messages; it answers Ok, so no message box
        // blocks the test.
        MessageLog messages;
        CDlgSetSensorLimit dlg;
        dlg.SetInfo(c.hMax, c.hMin, c.tMax, c.tMin);
        dlg.show();
        Type(&dlg, "1150", c.alarmAfter);
        Press(&dlg, "1008");
        // Labels a failing case by its humidity high and alarm-after.
        const std::string what = c.hMax.toStdString() + " / " + c.alarmAfter.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.texts.empty()) << what;
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg.isVisible());
            // The expected value is the trimmed number: " 7 " gives 7.
            EXPECT_EQ(dlg.GetAlarmAfter(), c.alarmAfter.trimmed().toInt()) << what;
        } else {
            EXPECT_EQ(messages.texts, std::vector<QString>{c.message}) << what;
            EXPECT_TRUE(dlg.isVisible()) << "stays open";
            EXPECT_NE(dlg.result(), QDialog::Accepted);
        }
    }
}

// The fifth SetInfo argument prefills alarm-after. Accepting reads the fields back as numbers, so
// " 20" gives 20.
TEST(LimitDialog, GivesTheCheckedValuesAndCancelKeepsNothing) {
    CDlgSetSensorLimit dlg;
    dlg.SetInfo("70.5", " 20", "30.25", "-12", 42);
    dlg.show();
    EXPECT_EQ(Text(&dlg, "1150"), "42");
    Press(&dlg, "1008");
    double hMax = 0, hMin = 0, tMax = 0, tMin = 0;
    dlg.GetLimit(hMax, hMin, tMax, tMin);
    EXPECT_EQ((SensorLimits{hMax, hMin, tMax, tMin}), (SensorLimits{70.5, 20, 30.25, -12}));
    EXPECT_EQ(dlg.GetAlarmAfter(), 42);

    CDlgSetSensorLimit cancelled;
    cancelled.SetInfo("70", "20", "30", "-12", 9);
    cancelled.show();
    Type(&cancelled, "1150", "3");
    // After Cancel, GetAlarmAfter gives kAlarmAfterDefault, not the 9 passed in nor the 3 typed.
    Press(&cancelled, "1117");
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.GetAlarmAfter(), kAlarmAfterDefault) << "nothing accepted";
}

TEST(LimitDialog, EnterEscapeAndAltF4DoNotClose) {
    CDlgSetSensorLimit dlg;
    dlg.SetInfo("100", "0", "80", "-40");
    dlg.show();
    QWidget* edit = dlg.findChild<QLineEdit*>("1051");
    // The keys go both to the dialog and to one of its edits, since either could handle them.
    for (QWidget* target : {static_cast<QWidget*>(&dlg), edit})
        SendClosingKeys(target);
    // Lets any queued close run before visibility is checked.
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
}

class AlarmListTest : public ::testing::Test {
  protected:
    // Lays out the sealed one-sensor settings from ColdRoomSettings, which InitGlobalValue must
    // accept with 1. It then loads the tables and the device list, so sensor 0 is section "1" of
    // the file.
    void SetUp() override {
        const ProfileFile doc = hygro::test::ColdRoomSettings();
        hygro::test::WriteSealedSettings(m_dir.path(), doc);
        ASSERT_EQ(m_app.InitGlobalValue(m_dir.path()), 1);
        m_app.Database().InitAllDB();
        m_app.AddValueToDB();
    }
    // The alarm records live under the data path, in the sensor's folder "cold".
    std::filesystem::path AlarmFile() { return m_app.Settings().GetDataPath() / "cold" / "Alarm.txt"; }
    void WriteAlarms(const std::string& content) {
        std::filesystem::create_directories(AlarmFile().parent_path());
        hygro::test::WriteFile(AlarmFile(), content);
    }
    // Reads Settings.ini back from disk. "<missing>" makes an unsaved key fail visibly.
    std::u16string Saved(const char16_t* key) {
        const auto p = m_dir.path() / "Veltrix" / "Hygrolog" / "Settings.ini";
        return ProfileFile::Parse(hygro::test::ReadFile(p))->GetString(u"1", key, u"<missing>");
    }
    static QString Cell(const QTableView* list, int row, int column) {
        return list->model()->index(row, column).data().toString();
    }

    // Declared before m_app, so the app is destroyed before the folder is removed.
    hygro::test::TempDir m_dir;
    CAppForNimbo1App m_app;
};

// A count line, then one record per line: a timestamp, then signed humidity and temperature, each
// line ended with CRLF.
const std::string kTwoRecords = "Count=00002\r\n"
                                "2026-12-10 10:00:00 +85.0,+09.0\r\n"
                                "2026-12-10 10:00:10 -01.5,-12.5\r\n";

TEST_F(AlarmListTest, ListsEveryRecordWithTheLimits) {
    WriteAlarms(kTwoRecords);
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), "Alarm Data");
    EXPECT_EQ(Text(&dlg, "1066"), "95.0%");
    EXPECT_EQ(Text(&dlg, "1067"), "60.0%");
    EXPECT_EQ(Text(&dlg, "1068"), QString("8.0") + QChar(0x2103));
    EXPECT_EQ(Text(&dlg, "1069"), QString("0.0") + QChar(0x2103));

    // Rows follow the file's order. Values lose their sign padding: "+09.0" becomes "9.0" and
    // "-01.5" becomes "-1.5".
    const QTableView* list = dlg.List();
    ASSERT_EQ(list->model()->rowCount(), 2);
    const QStringList titles = {"Name", "Time", "Humidity", "Temperature"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
    EXPECT_EQ(Cell(list, 0, 0), "Cold room");
    EXPECT_EQ(Cell(list, 0, 1), "2026-12-10 10:00:00");
    EXPECT_EQ(Cell(list, 0, 2), "85.0%");
    EXPECT_EQ(Cell(list, 0, 3), QString("9.0") + QChar(0x2103));
    EXPECT_EQ(Cell(list, 1, 2), "-1.5%");
    EXPECT_EQ(Cell(list, 1, 3), QString("-12.5") + QChar(0x2103));

    std::uint16_t y, mo, d, h, mi, s;
    dlg.GetAlarmTime(y, mo, d, h, mi, s);
    // The newest listed record is the second one, at 10:00:10.
    EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}), (std::vector<int>{2026, 12, 10, 10, 0, 10}));
    EXPECT_EQ(dlg.GetIsClear(), 0);

    const auto widths = CDlgAllErrorData::ColumnWidths(list->width());
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(list->columnWidth(c), widths[static_cast<std::size_t>(c)]) << c;
    // For a width of 626, the first two columns are each twice as wide as the last two.
    EXPECT_EQ(CDlgAllErrorData::ColumnWidths(626), (std::array<int, 4>{202, 202, 101, 101}));
}

// Clearing empties the list and sets GetIsClear to 1, but the alarm file keeps its bytes.
TEST_F(AlarmListTest, ClearAlarmEmptiesTheListButLeavesTheFileToTheCaller) {
    WriteAlarms(kTwoRecords);
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    Press(&dlg, "1064");
    EXPECT_EQ(dlg.List()->model()->rowCount(), 0);
    EXPECT_EQ(dlg.GetIsClear(), 1);
    EXPECT_EQ(dlg.Outcome().newestListed.wSecond, 10) << "the time of the newest record listed stays";
    EXPECT_EQ(hygro::test::ReadFile(AlarmFile()), kTwoRecords);
}

TEST_F(AlarmListTest, MissingOrDamagedFiles) {
    struct Case {
        const char* name;
        std::string content; // empty: no file
        int rows;
        int newestSecond;
    };
    const Case cases[] = {
        {"no file", "", 0, 0},
        {"garbage", std::string(100, 'x'), 0, 0},
        {"count beyond the records", "Count=00009\r\n2026-12-10 10:00:00 +85.0,+09.0\r\n", 1, 0},
        {"torn last record", kTwoRecords.substr(0, kTwoRecords.size() - 5), 1, 0},
    };
    for (const Case& c : cases) {
        // Each case starts with no file; std::filesystem::remove simply returns false when there
        // is none.
        std::filesystem::remove(AlarmFile());
        if (!c.content.empty()) WriteAlarms(c.content);
        CDlgAllErrorData dlg(m_app);
        dlg.SetInfo(0);
        EXPECT_EQ(dlg.List()->model()->rowCount(), c.rows) << c.name;
        const SystemTime t = dlg.Outcome().newestListed;
        // With nothing listed, the newest time stays zero. The only record that survives the
        // damaged cases is at 10:00:00, hence second 0.
        EXPECT_EQ(t.wYear, c.rows ? 2026 : 0) << c.name;
        EXPECT_EQ(t.wSecond, c.newestSecond) << c.name;
    }
}

TEST_F(AlarmListTest, SetLimitStoresAndSavesAtOnce) {
    MessageLog messages;
    SetAlarmAfter(m_app.Database(), 0, 4);
    SetSilentAfter(m_app.Database(), 0, 9);
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    QStringList shown;
    // The handler runs inside the limit dialog's own event loop. OnSetLimit below blocks until
    // that dialog closes.
    hygro::test::OnNextModal([&](QWidget* w) {
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->windowTitle(), "Limit");
        shown = {Text(w, "1051"), Text(w, "1052"), Text(w, "1045"), Text(w, "1046"), Text(w, "1150")};
        // The first two Oks are refused, one for humidity high and one for alarm-after, and give
        // exactly the two messages checked after it.
        Type(w, "1051", "150"); // refused, the dialog stays
        Press(w, "1008");
        EXPECT_TRUE(w->isVisible());
        Type(w, "1051", "90");
        Type(w, "1046", "-2.5");
        Type(w, "1150", "0"); // refused as well
        Press(w, "1008");
        EXPECT_TRUE(w->isVisible());
        Type(w, "1150", "3");
        Press(w, "1008");
    });
    dlg.OnSetLimit();
    EXPECT_EQ(shown, (QStringList{"95.0", "60.0", "8.0", "0.0", "4"}));
    EXPECT_EQ(messages.texts,
              (std::vector<QString>{"Humidity's hight limit is error!", "Alarm after must be 1 to 100!"}));
    EXPECT_EQ(Text(&dlg, "1066"), "90.0%");
    EXPECT_EQ(Text(&dlg, "1069"), QString("-2.5") + QChar(0x2103));
    EXPECT_EQ(GetSensorLimits(m_app.Database(), 0), (SensorLimits{90, 60, 8, -2.5}));
    EXPECT_EQ(GetAlarmAfter(m_app.Database(), 0), 3);
    // Silent-after keeps the 9 set before: the limit dialog does not write it.
    EXPECT_EQ(GetSilentAfter(m_app.Database(), 0), 9) << "not the limit dialog's";
    EXPECT_EQ(Saved(u"HMax"), u"90.0");
    EXPECT_EQ(Saved(u"TMin"), u"-2.5");
    EXPECT_EQ(Saved(u"AlarmAfter"), u"3");
    EXPECT_EQ(Saved(u"SilentAfter"), u"9");
    {
        // Saved with a fresh checksum: the next start takes the file as it is.
        CAppForNimbo1App again;
        ASSERT_EQ(again.InitGlobalValue(m_dir.path()), 1);
        again.Database().InitAllDB();
        again.AddValueToDB();
        EXPECT_EQ(GetSensorLimits(again.Database(), 0), (SensorLimits{90, 60, 8, -2.5}));
        EXPECT_EQ(GetAlarmAfter(again.Database(), 0), 3);
        EXPECT_EQ(GetSilentAfter(again.Database(), 0), 9);
        EXPECT_FALSE(
            std::filesystem::exists(m_dir.path() / "Veltrix" / "Hygrolog" / "Settings.ini.rejected"));
    }

    // Alarm-after is typed but cancelled, so 3 must remain.
    hygro::test::OnNextModal([&](QWidget* w) {
        Type(w, "1150", "50");
        Press(w, "1117");
    });
    dlg.OnSetLimit();
    EXPECT_EQ(GetSensorLimits(m_app.Database(), 0), (SensorLimits{90, 60, 8, -2.5}))
        << "Cancel changes nothing";
    EXPECT_EQ(GetAlarmAfter(m_app.Database(), 0), 3) << "Cancel changes nothing";
}

// Shown temperatures are converted: 8 °C is 8 × 1.8 + 32 = 46.4 °F, and -12.5 °C is 9.5 °F. Typed
// °F is stored as °C: 77.0 becomes 25 and 35.6 becomes 2. Humidity is unaffected.
TEST_F(AlarmListTest, InFahrenheitLimitsAndRecordsAreShownAndTypedInFahrenheitAndStoredInCelsius) {
    WriteAlarms(kTwoRecords);
    m_app.Settings().SetTemperatureUnit(TemperatureUnit::Fahrenheit);
    MessageLog messages;
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    const QChar f(0x2109);
    EXPECT_EQ(Text(&dlg, "1068"), QString("46.4") + f); // 8.0 °C
    EXPECT_EQ(Text(&dlg, "1069"), QString("32.0") + f);
    EXPECT_EQ(Cell(dlg.List(), 0, 3), QString("48.2") + f); // 9.0 °C
    EXPECT_EQ(Cell(dlg.List(), 1, 3), QString("9.5") + f);  // -12.5 °C
    EXPECT_EQ(Cell(dlg.List(), 0, 2), "85.0%");

    QStringList shown, units;
    hygro::test::OnNextModal([&](QWidget* w) {
        ASSERT_NE(w, nullptr);
        shown = {Text(w, "1045"), Text(w, "1046")};
        // Counts only the labels whose whole text is the °F sign.
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text() == QString(f)) units << l->text();
        // 177 °F is 80.6 °C, above the 80 °C high bound, so Ok is refused.
        Type(w, "1045", "177"); // 80.6 °C: out of range in °F as in °C
        Press(w, "1008");
        EXPECT_TRUE(w->isVisible());
        Type(w, "1045", "77.0");
        Type(w, "1046", "35.6");
        Press(w, "1008");
    });
    dlg.OnSetLimit();
    EXPECT_EQ(shown, (QStringList{"46.4", "32.0"}));
    EXPECT_EQ(units.size(), 2) << "both temperature fields say \u2109";
    EXPECT_EQ(messages.texts, std::vector<QString>{"Temperature's hight limit is error!"});
    EXPECT_EQ(GetSensorLimits(m_app.Database(), 0), (SensorLimits{95, 60, 25, 2}));
    EXPECT_EQ(Saved(u"TMax"), u"25.0") << "the device list stays in \u2103";
    EXPECT_EQ(Text(&dlg, "1068"), QString("77.0") + f);
    EXPECT_EQ(Text(&dlg, "1069"), QString("35.6") + f);
}

// The button named 1070 closes the list; the newest listed time stays and cleared stays false.
TEST_F(AlarmListTest, AcknowledgeClosesTheListLikeTheCloseBox) {
    WriteAlarms(kTwoRecords);
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    Press(&dlg, "1070");
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.Outcome().newestListed.wSecond, 10) << "what it listed counts as seen";
    EXPECT_FALSE(dlg.Outcome().cleared);
}

// Return, Escape and Alt+F4 leave it open; only close() hides it.
TEST_F(AlarmListTest, OnlyTheCloseBoxCloses) {
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    SendKey(&dlg, Qt::Key_Return);
    SendKey(&dlg, Qt::Key_Escape);
    SendKey(&dlg, Qt::Key_F4, Qt::AltModifier);
    SendKey(dlg.List(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
}

// Pictures for a person to look at: build/ui-shots/alarm-list.png, limit.png.
TEST_F(AlarmListTest, RenderForAPerson) {
    // Writes PNGs under ui-shots in the current directory. processEvents lets the layout settle
    // before each grab.
    WriteAlarms(kTwoRecords);
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    CDlgAllErrorData dlg(m_app);
    dlg.SetInfo(0);
    dlg.show();
    QApplication::processEvents();
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString((out / "alarm-list.png").string())));
    CDlgSetSensorLimit limit;
    limit.SetInfo("95.0", "60.0", "8.0", "0.0");
    limit.show();
    QApplication::processEvents();
    ASSERT_TRUE(limit.grab().save(QString::fromStdString((out / "limit.png").string())));
}

} // namespace
} // namespace hygro::ui
