/*
 * Tests the sensor table and tree widgets against an in-memory sensor database, with no network or
 * station. A global test environment provides one QApplication, offscreen unless a platform is
 * already set. ViewsTest inserts rows at an index into all six tables and updates the in-use
 * count, as the add procedure does. The table and tree are then built or updated from the
 * database, and their cells, item data, handles and signals are compared against it. Further tests
 * check the column width formula, the header layout, alarm-cell click handling and font coverage
 * of two symbols.
 */
#include "db/wifi_sensor_db.h"
#include "support/widgets.h"
#include "ui/sensor_views.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPushButton>
#include <array>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hygro::ui {
namespace {

// One QApplication for the whole binary, on the test thread, unless the test main
// already made one.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    // An existing application, for example one made by the test main, is reused. The offscreen
    // platform is set only when QT_QPA_PLATFORM is empty, so a real display can still be chosen.
    void SetUp() override {
        if (QApplication::instance() != nullptr) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override { m_app.reset(); }

  private:
    // QApplication keeps references to argc and argv, so both are members that live as long as
    // m_app.
    int m_argc = 1;
    char m_name[16] = "ui_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QApplication> m_app;
};
// Registered during static initialisation, before any test runs. gtest deletes the environment at
// exit.
[[maybe_unused]] const auto* const g_qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment); // gtest owns it

// U+2103, the degree Celsius sign.
const QString kCelsius = QString(QChar(0x2103));

// 101.0 marks a value with no reading. The table shows such cells empty, as the Lab row below
// shows.
struct SensorRow {
    std::string name;
    std::string time = "";
    double humidity = 101.0;
    double temperature = 101.0;
    int alarm = 0;
};

// Database with in-use sensors; rows are inserted at an index in all six tables, the
// way the add procedure does it.
class ViewsTest : public ::testing::Test {
  protected:
    // All tables are initialised before any row is added.
    ViewsTest() { m_db.InitAllDB(); }

    // AddOneRow must return the index it inserted at in every table. A failed ASSERT here returns
    // from Insert only, not from the test. Only the Dev table gets the name.
    void Insert(int index, const SensorRow& s) {
        for (CTable_WiFiSensorDB* t : {m_db.GetDevDB(), m_db.GetPicDB(), m_db.GetLumoDB(), m_db.GetNetDB(),
                                       m_db.GetTableDB(), m_db.GetTreeDB()})
            ASSERT_EQ(t->AddOneRow(index), index);
        CTable_WiFiSensorDB* dev = m_db.GetDevDB();
        dev->GetRow(index)->SetValue(dev, "Name", s.name);
        SetTable(index, s);
        m_db.InsertedInUse();
    }
    // Appends after the last in-use sensor, in front of any found rows.
    void Append(const SensorRow& s) { Insert(m_db.RealCount(), s); }
    void AppendNamed(std::initializer_list<const char*> names) {
        for (const char* n : names)
            Append({n});
    }
    // "No." is written as index + 1, the same 1-based numbering the station uses.
    void SetTable(int index, const SensorRow& s) {
        CTable_WiFiSensorDB* table = m_db.GetTableDB();
        CRow_DB_WiFiSensor* row = table->GetRow(index);
        row->SetValue(table, "No.", index + 1);
        row->SetValue(table, "Time", s.time);
        row->SetValue(table, "Humidity", s.humidity);
        row->SetValue(table, "Temperature", s.temperature);
        row->SetValue(table, "Alarm", s.alarm);
    }
    // SetCounts takes the total first and the in-use count second, the reverse of Counts() in the
    // flow test.
    void Remove(int index) {
        for (CTable_WiFiSensorDB* t : {m_db.GetDevDB(), m_db.GetPicDB(), m_db.GetLumoDB(), m_db.GetNetDB(),
                                       m_db.GetTableDB(), m_db.GetTreeDB()})
            ASSERT_EQ(t->DeleteRow(index), 1);
        m_db.SetCounts(m_db.TotalCount() - 1, m_db.RealCount() - 1);
    }
    // h starts at 0, which is what the caller gets if the cell yields nothing.
    int Handle(int index) {
        int h = 0;
        m_db.GetTreeDB()->GetRow(index)->GetValue("HTREEITEM", h);
        return h;
    }

    CWiFiSensorDatabase m_db;
};

// ---- table layout ----

TEST(SensorTableWidths, FollowTheFortyNinthsOfTheInnerWidth) {
    // The inner width is the width minus 6, split into 49 parts of 3, 6, 9, 12, 6, 6, 4 and 3. For
    // 986 it is 980 / 49 = 20, giving 60, 120 and so on. The remainder goes to Alarm: 986 + 48
    // leaves 48, so Alarm is 108. For 54 the part is 0 and Alarm gets all 48. Widths at or below 6
    // give zeros.
    struct Case {
        int width;
        std::array<int, 9> expected; // the hidden dew point column last, at 0
    };
    const Case cases[] = {
        {986, {60, 120, 180, 240, 120, 120, 80, 60, 0}},
        {986 + 48, {60, 120, 180, 240, 120, 120, 80, 108, 0}}, // remainder goes to "Alarm"
        {55, {3, 6, 9, 12, 6, 6, 4, 3, 0}},
        {54, {0, 0, 0, 0, 0, 0, 0, 48, 0}},
        {6, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-100, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {INT_MIN, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SensorTable::ColumnWidths(c.width), c.expected) << "width " << c.width;
    // With the dew point: fifty-fifths; the name gives a twentieth to the temperature.
    EXPECT_EQ(SensorTable::ColumnWidths(1106, true),
              (std::array<int, 9>{60, 120, 160, 240, 120, 140, 80, 60, 120}));

    // With the dew point, 1106 - 6 = 1100 / 55 = 20. Name takes 8 parts instead of 9, temperature
    // 7 instead of 6, and dew point 6. At INT_MAX the columns sum to INT_MAX - 6 with no negative
    // width, so the sum does not overflow.
    for (const bool dewPoint : {false, true}) {
        const auto huge = SensorTable::ColumnWidths(INT_MAX, dewPoint);
        long long sum = 0;
        for (int w : huge) {
            EXPECT_GE(w, 0);
            sum += w;
        }
        EXPECT_EQ(sum, static_cast<long long>(INT_MAX) - 6);
    }
}

TEST(SensorTableLayout, HeadTitlesAlignmentsAndWidthsOnResize) {
    SensorTable table;
    const char* titles[] = {"No.",         "Model", "Name",  "Time",     "Humidity",
                            "Temperature", "Graph", "Alarm", "Dew Point"};
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    const Qt::Alignment align[] = {Qt::AlignCenter,
                                   left,
                                   left,
                                   Qt::AlignCenter,
                                   Qt::AlignCenter,
                                   Qt::AlignCenter,
                                   Qt::AlignCenter,
                                   Qt::AlignCenter,
                                   Qt::AlignCenter};
    // There are nine columns. The dew point column is last logically but is moved visually.
    ASSERT_EQ(table.columnCount(), 9);
    for (int c = 0; c < 9; ++c) {
        const QTableWidgetItem* head = table.horizontalHeaderItem(c);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->text(), QString::fromLatin1(titles[c]));
        EXPECT_EQ(Qt::Alignment(head->textAlignment()), align[c]) << c;
    }
    table.resize(986, 300);
    table.show();
    QApplication::processEvents();
    for (const bool dewPoint : {false, true}) {
        table.SetDewPointShown(dewPoint);
        QApplication::processEvents();
        // The column is hidden exactly when the dew point is off.
        EXPECT_EQ(table.isColumnHidden(SensorTable::kColDewPoint), !dewPoint);
        // Shown right after the temperature, the others in their places.
        EXPECT_EQ(table.horizontalHeader()->visualIndex(SensorTable::kColDewPoint),
                  SensorTable::kColTemperature + 1);
        EXPECT_EQ(table.horizontalHeader()->logicalIndex(SensorTable::kColTemperature),
                  SensorTable::kColTemperature);
        // Widths follow ColumnWidths for the table's 986 width. The hidden column is checked only
        // when it is shown.
        const auto expected = SensorTable::ColumnWidths(986, dewPoint);
        for (int c = 0; c < 9; ++c)
            if (c != SensorTable::kColDewPoint || dewPoint)
                EXPECT_EQ(table.columnWidth(c), expected[static_cast<std::size_t>(c)])
                    << c << " " << dewPoint;
    }
}

// ---- table contents ----

TEST_F(ViewsTest, TableBuildShowsStoredValuesWithoutUnits) {
    // TableUpDate writes stored values without units. Humidity 100.0 is shown, but temperature
    // 100.5 gives an empty cell. Alarm 0 shows "-", and alarms 1 and 2 show "Alarm".
    Append({"Lab", "", 101.0, 101.0, 0});                  // loaded without readings
    Append({"Hall", "2024-3-7 9:5:0", 45.6, -12.5, 1});    // stored values
    Append({"Cellar", "2024-3-7 9:5:0", 100.0, 100.5, 2}); // 100.0 is shown, above it not
    SensorTable table;
    table.TableUpDate(m_db);
    ASSERT_EQ(table.rowCount(), 3);

    const std::vector<std::vector<QString>> expected = {
        {"1", "AM232", "Lab", "", "", "", "-"},
        {"2", "AM232", "Hall", "2024-3-7 9:5:0", "45.6", "-12.5", "Alarm"},
        {"3", "AM232", "Cellar", "2024-3-7 9:5:0", "100.0", "", "Alarm"},
    };
    // Column 6 is skipped because it holds a button rather than an item.
    const int columns[] = {0, 1, 2, 3, 4, 5, 7};
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < 7; ++i) {
            const QTableWidgetItem* cell = table.item(r, columns[i]);
            ASSERT_NE(cell, nullptr) << r << "," << columns[i];
            EXPECT_EQ(cell->text(), expected[r][i]) << r << "," << columns[i];
        }
    // The dew point of the stored values; none without a reading, "Error!" for a stored error.
    EXPECT_EQ(table.item(0, SensorTable::kColDewPoint)->text(), "");
    EXPECT_EQ(table.item(1, SensorTable::kColDewPoint)->text(), "-21.9" + kCelsius);
    EXPECT_EQ(table.item(2, SensorTable::kColDewPoint)->text(), "");
    // Only the newer-than-seen alarm is red.
    EXPECT_EQ(table.item(1, 7)->foreground(), QBrush());
    EXPECT_EQ(table.item(2, 7)->foreground().color(), QColor(255, 0, 0));
}

TEST_F(ViewsTest, RefreshRowFormatsTheReading) {
    struct Case {
        double h, t;
        int alarm;
        QString humidity, temperature, alarmText;
        bool red;
        QString dewPoint;
    };
    // RefreshRow adds units. Humidity of 99.9 or more, temperature of 80.0 or more, and NaN show
    // "Error!", and the dew point shows "Error!" whenever either value does. Humidity 0 gives no
    // dew point. 23.45 and 0.04 round down to 23.4 and 0.0, and -0.04 keeps its sign as -0.0.
    const Case cases[] = {
        {45.6, 23.4, 0, "45.6%", "23.4" + kCelsius, "-", false, "11.0" + kCelsius},
        {99.8, -12.5, 0, "99.8%", "-12.5" + kCelsius, "-", false, "-12.5" + kCelsius},
        {99.9, 80.0, 2, "Error!", "Error!", "Alarm", true, "Error!"},
        {100.0, 79.9, 1, "Error!", "79.9" + kCelsius, "Alarm", false, "Error!"},
        {50.0, 80.0, 0, "50.0%", "Error!", "-", false, "Error!"},
        {NAN, NAN, 2, "Error!", "Error!", "Alarm", true, "Error!"},
        {0.04, -0.04, 0, "0.0%", "-0.0" + kCelsius, "-", false, "-74.8" + kCelsius},
        {0.0, 20.0, 0, "0.0%", "20.0" + kCelsius, "-", false, ""}, // no dew point for dry air
        {23.45, 23.449, 0, "23.4%", "23.4" + kCelsius, "-", false, "1.4" + kCelsius},
    };
    Append({"S1"});
    SensorTable table;
    table.TableUpDate(m_db);
    for (const Case& c : cases) {
        // The time is passed through as stored.
        SetTable(0, {"S1", "2024-12-31 23:59:5", c.h, c.t, c.alarm});
        table.RefreshRow(m_db, 0);
        SCOPED_TRACE(::testing::Message() << "h=" << c.h << " t=" << c.t << " alarm=" << c.alarm);
        EXPECT_EQ(table.item(0, 3)->text(), "2024-12-31 23:59:5");
        EXPECT_EQ(table.item(0, 4)->text(), c.humidity);
        EXPECT_EQ(table.item(0, 5)->text(), c.temperature);
        EXPECT_EQ(table.item(0, 7)->text(), c.alarmText);
        EXPECT_EQ(table.item(0, 7)->foreground().color() == QColor(255, 0, 0), c.red);
        EXPECT_EQ(table.item(0, SensorTable::kColDewPoint)->text(), c.dewPoint);
    }
    // Rows the table does not have are ignored.
    table.RefreshRow(m_db, 1);
    // Row 1 does not exist and -1 is negative. Neither changes the table.
    table.RefreshRow(m_db, -1);
    EXPECT_EQ(table.rowCount(), 1);
}

TEST_F(ViewsTest, AddedSensorRowHasNoReadingsAndShiftsTheOthers) {
    AppendNamed({"A", "B"});
    SensorTable table;
    table.TableUpDate(m_db);
    // The database row gets values, but the inserted table row shows none.
    Insert(1, {"New", "2024-1-1 0:0:0", 45.0, 20.0, 2});
    table.AddDevToTableCtrl(m_db, 1);
    ASSERT_EQ(table.rowCount(), 3);
    EXPECT_EQ(table.item(0, 2)->text(), "A");
    EXPECT_EQ(table.item(1, 2)->text(), "New");
    EXPECT_EQ(table.item(2, 2)->text(), "B");
    for (int c : {3, 4, 5})
        EXPECT_EQ(table.item(1, c)->text(), "") << c;
    // The alarm text still follows the stored alarm, 2.
    EXPECT_EQ(table.item(1, 7)->text(), "Alarm");
    // Every row, the shifted one included, has its graph widget.
    for (int r = 0; r < 3; ++r)
        EXPECT_NE(table.cellWidget(r, 6), nullptr) << r;

    // Out-of-range adds and deletes are ignored, and the row count stays 3.
    table.AddDevToTableCtrl(m_db, 7); // no such sensor
    table.deleteItemEx(3);
    table.deleteItemEx(-1);
    EXPECT_EQ(table.rowCount(), 3);
}

// ---- row buttons ----

TEST_F(ViewsTest, EveryRowHasAButtonThatReportsItsCurrentRow) {
    // 150 rows, so rows past 99 are covered too.
    for (int i = 0; i < 150; ++i)
        Append({"S" + std::to_string(i)});
    SensorTable table;
    std::vector<int> clicked;
    QObject::connect(&table, &SensorTable::historyButtonClicked, [&](int row) { clicked.push_back(row); });
    table.TableUpDate(m_db);
    ASSERT_EQ(table.rowCount(), 150);

    const auto button = [&](int row) { return qobject_cast<QPushButton*>(table.cellWidget(row, 6)); };
    for (int r = 0; r < 150; ++r) {
        ASSERT_NE(button(r), nullptr) << r;
        EXPECT_EQ(button(r)->text(), "-");
    }
    for (int r : {0, 99, 100, 149})
        button(r)->click();
    EXPECT_EQ(clicked, (std::vector<int>{0, 99, 100, 149}));

    // After a deletion the button that moved up reports its new row.
    table.deleteItemEx(3);
    // After row 3 goes, the old rows 4 and 149 are now 3 and 148. Each button must report its
    // current row, not the row it had when made.
    ASSERT_EQ(table.rowCount(), 149);
    clicked.clear();
    for (int r : {2, 3, 148})
        button(r)->click();
    EXPECT_EQ(clicked, (std::vector<int>{2, 3, 148}));
}

// ---- alarm cell clicks ----

class AlarmClickTest : public ViewsTest {
  protected:
    // The alarm states are 1, 0 and 2. The table is sized and shown so cells have geometry for the
    // click helpers.
    void SetUp() override {
        Append({"A", "", 101.0, 101.0, 1});
        Append({"B", "", 101.0, 101.0, 0});
        Append({"C", "", 101.0, 101.0, 2});
        m_table.resize(986, 300);
        m_table.TableUpDate(m_db);
        m_table.show();
        QApplication::processEvents();
        QObject::connect(&m_table, &SensorTable::alarmCellActivated,
                         [this](int row) { m_activated.push_back(row); });
    }
    void Click(int row, int column) { test::ClickCell(m_table, row, column); }
    void DoubleClick(int row, int column) { test::DoubleClickCell(m_table, row, column); }

    SensorTable m_table;
    std::vector<int> m_activated;
};

TEST_F(AlarmClickTest, DoubleClickNeedsThePrecedingSingleClickOnTheSameAlarmCell) {
    struct Case {
        std::vector<std::pair<int, int>> clicks; // single clicks, in order
        std::pair<int, int> doubleClick;
        std::vector<int> expected;
    };
    // A double click reports its row only when the last single click was on the same row's alarm
    // cell and that row's alarm is nonzero. Alarm 1 counts even though it is not shown red.
    const Case cases[] = {
        {{{0, 7}}, {0, 7}, {0}},        // alarm 1
        {{{2, 7}}, {2, 7}, {2}},        // alarm 2
        {{{1, 7}}, {1, 7}, {}},         // alarm 0
        {{}, {0, 7}, {}},               // no single click before
        {{{0, 7}}, {2, 7}, {}},         // other row
        {{{0, 2}}, {0, 7}, {}},         // single click outside the alarm column
        {{{0, 7}}, {0, 2}, {}},         // double click outside it
        {{{0, 7}, {0, 3}}, {0, 7}, {}}, // a later click elsewhere forgets the row
    };
    for (const Case& c : cases) {
        m_activated.clear();
        // Clicking B's first cell clears whatever row earlier cases left.
        Click(1, 0); // start from a neutral state
        for (const auto& [r, col] : c.clicks)
            Click(r, col);
        DoubleClick(c.doubleClick.first, c.doubleClick.second);
        EXPECT_EQ(m_activated, c.expected)
            << "double click " << c.doubleClick.first << "," << c.doubleClick.second;
    }
}

TEST_F(AlarmClickTest, AlarmStateSetLaterCounts) {
    // SetAlarmCell takes the row, then the alarm. The clicks use the state set now, not the state
    // the table was built with, so only row 1 is reported.
    m_table.SetAlarmCell(1, 2);
    Click(1, 7);
    DoubleClick(1, 7);
    m_table.SetAlarmCell(0, 0);
    Click(0, 7);
    DoubleClick(0, 7);
    EXPECT_EQ(m_activated, std::vector<int>{1});
}

// ---- tree ----

class TreeTest : public ViewsTest {
  protected:
    // Children in order: data i, text = Dev "Name" of i, and Tree "HTREEITEM" of i
    // leads to child i.
    void ExpectMirrorsDatabase() {
        // The root reads "Computer" and carries data -1. Each child i carries i, shows Dev "Name"
        // i, and is what handle i maps to.
        QTreeWidgetItem* root = m_tree.RootItem();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->text(0), "Computer");
        EXPECT_EQ(SensorTree::ItemData(root), -1);
        ASSERT_EQ(root->childCount(), m_db.RealCount());
        for (int i = 0; i < root->childCount(); ++i) {
            std::string name;
            m_db.GetDevDB()->GetRow(i)->GetValue("Name", name);
            EXPECT_EQ(SensorTree::ItemData(root->child(i)), i);
            EXPECT_EQ(root->child(i)->text(0).toStdString(), name) << i;
            EXPECT_EQ(m_tree.ItemForHandle(Handle(i)), root->child(i)) << i;
        }
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (int i = 0; i < m_tree.RootItem()->childCount(); ++i)
            names.push_back(m_tree.RootItem()->child(i)->text(0).toStdString());
        return names;
    }

    SensorTree m_tree;
};

TEST_F(TreeTest, BuildGivesOneChildPerInUseSensor) {
    AppendNamed({"A", "B", "C"});
    Insert(3, {"found"}); // a found sensor is not in use
    // The fourth row becomes a found sensor, so the tree shows three children.
    m_db.InUseBecameFound();
    m_tree.TreeUpDate(m_db);
    ExpectMirrorsDatabase();
    EXPECT_TRUE(m_tree.RootItem()->isExpanded());
    // A second build replaces the children rather than adding to them.
    m_tree.TreeUpDate(m_db); // rebuilding does not duplicate
    ExpectMirrorsDatabase();
}

TEST_F(TreeTest, InsertRaisesTheDataOfLaterSensors) {
    const std::vector<std::vector<std::string>> expected = {
        {"N", "A", "B", "C"}, {"A", "N", "B", "C"}, {"A", "B", "N", "C"}, {"A", "B", "C", "N"}};
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // Each round starts from an empty, re-initialised database.
        m_db = {};
        m_db.InitAllDB();
        AppendNamed({"A", "B", "C"});
        m_tree.TreeUpDate(m_db);
        Insert(n, {"N"});
        // After an add, CheckItemDataForAdd raises the data of later children. For n = 1, B and C
        // go from 1 and 2 to 2 and 3.
        m_tree.AddDevToTreeCtrl(m_db, n);
        m_tree.CheckItemDataForAdd(n);
        EXPECT_EQ(Names(), expected[n]);
        ExpectMirrorsDatabase();
    }
}

TEST_F(TreeTest, DeleteLowersTheDataOfLaterSensors) {
    const std::vector<std::vector<std::string>> expected = {
        {"B", "C", "D"}, {"A", "C", "D"}, {"A", "B", "D"}, {"A", "B", "C"}};
    for (int n = 0; n <= 3; ++n) {
        SCOPED_TRACE(n);
        m_db = {};
        m_db.InitAllDB();
        AppendNamed({"A", "B", "C", "D"});
        m_tree.TreeUpDate(m_db);
        const int handle = Handle(n);
        // This is called before the item is removed. For n = 1 the data becomes 0, 1, 1, 2: the
        // deleted child keeps 1 and C and D are already lowered.
        m_tree.CheckItemDataForDelete(n);
        // Before the item goes, the sensor's own child keeps its index and the later
        // ones already carry theirs after the deletion.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(SensorTree::ItemData(m_tree.RootItem()->child(i)), i <= n ? i : i - 1) << i;
        // The item is deleted by handle, and the handle then maps to nothing.
        EXPECT_TRUE(m_tree.DeleteItemByHandle(handle));
        EXPECT_EQ(m_tree.ItemForHandle(handle), nullptr);
        // The database rows go last, so the mirror check compares the final state.
        Remove(n);
        EXPECT_EQ(Names(), expected[n]);
        ExpectMirrorsDatabase();
    }
}

TEST_F(TreeTest, DeleteDevRemovesTheSensorsChildEvenWithoutAHandle) {
    AppendNamed({"A", "B", "C"});
    m_tree.TreeUpDate(m_db);
    // Zeroing B's stored handle shows that DeleteDevFromTreeCtrl finds the child without one.
    m_db.GetTreeDB()->GetRow(1)->SetValue(m_db.GetTreeDB(), "HTREEITEM", 0);
    m_tree.DeleteDevFromTreeCtrl(m_db, 1);
    Remove(1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"A", "C"}));
    ExpectMirrorsDatabase();

    // Unknown handles and indices leave the tree alone.
    EXPECT_FALSE(m_tree.DeleteItemByHandle(12345));
    // Handle 0 matches no item, so no text is set.
    EXPECT_FALSE(m_tree.SetItemTextByHandle(0, "x"));
    // Index 9 and index -1 leave the tree as it was.
    m_tree.DeleteDevFromTreeCtrl(m_db, 9);
    m_tree.DeleteDevFromTreeCtrl(m_db, -1);
    ExpectMirrorsDatabase();
}

TEST_F(TreeTest, OutOfRangeAddAppendsWithTheLastIndex) {
    AppendNamed({"A", "B"});
    m_tree.TreeUpDate(m_db);
    // Index 9 appends a child that takes the last row's name and index, "B" and 1.
    // CheckItemDataForAdd(9) leaves the others alone.
    m_tree.AddDevToTreeCtrl(m_db, 9);
    m_tree.CheckItemDataForAdd(9);
    ASSERT_EQ(m_tree.RootItem()->childCount(), 3);
    EXPECT_EQ(SensorTree::ItemData(m_tree.RootItem()->child(2)), 1);
    EXPECT_EQ(m_tree.RootItem()->child(2)->text(0), "B");
}

TEST_F(TreeTest, RightClickOnASensorAsksForItsMenuOnly) {
    AppendNamed({"A", "B"});
    m_tree.resize(200, 400);
    m_tree.TreeUpDate(m_db);
    m_tree.show();
    QApplication::processEvents();
    std::vector<std::pair<int, QPoint>> requests;
    QObject::connect(&m_tree, &SensorTree::sensorContextMenuRequested,
                     [&](int index, QPoint global) { requests.emplace_back(index, global); });

    // The context menu event is sent to the viewport with viewport coordinates and a global
    // position, the way a right mouse click arrives.
    const auto rightClick = [&](QPoint pos) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, m_tree.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(m_tree.viewport(), &event);
    };
    // Only the sensor child asks for a menu. Clicks on the root and on the background send
    // nothing.
    const QPoint second = m_tree.visualItemRect(m_tree.RootItem()->child(1)).center();
    rightClick(second);
    rightClick(m_tree.visualItemRect(m_tree.RootItem()).center());
    rightClick(QPoint(5, m_tree.viewport()->height() - 5)); // background
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, 1);
    // The request carries the sensor's index and the click's global position.
    EXPECT_EQ(requests[0].second, m_tree.viewport()->mapToGlobal(second));
}

// ---- fonts ----

TEST(SensorViewFonts, TableAndTreeRenderTheSymbols) {
    // U+FF1A is the fullwidth colon. The test skips when no installed font covers both it and
    // U+2103.
    bool installed = false;
    for (const QString& family : QFontDatabase::families())
        if (CoversSymbols(QFont(family))) {
            installed = true;
            break;
        }
    if (!installed) GTEST_SKIP() << "no installed font has U+2103 and U+FF1A (install fonts-wqy-microhei)";

    SensorTable table;
    SensorTree tree;
    // Both the table's font and the tree's font must contain the two symbols.
    for (const QFont& font : {table.font(), tree.font()}) {
        const QFontMetrics metrics(font);
        EXPECT_TRUE(metrics.inFont(QChar(0x2103))) << font.family().toStdString();
        EXPECT_TRUE(metrics.inFont(QChar(0xFF1A))) << font.family().toStdString();
        EXPECT_TRUE(CoversSymbols(font)) << font.family().toStdString();
    }
}

} // namespace
} // namespace hygro::ui
