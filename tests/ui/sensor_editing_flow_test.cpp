// The operator's way from an empty station to sensors on the map: search the network,
// choose found sensors, place and name them, see their readings; then edit, delete and
// cancel halfway. Real station, real window, simulated sensors in the private network.
#include "acq/sensor_editing.h"
#include "app/app_core.h"
#include "charts/lumo_charts.h"
#include "db/db_lock.h"
#include "db/wifi_sensor_db.h"
#include "mail/mail_opt.h"
#include "map/map_layout.h"
#include "map/map_widget.h"
#include "settings/profile_file.h"
#include "support/lock_holder.h"
#include "support/messages.h"
#include "support/netns.h"
#include "support/settings_builder.h"
#include "support/simulator.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "ui/discovery_dialogs.h"
#include "ui/main_window.h"
#include "ui/sensor_dialogs.h"
#include "ui/sensor_views.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hygro::ui {
namespace {

using test::WaitFor;
using ::testing::ElementsAre;

// One sensor section of the settings that Start writes. An empty name makes it a found sensor
// rather than one in use. lastOctet is the last part of its 198.18.0.x address, and serial and
// number go into the section as given.
struct SensorSection {
    std::string name; // empty: a found sensor
    std::string folder;
    int serial = 0;
    int number = 0;
    int lastOctet = 2;
};

class SensorEditingFlow : public ::testing::Test {
  protected:
    // Every test skips outside the private network set up by the helper script, because the
    // station and the simulator bind to 198.18.0.x addresses.
    void SetUp() override {
        if (!test::InPrivateNetns()) GTEST_SKIP() << "runs inside tests/support/run_in_netns.sh";
    }
    // Station with these sensors (in-use ones first) and the simulator answering for
    // simulated ones; then the window as the operator sees it.
    void Start(const std::vector<SensorSection>& sensors, const std::vector<std::string>& simArgs,
               const char16_t* protocol = u"UDP") {
        test::SettingsBuilder settings;
        settings.LocalIp("198.18.0.1").Transport(protocol).DataPort(50200);
        int real = 0;
        // Start does not reorder the sensors, so a caller must list the named, in-use ones first.
        // Sections are numbered from 1 in the order given.
        for (std::size_t i = 0; i < sensors.size(); ++i) {
            const SensorSection& s = sensors[i];
            if (!s.name.empty()) ++real;
            settings.Sensor(static_cast<int>(i + 1))
                .Name(s.name.empty() ? "!XXX" + std::to_string(i + 1) : s.name)
                .Folder(s.folder)
                .Show(true)
                .SensorKey(u"colorR", u"0")
                .SensorKey(u"colorG", u"120")
                .SensorNumber(s.number)
                .Serial(s.serial)
                .Address("198.18.0." + std::to_string(s.lastOctet), 0);
        }
        // The in-use count comes first and the total second. For example, two named and two
        // unnamed sensors give Counts(2, 4).
        settings.Counts(real, static_cast<int>(sensors.size()));
        settings.Write(m_dir.path());
        // The simulator starts only when arguments are given. Tests without arguments have sensors
        // that never answer, so only database and window state changes in them.
        if (!simArgs.empty()) {
            m_sim = std::make_unique<test::Simulator>(m_dir.path() / "sim.log", simArgs);
            ASSERT_TRUE(m_sim->Started());
        }

        // The window holds a reference to the app, so the app is created first and must outlive
        // the window. TearDown keeps this by resetting the window before the app.
        m_app = std::make_unique<CAppForNimbo1App>();
        m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
        CAppForNimbo1Dlg* w = m_window.get();
        // The network and protocol hooks are set before InitGlobalValue and StartUp, so callbacks
        // raised while the station starts already reach the window.
        m_app->Net().Hooks().rxLed = [w](int index) { w->StartRxLed(index); };
        m_app->Net().Hooks().txLed = [w](int index) { w->StartTxLed(index); };
        m_app->Protocol().Hooks().setConnectLed = [w](int index, int on) { w->SetConnectLed(index, on); };
        m_app->Protocol().Hooks().serialRefreshed = [w](int index, int serial) {
            w->RefreshDiscoverySerial(index, serial);
        };
        // InitGlobalValue reads the settings just written to the temporary directory. The test
        // expects it to return 1.
        ASSERT_EQ(m_app->InitGlobalValue(m_dir.path()), 1);
        m_app->StartUp();
        m_window->InitDialog();
        m_window->resize(1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QTest::qWait(300); // first show
    }
    // The window is closed and the mail sender stopped before ShutDown. The window may be null
    // when Start failed or was skipped.
    void TearDown() override {
        if (m_window) m_window->close();
        g_MailSender.Stop();
        // Endpoint threads call into the window: end them before it goes.
        if (m_app) m_app->ShutDown();
        // The window is reset before the app, which it references.
        m_window.reset();
        m_app.reset();
    }

    // The live database. Readers of its tables go through Cell, Serials or Counts, which take the
    // database lock first.
    CWiFiSensorDatabase& Db() { return m_app->Database(); }
    // Sensor values read under the lock.
    template <typename T>
    T Cell(CTable_WiFiSensorDB* (CWiFiSensorDatabase::*table)(), int row, const char* column) {
        // The table is chosen by a member-function pointer. For example,
        // Cell<int>(&CWiFiSensorDatabase::GetTableDB, 0, "No.") reads the first row's number. The
        // lock is held only for this one read.
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        return CellValue<T>((Db().*table)(), row, column);
    }
    // Serials come from the Dev table over all TotalCount rows in row order: the in-use sensors
    // first, then the found ones.
    std::vector<int> Serials() {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        std::vector<int> v;
        for (int i = 0; i < Db().TotalCount(); ++i)
            v.push_back(CellValue<int>(Db().GetDevDB(), i, "Serial"));
        return v;
    }
    // Returns {in use, total}, the same order that Start passes to Counts.
    std::pair<int, int> Counts() {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        return {Db().RealCount(), Db().TotalCount()};
    }
    // Reads the settings file from disk, so it checks what was saved rather than what is held in
    // memory. An absent key yields "<missing>", which tells it apart from an empty value.
    std::u16string Saved(const char16_t* section, const char16_t* key) {
        const auto p = m_dir.path() / "Veltrix" / "Hygrolog" / "Settings.ini";
        return ProfileFile::Parse(test::ReadFile(p))->GetString(section, key, u"<missing>");
    }
    // Matches the exact action text, with "&&" as the menu shows it. Returns nullptr when no
    // action matches.
    QAction* MenuAction(const QString& text) {
        for (QAction* a : m_window->menuBar()->findChildren<QAction*>())
            if (a->text() == text) return a;
        return nullptr;
    }
    // fx and fy are fractions of the map pane's size. For example, 0.5, 0.5 on a pane 800 by 600
    // presses at (400, 300).
    void ClickMap(double fx, double fy) {
        map::CPicCtrl_WiFiSensor* mapPane = m_window->Map();
        const QPoint pos(static_cast<int>(fx * mapPane->width()), static_cast<int>(fy * mapPane->height()));
        // A press with the left button held is followed by a release with no buttons held.
        // sendEvent delivers both at once, so any dialog the click opens runs inside this call. A
        // handler for it must therefore be armed beforehand.
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons buttons =
                type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
            QMouseEvent e(type, pos, mapPane->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(mapPane, &e);
        }
    }
    // A null dialog gives null instead of a lookup.
    template <typename T> static T* Child(QWidget* dialog, const char* name) {
        return dialog ? dialog->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // "Get IP && Connection", one search, OK.
    void SearchOnce(int expectRows) {
        // The handler is armed before the menu action is triggered, because trigger blocks while
        // the dialog is modal. The search waits up to 60 s for the button to read "Search" again
        // and be enabled, then checks the row count and presses OK. ran shows that the dialog
        // actually appeared within 5 s.
        bool ran = false;
        test::OnNextModal(
            [&](QWidget* w) {
                ASSERT_NE(qobject_cast<CDlgGetIpAndConnect*>(w), nullptr);
                auto* search = Child<QPushButton>(w, "1118");
                auto* list = Child<QTableWidget>(w, "1117");
                ASSERT_NE(search, nullptr);
                ASSERT_NE(list, nullptr);
                QTest::mouseClick(search, Qt::LeftButton);
                EXPECT_TRUE(
                    WaitFor([&] { return search->text() == "Search" && search->isEnabled(); }, 60000));
                EXPECT_EQ(list->rowCount(), expectRows);
                QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
                ran = true;
            },
            5000);
        MenuAction("Get IP && Connection")->trigger();
        EXPECT_TRUE(ran);
    }
    // "Add Sensor" with the chooser's rows `rows` selected.
    void ChooseFound(const std::vector<int>& rows) {
        // Selecting with Select | Rows adds each whole row to the selection, so several found
        // sensors can be chosen in one pass before OK.
        test::OnNextModal([&](QWidget* w) {
            ASSERT_NE(qobject_cast<CDlgFindWiFiSensor*>(w), nullptr);
            auto* list = Child<QAbstractItemView>(w, "1106");
            ASSERT_NE(list, nullptr);
            for (int r : rows)
                list->selectionModel()->select(list->model()->index(r, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
            QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
        });
        MenuAction("Add Sensor")->trigger();
    }
    // Places the next pending sensor at (fx, fy) with this name, the first offered number
    // and the pending sensor at `ipRow` of the "IP:" list.
    void Place(double fx, double fy, const QString& name, int ipRow = 0) {
        // The name dialog opens on the map click, so the handler is armed first. ipRow picks which
        // pending sensor is placed, counted within the "IP:" list.
        test::OnNextModal([&](QWidget* w) {
            ASSERT_NE(qobject_cast<CDlgSetSensorName*>(w), nullptr);
            Child<QLineEdit>(w, "1010")->setText(name);
            Child<QComboBox>(w, "1104")->setCurrentIndex(ipRow);
            QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
        });
        ClickMap(fx, fy);
    }

    // Members are destroyed in reverse order, so the temporary directory outlives the simulator,
    // the app and the window that use files in it.
    test::TempDir m_dir;
    std::unique_ptr<test::Simulator> m_sim;
    std::unique_ptr<CAppForNimbo1App> m_app;
    std::unique_ptr<CAppForNimbo1Dlg> m_window;
};

TEST_F(SensorEditingFlow, FromAnEmptyStationToReadingsOnTheMapAndInTheTable) {
    Start({}, {"--count", "3", "--first-address", "198.18.0.2", "--first-serial", "30"});
    SearchOnce(3);
    // A search stores what it finds as found sensors: none in use, three in total.
    EXPECT_EQ(Counts(), std::make_pair(0, 3));
    EXPECT_THAT(Serials(), ElementsAre(30, 31, 32));
    // After the search, the saved data port is not "0".
    EXPECT_NE(Saved(u"DSNet", u"LocalPortForData"), u"0");

    test::MessageLog messages;
    // Choosing rows 0 and 2 takes those two out of the tables while they wait for a place. The
    // total drops from 3 to 1, and the cursor stays confined to the map until all are placed.
    ChooseFound({0, 2});
    EXPECT_EQ(m_window->PendingCount(), 2);
    EXPECT_EQ(Counts(), std::make_pair(0, 1));
    EXPECT_TRUE(m_window->CursorConfined());
    // Clicks outside the map do nothing while sensors wait for their place.
    QTest::mouseClick(m_window->menuBar(), Qt::LeftButton);

    // Each placement uses the first offered number. Placing the first sensor leaves one pending.
    Place(0.3, 0.2, "Freezer");
    EXPECT_EQ(m_window->PendingCount(), 1);
    Place(0.6, 0.7, "Bench");
    EXPECT_EQ(m_window->PendingCount(), 0);
    EXPECT_FALSE(m_window->CursorConfined());
    // The messages in order: one after the first placement asks for the next, and one when none
    // remain.
    EXPECT_EQ(messages.texts, (std::vector<QString>{"Please add sensor in the picture!", "Add Over!"}));
    EXPECT_EQ(Counts(), std::make_pair(2, 3));
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 0, "Name"), "Freezer");
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 1, "Name"), "Bench");
    // Numbers run from 1 in placement order, and positions are stored as fractions of the map, so
    // 0.7 is read back as about 0.7.
    EXPECT_EQ(Cell<int>(&CWiFiSensorDatabase::GetTableDB, 0, "No."), 1);
    EXPECT_EQ(Cell<int>(&CWiFiSensorDatabase::GetTableDB, 1, "No."), 2);
    EXPECT_NEAR(Cell<double>(&CWiFiSensorDatabase::GetPicDB, 1, "PosY"), 0.7, 0.01);
    EXPECT_EQ(Saved(u"LSensor", u"Rcount"), u"2");
    EXPECT_EQ(Saved(u"1", u"name"), u"Freezer");
    // No folder was entered, so section 2's folder is the name, "Bench".
    EXPECT_EQ(Saved(u"2", u"FolderName"), u"Bench");
    ASSERT_EQ(m_window->Map()->Boxes().Boxes().size(), 2u);
    EXPECT_EQ(m_window->Map()->Boxes().Boxes()[1].name, "Bench");
    EXPECT_EQ(m_window->Charts()->Count(), 2);
    EXPECT_EQ(m_window->Table()->rowCount(), 2);
    EXPECT_EQ(m_window->Tree()->RootItem()->childCount(), 2);

    // Readings arrive for both and land in their own folders.
    m_window->OnSettingTable();
    // Both rows show a humidity within 25 s, once simulator readings arrive over UDP.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !m_window->Table()->item(0, SensorTable::kColHumidity)->text().isEmpty() &&
                   !m_window->Table()->item(1, SensorTable::kColHumidity)->text().isEmpty();
        },
        25000));
    EXPECT_EQ(m_window->Table()->item(1, SensorTable::kColName)->text(), "Bench");
    const auto data = m_dir.path() / "Veltrix" / "Hygrolog";
    // Both folders exist by now. The folder test below shows that placing alone does not create
    // them.
    EXPECT_TRUE(std::filesystem::is_directory(data / "Freezer"));
    EXPECT_TRUE(std::filesystem::is_directory(data / "Bench"));
}

TEST_F(SensorEditingFlow, CancellingAfterOneOfThreeReturnsTheOthersInSerialOrder) {
    // Four found sensors with serials 3, 5, 7 and 9 at .2 to .5. There is no simulator.
    Start({{"", "", 3, 0, 2}, {"", "", 5, 0, 3}, {"", "", 7, 0, 4}, {"", "", 9, 0, 5}}, {});
    EXPECT_THAT(Serials(), ElementsAre(3, 5, 7, 9));
    test::MessageLog messages(MsgAnswer::Yes);
    // Only serial 5 stays in the tables while three wait, so the counts are (0, 1).
    ChooseFound({0, 2, 3}); // serials 3, 7, 9
    EXPECT_EQ(Counts(), std::make_pair(0, 1));
    // Row 1 of the "IP:" list is serial 7. After placing it, serial 5 is still found and serials 3
    // and 9 still wait, which gives (1, 2).
    Place(0.5, 0.5, "Lab", 1); // serial 7
    EXPECT_EQ(Counts(), std::make_pair(1, 2));
    // The next name dialog is closed with its close box and the question answered Yes.
    test::OnNextModal([&](QWidget* w) {
        ASSERT_NE(qobject_cast<CDlgSetSensorName*>(w), nullptr);
        w->close();
    });
    ClickMap(0.2, 0.2);
    // The pending sensors go back, leaving none.
    EXPECT_EQ(m_window->PendingCount(), 0);
    EXPECT_THAT(messages.texts, testing::Contains(QString("Add Over!")));
    EXPECT_THAT(messages.texts, testing::Contains(QString("Are you sure do not add sensor?")));
    // The two cancelled sensors rejoin the found ones sorted by serial. Serial 7 stays first as
    // the one in use, so the order is 7, 3, 5, 9.
    EXPECT_EQ(Counts(), std::make_pair(1, 4));
    EXPECT_THAT(Serials(), ElementsAre(7, 3, 5, 9));
    // Section 3 is the third row, serial 5. It is saved as six zero-padded digits.
    EXPECT_EQ(Saved(u"LSensor", u"Tcount"), u"4");
    EXPECT_EQ(Saved(u"3", u"Serial"), u"000005");
    EXPECT_FALSE(m_window->CursorConfined());
}

// The name dialog checks numbers and folders against the in-use sensors; without the
// tables it must not open with an empty list to check against.
TEST_F(SensorEditingFlow, ABusyTableAtTheClickOpensNoDialogAndTheSensorStillWaits) {
    // One found sensor with serial 3. There is no simulator.
    Start({{"", "", 3, 0, 2}}, {});
    test::MessageLog messages(MsgAnswer::Yes);
    ChooseFound({0});
    ASSERT_EQ(m_window->PendingCount(), 1);
    bool fired = false, asked = false;
    // The handler waits only 100 ms. The test relies on it firing with a null widget when no
    // dialog shows, which sets fired without asked.
    test::OnNextModal(
        [&](QWidget* w) {
            fired = true;
            asked = w != nullptr;
        },
        100);
    {
        // The lock is held elsewhere for up to 8 s while the map is clicked. The click then opens
        // no name dialog and reports "Add Failed!".
        test::LockHolder holder(m_app->DatabaseLock(), std::chrono::seconds(8));
        ASSERT_TRUE(holder.held());
        ClickMap(0.5, 0.5);
    }
    EXPECT_TRUE(WaitFor([&] { return fired; }, 10000));
    EXPECT_FALSE(asked);
    EXPECT_THAT(messages.texts, testing::Contains(QString("Add Failed!")));
    // The sensor is still pending and the cursor still confined, so a later click can still place
    // it.
    EXPECT_EQ(m_window->PendingCount(), 1);
    EXPECT_TRUE(m_window->CursorConfined());
    // The lock was released at the end of the block, so the same placement now succeeds: (1, 1).
    Place(0.5, 0.5, "Lab");
    EXPECT_EQ(Counts(), std::make_pair(1, 1));
}

TEST_F(SensorEditingFlow, TwoSensorsOfOneRoundNeverShareAFolder) {
    // Two found sensors, both chosen in one round.
    Start({{"", "", 3, 0, 2}, {"", "", 5, 0, 3}}, {});
    const auto data = m_dir.path() / "Veltrix" / "Hygrolog";
    test::MessageLog messages;
    ChooseFound({0, 1});
    Place(0.3, 0.3, "Freezer");
    ASSERT_EQ(m_window->PendingCount(), 1);
    // Placing alone writes no folder.
    EXPECT_FALSE(std::filesystem::exists(data / "Freezer")) << "made by its first stored reading only";

    // The folder follows the name: "freezer" is the first one's folder in another case.
    bool stayed = false;
    // The first OK with "freezer" is refused and the dialog stays open. The same handler then
    // enters "freezer 2", which the second OK stores as the folder.
    test::OnNextModal([&](QWidget* w) {
        ASSERT_NE(qobject_cast<CDlgSetSensorName*>(w), nullptr);
        Child<QLineEdit>(w, "1010")->setText("freezer");
        Child<QComboBox>(w, "1104")->setCurrentIndex(0);
        QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
        stayed = w->isVisible();
        Child<QLineEdit>(w, "1037")->setText("freezer 2");
        QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
    });
    ClickMap(0.6, 0.6);
    EXPECT_TRUE(stayed) << "the refused folder keeps the dialog open";
    EXPECT_THAT(messages.texts, testing::Contains(QString("Can't use this folder!")));
    EXPECT_EQ(m_window->PendingCount(), 0);
    EXPECT_EQ(Counts(), std::make_pair(2, 2));
    // The first folder keeps its case as entered. The edit and first-show tests below expect
    // upper-cased folders instead.
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 0, "Folder"), "Freezer");
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 1, "Folder"), "freezer 2");
}

TEST_F(SensorEditingFlow, TheHundredthSensorIsRefused) {
    // Ninety-nine in-use sensors numbered 1 to 99 at .2 to .100, plus one found sensor at .110
    // with serial 5000.
    std::vector<SensorSection> sensors;
    for (int i = 0; i < 99; ++i)
        sensors.push_back({"S" + std::to_string(i), "F" + std::to_string(i), 1000 + i, i + 1, 2 + i});
    sensors.push_back({"", "", 5000, 0, 110});
    Start(sensors, {});
    test::MessageLog messages;
    ChooseFound({0});
    // The refusal comes at choosing, so no name dialog follows and nothing is pending. Exactly one
    // message is shown, and the counts stay at (99, 100).
    EXPECT_EQ(m_window->PendingCount(), 0);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts[0].startsWith("At most 99 sensors can be in use"))
        << messages.texts[0].toStdString();
    EXPECT_EQ(Counts(), std::make_pair(99, 100));
}

TEST_F(SensorEditingFlow, DeletedSensorJoinsTheFoundSensorsBySerialAndKeepsItsHistory) {
    // Cold (serial 7, number 1) and Lab (serial 4, number 2) are in use. Serials 3 and 9 are
    // found.
    Start({{"Cold", "COLD", 7, 1, 2}, {"Lab", "LAB", 4, 2, 3}, {"", "", 3, 0, 4}, {"", "", 9, 0, 5}}, {});
    const auto data = m_dir.path() / "Veltrix" / "Hygrolog";
    std::filesystem::create_directories(data / "COLD" / "2026");
    test::WriteFile(data / "COLD" / "2026" / "Avg.cvs", "history");
    test::MessageLog messages(MsgAnswer::Yes);
    // The selected sensor is index 0, Cold, and the Yes answer confirms the delete.
    m_window->SetMenuSelectIndex(0);
    m_window->OnRbtninpicDelete();
    EXPECT_EQ(messages.texts, std::vector<QString>{"Are you sure you want to delete this Sensor!"});
    EXPECT_EQ(Counts(), std::make_pair(1, 4));
    // Lab stays in use first. Cold joins the found sensors between 3 and 9 by serial, which gives
    // 4, 3, 7, 9.
    EXPECT_THAT(Serials(), ElementsAre(4, 3, 7, 9));
    EXPECT_EQ(m_window->Table()->rowCount(), 1);
    EXPECT_EQ(m_window->Table()->item(0, SensorTable::kColName)->text(), "Lab");
    EXPECT_EQ(m_window->Tree()->RootItem()->childCount(), 1);
    EXPECT_EQ(m_window->Tree()->RootItem()->child(0)->text(0), "Lab");
    ASSERT_EQ(m_window->Map()->Boxes().Boxes().size(), 1u);
    EXPECT_EQ(m_window->Map()->Boxes().Boxes()[0].name, "Lab");
    EXPECT_EQ(m_window->Charts()->Count(), 1);
    // The table, tree, map and charts all drop to Lab alone, and the saved in-use count follows.
    EXPECT_EQ(Saved(u"LSensor", u"Rcount"), u"1");
    // Cold's section, now the third, keeps its name, and its history file is left untouched.
    EXPECT_EQ(Saved(u"3", u"name"), u"Cold");
    EXPECT_EQ(test::ReadFile(data / "COLD" / "2026" / "Avg.cvs"), "history");

    // "No" changes nothing.
    test::MessageLog refuse(MsgAnswer::No);
    // Index 0 is now Lab. Answering No leaves the counts as they were.
    m_window->SetMenuSelectIndex(0);
    m_window->OnRbtninpicDelete();
    EXPECT_EQ(Counts(), std::make_pair(1, 4));
}

TEST_F(SensorEditingFlow, EditRenamesTheTcpConnectionAndMovesTheFolder) {
    // The TCP Server transport, with one simulated sensor, serial 30, at .2.
    Start({{"Cold", "abc", 30, 1, 2}}, {"--sensor", "198.18.0.2,30"}, u"TCP Server");
    const auto data = m_dir.path() / "Veltrix" / "Hygrolog";
    std::filesystem::create_directories(data / "abc" / "2025");
    test::WriteFile(data / "abc" / "2025" / "Avg.cvs", "old history");
    // The connection is named "TcpClient" followed by the sensor name, so it appears under the old
    // name before the edit.
    ASSERT_TRUE(WaitFor([&] { return m_app->Net().GetSocketExt("TcpClientCold") != nullptr; }, 60000))
        << "the sensor connects over TCP";

    test::OnNextModal([&](QWidget* w) {
        ASSERT_NE(qobject_cast<CDlgEditOneOfSensor*>(w), nullptr);
        EXPECT_EQ(Child<QLineEdit>(w, "1127")->text(), "abc");
        // A list saved without the counts opened with their defaults.
        EXPECT_EQ(Child<QLineEdit>(w, "1150")->text(), "1");
        EXPECT_EQ(Child<QLineEdit>(w, "1151")->text(), "5");
        // Name, folder and both counts change together in one OK.
        Child<QLineEdit>(w, "1010")->setText("Freezer");
        Child<QLineEdit>(w, "1127")->setText("new");
        Child<QLineEdit>(w, "1150")->setText("4");
        Child<QLineEdit>(w, "1151")->setText("0");
        QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
    });
    m_window->SetMenuSelectIndex(0);
    m_window->OnRbtninpicEdit();

    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 0, "Name"), "Freezer");
    // The folder "new" is stored upper-cased. The connection is renamed with the sensor.
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 0, "Folder"), "NEW");
    EXPECT_EQ(m_app->Net().GetSocketExt("TcpClientCold"), nullptr);
    EXPECT_NE(m_app->Net().GetSocketExt("TcpClientFreezer"), nullptr);
    // The old folder's contents move to the new folder and the old folder is removed.
    EXPECT_EQ(test::ReadFile(data / "NEW" / "2025" / "Avg.cvs"), "old history");
    EXPECT_FALSE(std::filesystem::exists(data / "abc"));
    EXPECT_EQ(m_window->Table()->item(0, SensorTable::kColName)->text(), "Freezer");
    EXPECT_EQ(m_window->Tree()->RootItem()->child(0)->text(0), "Freezer");
    EXPECT_EQ(m_window->Map()->Boxes().Boxes()[0].name, "Freezer");
    EXPECT_EQ(Saved(u"1", u"FolderName"), u"NEW");
    EXPECT_EQ(Saved(u"1", u"name"), u"Freezer");
    // 0 is accepted for SilentAfter and is both stored and saved as given.
    EXPECT_EQ(Cell<int>(&CWiFiSensorDatabase::GetDevDB, 0, "AlarmAfter"), 4);
    EXPECT_EQ(Cell<int>(&CWiFiSensorDatabase::GetDevDB, 0, "SilentAfter"), 0);
    EXPECT_EQ(Saved(u"1", u"AlarmAfter"), u"4");
    EXPECT_EQ(Saved(u"1", u"SilentAfter"), u"0");
    // Readings keep coming over the renamed connection, into the new folder.
    ASSERT_TRUE(WaitFor(
        [&] {
            // The error_code overload ends the iteration when the folder is missing instead of
            // throwing. The wait succeeds once any .cvs file other than Avg.cvs appears.
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(data / "NEW", ec);
                 it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->path().extension() == ".cvs" && it->path().filename() != "Avg.cvs") return true;
            return false;
        },
        25000));
}

TEST_F(SensorEditingFlow, ASensorWithoutFolderIsAskedForOneAtFirstShow) {
    test::MessageLog messages;
    bool asked = false;
    // The dialog opens while Start shows the window, so the handler is armed before Start and
    // waits up to 5 s.
    test::OnNextModal(
        [&](QWidget* w) {
            auto* dlg = qobject_cast<CDlgEditOneOfSensor*>(w);
            ASSERT_NE(dlg, nullptr);
            asked = true;
            Child<QLineEdit>(w, "1127")->setText("x");
            QTest::mouseClick(Child<QPushButton>(w, "1008"), Qt::LeftButton);
        },
        5000);
    // Cold has an empty folder.
    Start({{"Cold", "", 30, 1, 2}}, {});
    EXPECT_TRUE(WaitFor([&] { return asked; }));
    // The entered "x" is stored upper-cased. Accepting it raises no message and creates the
    // folder.
    EXPECT_EQ(Cell<std::string>(&CWiFiSensorDatabase::GetDevDB, 0, "Folder"), "X");
    EXPECT_THAT(messages.texts, testing::IsEmpty());
    EXPECT_TRUE(std::filesystem::is_directory(m_dir.path() / "Veltrix" / "Hygrolog" / "X"));
}

} // namespace
} // namespace hygro::ui
