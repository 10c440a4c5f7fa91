/*
 * Starts the whole station over a temporary settings folder with four sensors and drives its main
 * window as a user would: menu items, table and map views, alarms, mail, MQTT and map files. The
 * fixture writes the settings, starts the application object and opens the window; TearDown closes
 * the window before shutting the application down and resets the global mail sender and log tap.
 * Subclasses set m_tableView in their constructor to start in table view, and the alarm and chart
 * fixtures stop the window's timers so only readings they store set the poll time. Data is read
 * and written under the database lock.
 */
#include "actions/station_mqtt.h"
#include "app/app_core.h"
#include "charts/lumo_charts.h"
#include "db/db_lock.h"
#include "mail/mail_opt.h"
#include "mail/smtp.h"
#include "map/map_layout.h"
#include "map/map_widget.h"
#include "mqtt/mqtt_broker.h"
#include "mqtt/mqtt_payload.h"
#include "mqtt/mqtt_publisher.h"
#include "settings/profile_file.h"
#include "support/messages.h"
#include "support/netns.h"
#include "support/settings_builder.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "ui/alarm_dialogs.h"
#include "ui/chart_dialogs.h"
#include "ui/mail_dialogs.h"
#include "ui/main_area.h"
#include "ui/main_window.h"
#include "ui/map_dialogs.h"
#include "ui/mqtt_dialog.h"
#include "ui/sensor_views.h"
#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace hygro::ui {
namespace {

using test::WaitFor;

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The station starts its network: keep it inside the private one.
        if (!test::InPrivateNetns()) GTEST_SKIP() << "runs inside tests/support/run_in_netns.sh";
        test::SettingsBuilder settings;
        settings.LocalIp("198.18.0.1").Counts(4, 4);
        const char* names[] = {"Cold room", "Lab", "Greenhouse", "Office"};
        for (int i = 0; i < 4; ++i)
            settings.Sensor(i + 1)
                .Name(names[i])
                .Folder("S" + std::to_string(i + 1))
                .Show(true)
                .SensorNumber(i + 1)
                .Address("198.18.0." + std::to_string(i + 2), 50200);
        // m_tableView is set by a subclass constructor, which runs before SetUp, so the window
        // opens in table view.
        if (m_tableView) settings.Set(u"View", u"mode", u"table");
        settings.Write(m_dir.path());

        m_app = std::make_unique<CAppForNimbo1App>();
        // Settings are loaded from the folder just written; the test stops unless this returns 1.
        ASSERT_EQ(m_app->InitGlobalValue(m_dir.path()), 1);
        m_app->StartUp();
        m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
        m_window->InitDialog();
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        QTest::qWait(300); // first show
    }
    void TearDown() override {
        // The window goes before the application it refers to is shut down.
        if (m_window) m_window->close();
        m_window.reset();
        // g_MailSender and g_Log are global: their worker, transport and tap are reset so nothing
        // reaches a later test.
        g_MailSender.Stop();
        g_MailSender.SetTransport({});
        if (m_app) m_app->ShutDown();
        g_Log.SetTap({});
    }
    // Reads one key back from the settings file on disk, so tests see what was saved rather than
    // what is held in memory; "<missing>" marks an absent key.
    std::u16string Saved(const char16_t* section, const char16_t* key) {
        const auto p = m_dir.path() / "Veltrix" / "Hygrolog" / "Settings.ini";
        return ProfileFile::Parse(test::ReadFile(p))->GetString(section, key, u"<missing>");
    }
    // Gives sensor index readings as the receive check would and refreshes its row.
    void Reading(int index, double h, double t) {
        // The row is written under the database lock, as the receive check writes it, then
        // redrawn.
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        CTable_WiFiSensorDB* table = m_app->Database().GetTableDB();
        table->GetRow(index)->SetValue(table, "Time", std::string("2026-12-10 9:5:0"));
        table->GetRow(index)->SetValue(table, "Humidity", h);
        table->GetRow(index)->SetValue(table, "Temperature", t);
        // RefreshRow redraws from the database, so the row shows the values just written.
        m_window->Table()->RefreshRow(m_app->Database(), index);
    }

    bool m_tableView = false;
    test::TempDir m_dir;
    std::unique_ptr<CAppForNimbo1App> m_app;
    std::unique_ptr<CAppForNimbo1Dlg> m_window;
};

TEST_F(MainWindowTest, BothViewItemsToggleAndGrayTheMapItems) {
    // View mode 0 is the map and 1 the table; the three view-dependent items are enabled only in
    // the map.
    EXPECT_EQ(m_window->ViewMode(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(m_window->ViewDependentAction(i)->isEnabled());
    EXPECT_TRUE(m_window->MapModeAction()->isChecked());

    m_window->MapModeAction()->trigger(); // "Map" while in map view switches to the table
    EXPECT_EQ(m_window->ViewMode(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(m_window->ViewDependentAction(i)->isEnabled());
    EXPECT_TRUE(m_window->TableModeAction()->isChecked());
    EXPECT_FALSE(m_window->MapModeAction()->isChecked());
    EXPECT_TRUE(m_window->Table()->isVisible());
    EXPECT_EQ(Saved(u"View", u"mode"), u"table");

    m_window->TableModeAction()->trigger();
    EXPECT_EQ(m_window->ViewMode(), 0);
    EXPECT_FALSE(m_window->Table()->isVisible());
    // Each switch is saved at once under View/mode.
    EXPECT_EQ(Saved(u"View", u"mode"), u"map");
}

TEST_F(MainWindowTest, DewPointColumnFollowsTheViewItemAndStaysChosen) {
    SensorTable* table = m_window->Table();
    EXPECT_FALSE(m_window->DewPointAction()->isChecked());
    EXPECT_TRUE(table->isColumnHidden(SensorTable::kColDewPoint));
    Reading(0, 50.0, 20.0);
    // At 50 % and 20 °C the dew point cell already holds 9.3℃ while its column is hidden.
    EXPECT_EQ(table->item(0, SensorTable::kColDewPoint)->text(), QString::fromUtf8("9.3℃"));

    m_window->DewPointAction()->trigger();
    EXPECT_FALSE(table->isColumnHidden(SensorTable::kColDewPoint));
    EXPECT_GT(table->columnWidth(SensorTable::kColDewPoint), 0);
    EXPECT_EQ(Saved(u"View", u"dewpoint"), u"1");

    // A new window over the same settings starts with it shown.
    m_window->close();
    m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
    m_window->InitDialog();
    EXPECT_TRUE(m_window->DewPointAction()->isChecked());
    EXPECT_FALSE(m_window->Table()->isColumnHidden(SensorTable::kColDewPoint));

    m_window->DewPointAction()->trigger();
    EXPECT_TRUE(m_window->Table()->isColumnHidden(SensorTable::kColDewPoint));
    EXPECT_EQ(Saved(u"View", u"dewpoint"), u"0");
}

TEST_F(MainWindowTest, TemperatureUnitFollowsTheViewItemAndStaysChosen) {
    // Code points 0x2103 and 0x2109 are the degree Celsius and degree Fahrenheit signs used in
    // cell texts.
    const QString c = QString(QChar(0x2103)), f = QString(QChar(0x2109));
    SensorTable* table = m_window->Table();
    charts::ChartPane* pane = m_window->Charts()->TemperaturePane();
    ASSERT_TRUE(m_window->TemperatureUnitAction(TemperatureUnit::Celsius)->isChecked());
    EXPECT_EQ(m_window->TemperatureUnitAction(TemperatureUnit::Fahrenheit)->text(), QString::fromUtf8("°F"));
    Reading(0, 50.0, 25.0);
    m_window->Charts()->AddPoints(0, LivePoints(GetLocalTime(), 50.0, 25.0));
    EXPECT_EQ(table->item(0, SensorTable::kColTemperature)->text(), "25.0" + c);
    // The dew point at 50 % and 25 °C is 13.85 °C, shown rounded to one decimal.
    EXPECT_EQ(table->item(0, SensorTable::kColDewPoint)->text(), "13.9" + c);

    m_window->TemperatureUnitAction(TemperatureUnit::Fahrenheit)->trigger();
    EXPECT_FALSE(m_window->TemperatureUnitAction(TemperatureUnit::Celsius)->isChecked());
    // 25 °C × 9/5 + 32 = 77.0 °F; the dew point 13.85 °C becomes 56.93 °F, shown as 56.9.
    EXPECT_EQ(table->item(0, SensorTable::kColTemperature)->text(), "77.0" + f);
    EXPECT_EQ(table->item(0, SensorTable::kColDewPoint)->text(), "56.9" + f); // 13.85 °C
    EXPECT_EQ(table->item(0, SensorTable::kColHumidity)->text(), "50.0%");
    EXPECT_TRUE(pane->yAxis->label().contains(f));
    // The temperature axis's upper bound moves with the unit, here to 200.
    EXPECT_DOUBLE_EQ(pane->yAxis->range().upper, 200.0);
    ASSERT_EQ(m_window->Charts()->Points(0).temperature.size(), 1u);
    // Points already gathered are converted: the 25 °C point is now 77.0, while humidity is left
    // as it was.
    EXPECT_DOUBLE_EQ(m_window->Charts()->Points(0).temperature[0].y, 77.0);
    EXPECT_DOUBLE_EQ(m_window->Charts()->Points(0).humidity[0].y, 50.0);
    // Readings arriving now are drawn in the unit shown.
    m_window->Charts()->AddPoints(0, LivePoints(GetLocalTime(), 50.0, -40.0));
    EXPECT_DOUBLE_EQ(m_window->Charts()->Points(0).temperature.back().y, -40.0);
    EXPECT_EQ(Saved(u"View", u"temperatureunit"), u"F");

    // A new window over the same settings starts in °F: the values loaded with the device list too.
    m_window->close();
    m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
    m_window->InitDialog();
    EXPECT_TRUE(m_window->TemperatureUnitAction(TemperatureUnit::Fahrenheit)->isChecked());
    EXPECT_EQ(m_window->Table()->item(0, SensorTable::kColTemperature)->text(), "77.0");
    EXPECT_TRUE(m_window->Charts()->TemperaturePane()->yAxis->label().contains(f));

    m_window->TemperatureUnitAction(TemperatureUnit::Celsius)->trigger();
    EXPECT_EQ(m_window->Table()->item(0, SensorTable::kColTemperature)->text(), "25.0");
    EXPECT_TRUE(m_window->Charts()->TemperaturePane()->yAxis->label().contains(c));
    EXPECT_EQ(Saved(u"View", u"temperatureunit"), u"C");
}

TEST(MapValuesText, HumidityThenTemperatureInTheUnitShown) {
    // NaN stands for a value not read and drops its part of the text.
    const double nan = std::nan("");
    struct Case {
        double h, t;
        TemperatureUnit unit;
        const char* text;
    };
    const Case cases[] = {
        {45.6, 23.4, TemperatureUnit::Celsius, "45.6 % 23.4 \u2103"},
        {50.0, 25.0, TemperatureUnit::Fahrenheit, "50.0 % 77.0 \u2109"},
        {0.0, -40.04, TemperatureUnit::Celsius, "0.0 % -40.0 \u2103"},
        {50.0, -17.78, TemperatureUnit::Fahrenheit, "50.0 % 0.0 \u2109"}, // never "-0.0"
        {nan, 23.4, TemperatureUnit::Celsius, "23.4 \u2103"},
        {45.6, nan, TemperatureUnit::Celsius, "45.6 %"},
        {nan, nan, TemperatureUnit::Fahrenheit, ""},
        {101.0, 101.0, TemperatureUnit::Celsius, ""}, // no reading yet
        {99.9, 79.9, TemperatureUnit::Celsius, "79.9 \u2103"},
        {99.8, 80.0, TemperatureUnit::Fahrenheit, "99.8 %"},
    };
    // From the cases: 101.0 in both gives an empty text; a humidity of 99.9 or a temperature of
    // 80.0 is left out as NaN is; −17.78 °C is −0.004 °F, which must print as 0.0.
    for (const Case& c : cases)
        EXPECT_EQ(MapValuesText(c.h, c.t, c.unit), QString::fromUtf8(c.text)) << c.h << " " << c.t;
}

TEST_F(MainWindowTest, ValuesOnMapAndLegendFollowTheirViewItemsAndStayChosen) {
    struct Item {
        const char* what;
        // Pointer to the member function returning the item's action, so one loop covers both
        // items.
        QAction* (CAppForNimbo1Dlg::*action)() const;
        const char16_t* key;
        std::function<bool(const CAppForNimbo1Dlg&)> on;
    };
    const Item items[] = {
        {"values on map", &CAppForNimbo1Dlg::ValuesOnMapAction, u"mapvalues",
         [](const CAppForNimbo1Dlg& w) { return w.Map()->ValuesShown(); }},
        {"legend", &CAppForNimbo1Dlg::LegendAction, u"legend",
         [](const CAppForNimbo1Dlg& w) { return w.Charts()->LegendShown(); }},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.what);
        // Called on the current window, which the loop replaces midway.
        QAction* action = (m_window.get()->*item.action)();
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isCheckable());
        EXPECT_FALSE(action->isChecked());
        EXPECT_FALSE(item.on(*m_window)) << "off by default";

        action->trigger();
        EXPECT_TRUE(item.on(*m_window));
        EXPECT_EQ(Saved(u"View", item.key), u"1");

        // A new window over the same settings starts with it on.
        m_window->close();
        m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
        m_window->InitDialog();
        action = (m_window.get()->*item.action)();
        EXPECT_TRUE(action->isChecked());
        EXPECT_TRUE(item.on(*m_window));

        action->trigger();
        EXPECT_FALSE(item.on(*m_window));
        EXPECT_EQ(Saved(u"View", item.key), u"0");
    }
}

TEST_F(MainWindowTest, MapBoxesShowTheLatestReadingsInTheUnitAndTheStateSet) {
    map::CPicCtrl_WiFiSensor* mapPane = m_window->Map();
    // The boxes may not all be built yet when the window shows, so the test waits for four.
    ASSERT_TRUE(WaitFor([&] { return mapPane->Boxes().Boxes().size() == 4; }));
    const auto values = [&](int i) {
        return mapPane->Boxes().Boxes().at(static_cast<std::size_t>(i)).values;
    };
    Reading(1, 45.6, 25.0);
    // Switching the unit rewrites box 1's text from the stored 45.6 % and 25.0 °C reading.
    m_window->TemperatureUnitAction(TemperatureUnit::Fahrenheit)->trigger();
    EXPECT_EQ(values(1), "45.6 % 77.0 \u2109");
    m_window->TemperatureUnitAction(TemperatureUnit::Celsius)->trigger();
    EXPECT_EQ(values(1), "45.6 % 25.0 \u2103");

    struct Step {
        int index;
        map::BoxState state;
        std::vector<map::BoxState> after;
    };
    using S = map::BoxState;
    // Each step sets one box and lists every box's state after it; indices 4 and -1 name no box
    // and change nothing.
    const Step steps[] = {
        {1, S::Alarm, {S::Normal, S::Alarm, S::Normal, S::Normal}},
        {3, S::Silent, {S::Normal, S::Alarm, S::Normal, S::Silent}},
        {4, S::Alarm, {S::Normal, S::Alarm, S::Normal, S::Silent}}, // no such box
        {-1, S::Alarm, {S::Normal, S::Alarm, S::Normal, S::Silent}},
        {1, S::Normal, {S::Normal, S::Normal, S::Normal, S::Silent}},
    };
    for (const Step& step : steps) {
        m_window->SetMapBoxState(step.index, step.state);
        std::vector<S> states;
        for (const auto& box : mapPane->Boxes().Boxes())
            states.push_back(box.state);
        EXPECT_EQ(states, step.after) << "after index " << step.index;
    }

    // A new window takes the stored readings at once.
    m_window->close();
    m_window = std::make_unique<CAppForNimbo1Dlg>(*m_app);
    m_window->InitDialog();
    m_window->show();
    ASSERT_TRUE(WaitFor([&] { return m_window->Map()->Boxes().Boxes().size() == 4; }));
    // The new window fills box 1 from the reading stored in the database, without a new reading
    // arriving.
    EXPECT_EQ(m_window->Map()->Boxes().Boxes()[1].values, "45.6 % 25.0 \u2103");
}

// What the tracker holds shows in the status bar, the title, the rows and the boxes.
TEST_F(MainWindowTest, SilentFailingAndAlarmedSensorsShowAtAGlance) {
    ASSERT_TRUE(WaitFor([&] { return m_window->Map()->Boxes().Boxes().size() == 4; }));
    AlarmTracker& tracker = m_window->Acquisition().Alarms();
    const AlarmRules rules{1, 5};
    const SensorLimits limits{70.0, 20.0, 30.0, 10.0};
    SystemTime t = GetLocalTime();
    // Six polls with no answer make Lab silent, five readings without values make Greenhouse a
    // sensor error, and Office's 75.0 % reading breaches its limits, as the expected status line
    // shows.
    for (int k = 0; k < 6; ++k)
        tracker.OnPoll("Lab", t, rules);
    for (int k = 0; k < 5; ++k)
        tracker.OnReading("Greenhouse", t, NAN, NAN, limits, rules);
    tracker.OnReading("Office", t, 75.0, 20.0, limits, rules);
    // The window takes up the tracker's state here.
    m_window->UpdateConditions();

    const QString status = QString::fromUtf8("4 sensors · 1 alarm · 1 silent · 1 sensor error");
    EXPECT_EQ(m_window->ConditionStatus(), status);
    EXPECT_EQ(m_window->windowTitle(), QString::fromUtf8("Hygrolog — ") + status);
    SensorTable* table = m_window->Table();
    // A silent row tells how long no answer came; a failing row tells when its error began.
    EXPECT_TRUE(table->item(1, SensorTable::kColTime)->text().startsWith("no answer for "))
        << table->item(1, SensorTable::kColTime)->text().toStdString();
    EXPECT_EQ(table->item(1, SensorTable::kColTime)->foreground().color(), SensorTable::WarningColour());
    EXPECT_TRUE(table->item(2, SensorTable::kColTime)->text().startsWith("sensor error since "));
    using S = map::BoxState;
    const auto states = [&] {
        std::vector<S> out;
        for (const auto& box : m_window->Map()->Boxes().Boxes())
            out.push_back(box.state);
        return out;
    };
    EXPECT_EQ(states(), (std::vector<S>{S::Normal, S::Silent, S::Silent, S::Alarm}));

    // Answers end the silence and the failure; a reading inside ends the alarm. The row's
    // next reading puts its time back in the ordinary colour.
    tracker.OnReading("Lab", t, 50.0, 20.0, limits, rules);
    tracker.OnReading("Greenhouse", t, 50.0, 20.0, limits, rules);
    tracker.OnReading("Office", t, 50.0, 20.0, limits, rules);
    m_window->UpdateConditions();
    // With no sensor error the status leaves that part out and counts zero alarms and zero silent.
    EXPECT_EQ(m_window->ConditionStatus(), QString::fromUtf8("4 sensors · 0 alarms · 0 silent"));
    EXPECT_EQ(states(), (std::vector<S>(4, S::Normal)));
    Reading(1, 50.0, 20.0);
    EXPECT_NE(table->item(1, SensorTable::kColTime)->foreground().color(), SensorTable::WarningColour());
}

TEST_F(MainWindowTest, ALightGoesOffHalfASecondAfterTheFirstEventOfABurst) {
    m_window->StartRxLed(0);
    ASSERT_TRUE(WaitFor([&] { return m_window->RxLit(); }));
    QElapsedTimer t;
    t.start();
    // A burst keeps hitting it; it is not re-armed.
    while (m_window->RxLit() && t.elapsed() < 2000) {
        m_window->StartRxLed(0);
        QTest::qWait(20);
    }
    EXPECT_FALSE(m_window->RxLit());
    // Well under the loop's 2 s limit: had each call restarted the half-second timer, the light
    // would stay lit until the loop gave up.
    EXPECT_LT(t.elapsed(), 1500);
    m_window->StartTxLed(1);
    EXPECT_TRUE(WaitFor([&] { return m_window->TxLit(); }));
}

TEST_F(MainWindowTest, EnterAndEscapeDoNotClose) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        QTest::keyClick(m_window.get(), Qt::Key(key));
    QTest::qWait(50);
    EXPECT_TRUE(m_window->isVisible());
}

TEST_F(MainWindowTest, CloseStopsTheReceiveCheckAndSavesTheWindow) {
    std::vector<std::string> lines;
    std::mutex lock;
    // The tap may see log lines from other threads, so it appends under a lock.
    g_Log.SetTap([&](const std::string& l) {
        std::lock_guard g(lock);
        lines.push_back(l);
    });
    m_window->close();
    g_Log.SetTap({});
    // Closing writes this line as the receive check stops; the window's size and the picture width
    // are saved too, the width still at 300.
    EXPECT_THAT(lines, ::testing::Contains("CheckRevThread close![1]"));
    EXPECT_NE(Saved(u"Pos", u"width"), u"<missing>");
    EXPECT_EQ(Saved(u"Other", u"PWidth"), u"300");
}

TEST_F(MainWindowTest, SplitterReleaseSavesThePictureWidth) {
    MainArea* area = m_window->Area();
    const int y = area->height() / 2;
    // The picture width starts at 300, so x 301 lies on the splitter.
    QTest::mouseMove(area, QPoint(301, y));
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(301, y));
    // The move is sent as an event with the left button held, which QTest::mouseMove does not
    // carry.
    QMouseEvent move(QEvent::MouseMove, QPointF(250, y), area->mapToGlobal(QPointF(250, y)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(area, &move);
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(250, y));
    EXPECT_EQ(area->SplitterLeft(), 250);
    EXPECT_EQ(Saved(u"Other", u"PWidth"), u"250");
}

TEST_F(MainWindowTest, ClearHistoryDataStopsPollingDeletesAndEndsWithoutSaving) {
    QAction* clear = nullptr;
    for (QAction* a : m_window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Clear History Data")) clear = a;
    ASSERT_NE(clear, nullptr);
    std::vector<std::string> lines;
    g_Log.SetTap([&](const std::string& l) { lines.push_back(l); });
    // Every question is answered Yes, so the clear goes ahead; the old handler is put back right
    // after.
    MessageHandler previous =
        SetMessageHandler([](const std::u16string&, MsgButtons) { return MsgAnswer::Yes; });
    clear->trigger();
    SetMessageHandler(previous);
    g_Log.SetTap({});
    EXPECT_THAT(lines, ::testing::Contains("CheckRevThread close![1]"));
    EXPECT_FALSE(m_window->isVisible());
    // Skip-save set to 1 keeps ShutDown from writing settings back, so the deleted station folder
    // stays gone.
    EXPECT_EQ(m_app->GetSkipSave(), 1);
    // Shut down here rather than in TearDown, so the folder is checked after the application has
    // finished.
    m_app->ShutDown();
    m_app.reset();
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "Veltrix" / "Hygrolog"));
}

// "Tool" > "MQTT...": the settings typed go to [MQTT] (sealed, so the next start accepts
// the file), the running station publishes with them, and the password reaches no log.
TEST_F(MainWindowTest, MqttSettingsAreStoredAppliedAndThePasswordNeverLogged) {
    test::Broker broker(test::BrokerAuth::Password);
    ASSERT_EQ(broker.Start(), "");
    test::Subscriber status(broker, "hygrolog/menu/status", "hygrolog-test-menu");
    ASSERT_TRUE(status.Subscribed());
    // Shared with the tap: a line logged while the tap is taken away still finds it.
    struct Logged {
        std::mutex lock;
        std::string text;
    };
    // Held by shared pointer so the tap's copy keeps it alive for as long as the tap exists.
    const auto logged = std::make_shared<Logged>();
    g_Log.SetTap([logged](const std::string& text) {
        std::lock_guard g(logged->lock);
        logged->text += text + "\n";
    });
    struct Untap {
        // Removes the tap on every way out of the test, including an ASSERT returning early.
        ~Untap() { g_Log.SetTap({}); }
    } untap;

    QAction* item = nullptr;
    for (QAction* a : m_window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("MQTT...")) item = a;
    ASSERT_NE(item, nullptr);
    // The action's first associated object is the menu holding it; the item must come right after
    // "Alarm Mail".
    auto* tool = qobject_cast<QMenu*>(item->associatedObjects().value(0));
    ASSERT_NE(tool, nullptr);
    const auto at = tool->actions().indexOf(item);
    ASSERT_GT(at, 0);
    EXPECT_EQ(tool->actions()[at - 1]->text(), "Alarm Mail");
    const std::string port = std::to_string(broker.Port());
    test::OnNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<CDlgMqtt*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QCheckBox*>("mqttEnabled")->setChecked(true);
        const std::pair<const char*, std::string> fields[] = {{"mqttHost", "127.0.0.1"},
                                                              {"mqttPort", port},
                                                              {"mqttUser", test::Broker::kUser},
                                                              {"mqttPassword", test::Broker::kPassword},
                                                              {"mqttPrefix", "hygrolog/menu/"}};
        for (const auto& [id, text] : fields) {
            auto* edit = dlg->findChild<QLineEdit*>(id);
            edit->clear();
            edit->insert(QString::fromStdString(text)); // QTest types ASCII only
        }
        dlg->OkButton()->click();
    });
    item->trigger();

    EXPECT_EQ(Saved(u"MQTT", u"Enabled"), u"1");
    EXPECT_EQ(Saved(u"MQTT", u"Host"), u"127.0.0.1");
    EXPECT_EQ(Saved(u"MQTT", u"Port"), ToUtf16(port));
    EXPECT_EQ(Saved(u"MQTT", u"User"), u"station");
    EXPECT_EQ(Saved(u"MQTT", u"Password"), ToUtf16(test::Broker::kPassword));
    // The trailing slash typed in the prefix is not stored.
    EXPECT_EQ(Saved(u"MQTT", u"Prefix"), u"hygrolog/menu");
    const auto file = m_dir.path() / "Veltrix" / "Hygrolog" / "Settings.ini";
    auto unsealed = ProfileFile::Parse(test::ReadFile(file));
    ASSERT_TRUE(unsealed);
    // Dropping the md5 section and sealing again must give the file's exact bytes, which holds
    // only if the checksum was renewed on save.
    unsealed->DeleteSection(u"md5");
    EXPECT_EQ(test::ReadFile(file), test::SealedSettingsBytes(*unsealed)) << "checksum not renewed";

    // Applied at once: the station says it is online under the new prefix.
    const auto heard = status.WaitForCount("hygrolog/menu/status", 1);
    ASSERT_EQ(test::Subscriber::Count(heard, "hygrolog/menu/status"), 1u);
    EXPECT_EQ(heard[0].payload, "online");
    ASSERT_TRUE(m_window->Mqtt().Status().has_value());
    std::lock_guard g(logged->lock);
    EXPECT_NE(logged->text.find("127.0.0.1:" + port), std::string::npos) << logged->text;
    // The log names the broker's address and port but never the password.
    EXPECT_EQ(logged->text.find(test::Broker::kPassword), std::string::npos) << logged->text;
}

class MainWindowShots : public MainWindowTest {
  protected:
    MainWindowShots() { m_tableView = true; }
};

// Pictures for a person to look at: build/ui-shots/*.png.
TEST_F(MainWindowShots, RenderBothViews) {
    Reading(0, 85.0, 4.0);
    Reading(1, 45.3, 21.7);
    Reading(2, 99.9, 24.0); // a sensor error shows as "Error!"
    QTest::qWait(50);
    EXPECT_EQ(m_window->Table()->item(0, SensorTable::kColTemperature)->text(), QString::fromUtf8("4.0℃"));
    EXPECT_EQ(m_window->Table()->item(2, SensorTable::kColHumidity)->text(), QStringLiteral("Error!"));
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    m_window->resize(1100, 640);
    QTest::qWait(100);
    ASSERT_TRUE(m_window->grab().save(QString::fromStdString((out / "main-table.png").string())));
    m_window->DewPointAction()->trigger();
    QTest::qWait(100);
    ASSERT_TRUE(m_window->grab().save(QString::fromStdString((out / "main-table-dew-point.png").string())));
    m_window->DewPointAction()->trigger();
    m_window->TableModeAction()->trigger();
    QTest::qWait(100);
    ASSERT_TRUE(m_window->grab().save(QString::fromStdString((out / "main-map.png").string())));
}

// The alarm list opened from the table's alarm cell, and what closing it does.
class AlarmFlowTest : public MainWindowTest {
  protected:
    AlarmFlowTest() { m_tableView = true; }
    void SetUp() override {
        MainWindowTest::SetUp();
        // Only the readings given here set the poll time.
        if (m_window) m_window->SetTimerFlags(0);
    }
    // A reading of sensor 0 below its (default) low temperature limit, stored as the
    // receive check stores it.
    void Breach(const SystemTime& poll) {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_window->Acquisition().SetPollTime(poll);
        // 16 is the length of the record string passed.
        m_window->Acquisition().SaveWiFiSensorData(0, "01 +50.0,-45.0\r\n", 16);
    }
    static std::string Record(int second) {
        // Builds the alarm file record for 10:00:SS, zero-padding the seconds: 5 gives 10:00:05.
        return "2026-12-10 10:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) +
               " +50.0,-45.0\r\n";
    }
    static SystemTime At(int second) { return test::At(2026, 12, 10, 10, 0, second); }
    std::string AlarmFile() { return test::ReadFile(m_app->Settings().GetDataPath() / "S1" / "Alarm.txt"); }
    QTableWidgetItem* AlarmCell() { return m_window->Table()->item(0, SensorTable::kColAlarm); }
    // Red marks an alarm not yet looked at; an acknowledged alarm keeps its text in another
    // colour.
    bool Red() { return AlarmCell()->foreground().color() == QColor(255, 0, 0); }
    // Reads row 0's Alarm value: the tests show 0 with no alarm, 1 once the list was looked at,
    // and 2 for a new alarm.
    int TableAlarm() {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        int v = -1;
        m_app->Database().GetTableDB()->GetRow(0)->GetValue("Alarm", v);
        return v;
    }
    // Click and double-click sensor 0's alarm cell; `inside` runs while the list is
    // open, then the list is closed with its close box. False when no list opened.
    bool OpenList(const std::function<void(CDlgAllErrorData&)>& inside) {
        bool handled = false, opened = false;
        // Armed before the clicks with a limit of 500; handled is set whenever the handler runs,
        // which NoAlarmOpensNothing relies on, and opened only for the alarm list.
        test::OnNextModal(
            [&](QWidget* w) {
                handled = true;
                if (auto* list = qobject_cast<CDlgAllErrorData*>(w)) {
                    opened = true;
                    inside(*list);
                    list->close();
                }
            },
            500);
        test::ClickCell(*m_window->Table(), 0, SensorTable::kColAlarm);
        test::DoubleClickCell(*m_window->Table(), 0, SensorTable::kColAlarm);
        EXPECT_TRUE(WaitFor([&] { return handled; }));
        return opened;
    }
};

TEST_F(AlarmFlowTest, NoAlarmOpensNothing) {
    EXPECT_EQ(AlarmCell()->text(), "-");
    EXPECT_FALSE(OpenList([](CDlgAllErrorData&) {}));
}

TEST_F(AlarmFlowTest, LookingAtTheListAcknowledges) {
    Breach(At(0));
    Breach(At(10));
    ASSERT_TRUE(WaitFor([&] { return AlarmCell()->text() == "Alarm" && Red(); }));
    int listed = 0;
    // Read while the list is open: one row per breach.
    EXPECT_TRUE(OpenList([&](CDlgAllErrorData& list) { listed = list.List()->model()->rowCount(); }));
    EXPECT_EQ(listed, 2);
    EXPECT_EQ(TableAlarm(), 1);
    EXPECT_EQ(AlarmCell()->text(), "Alarm");
    EXPECT_FALSE(Red());
    // Both records stay in the file: looking does not clear, and Count is a five-digit header.
    EXPECT_EQ(AlarmFile(), "Count=00002\r\n" + Record(0) + Record(10));
    // Acknowledging saves the last alarm's second to section 1 right away; the year stays 0.
    EXPECT_EQ(Saved(u"1", u"AlarmSecond2"), u"10") << "saved at once";
    EXPECT_EQ(Saved(u"1", u"AlarmYear"), u"0");

    Breach(At(20)); // a new alarm is red again
    EXPECT_TRUE(WaitFor([&] { return Red(); }));
    EXPECT_EQ(TableAlarm(), 2);
}

TEST_F(AlarmFlowTest, ReadingsReachTheirMapBoxWithTheirAlarm) {
    const MapBoxes& boxes = m_window->Map()->Boxes();
    ASSERT_TRUE(WaitFor([&] { return boxes.Boxes().size() == 4; }));
    const auto shows = [&](const char* values, map::BoxState state) {
        return WaitFor([&] { return boxes.Boxes()[0].values == values && boxes.Boxes()[0].state == state; });
    };
    Breach(At(0));
    EXPECT_TRUE(shows("50.0 % -45.0 \u2103", map::BoxState::Alarm));
    // Clearing resets the row's alarm so the next in-range reading can show a normal box.
    EXPECT_TRUE(OpenList([](CDlgAllErrorData& list) { list.OnClearAlarm(); }));
    ASSERT_EQ(TableAlarm(), 0);
    {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_window->Acquisition().SetPollTime(At(10));
        m_window->Acquisition().SaveWiFiSensorData(0, "01 +50.0,+20.0\r\n", 16);
    }
    EXPECT_TRUE(shows("50.0 % 20.0 \u2103", map::BoxState::Normal)) << "a reading without an alarm";
    EXPECT_EQ(boxes.Boxes()[1].values, "") << "no reading yet";
}

TEST_F(AlarmFlowTest, ClearingEmptiesTheFile) {
    Breach(At(0));
    ASSERT_TRUE(WaitFor([&] { return Red(); }));
    EXPECT_TRUE(OpenList([](CDlgAllErrorData& list) { list.OnClearAlarm(); }));
    EXPECT_EQ(AlarmFile(), "Count=00000\r\n");
    EXPECT_EQ(TableAlarm(), 0);
    EXPECT_EQ(AlarmCell()->text(), "-");
    EXPECT_EQ(Saved(u"1", u"AlarmYear"), u"2026");
    EXPECT_EQ(Saved(u"1", u"AlarmYear2"), u"2026");
}

TEST_F(AlarmFlowTest, ARecordArrivingWhileTheListIsOpenSurvivesTheClearing) {
    Breach(At(0));
    ASSERT_TRUE(WaitFor([&] { return Red(); }));
    EXPECT_TRUE(OpenList([&](CDlgAllErrorData& list) {
        // A breach while the list is open, then the clear: only records the list had already shown
        // are removed.
        Breach(At(30));
        list.OnClearAlarm();
    }));
    // The record at 30 s is left, counted 1, and still red and unacknowledged.
    EXPECT_EQ(AlarmFile(), "Count=00001\r\n" + Record(30));
    EXPECT_EQ(TableAlarm(), 2);
    EXPECT_EQ(AlarmCell()->text(), "Alarm");
    EXPECT_TRUE(Red());
}

// With one mail line per episode, the list acknowledges the episode: records that came
// while it was open and those after it stay quiet until a reading is back inside; the
// next episode is red again. Every alarmed reading still has its record.
TEST_F(AlarmFlowTest, InEpisodeModeTheListAcknowledgesTheEpisodeUntilBackToNormal) {
    {
        // The receive check reads the mail settings under the lock.
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_app->Settings().GetAlarmMailInfo().lines = MailLines::PerEpisode;
    }
    // Stores a reading of +20.0 °C, inside the limits, which ends the episode.
    const auto inside = [&](int second) {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_window->Acquisition().SetPollTime(At(second));
        m_window->Acquisition().SaveWiFiSensorData(0, "01 +50.0,+20.0\r\n", 16);
    };
    Breach(At(0));
    ASSERT_TRUE(WaitFor([&] { return Red(); }));
    EXPECT_TRUE(OpenList([&](CDlgAllErrorData&) { Breach(At(30)); }));
    EXPECT_EQ(TableAlarm(), 1) << "what came while the list was open is seen too";
    EXPECT_TRUE(WaitFor([&] { return !Red(); }));
    // Still the same episode: the breach is recorded but stays acknowledged.
    Breach(At(40));
    QTest::qWait(100);
    EXPECT_EQ(TableAlarm(), 1);
    EXPECT_FALSE(Red());
    inside(45);
    Breach(At(50));
    // After the in-range reading at 45 s, the breach at 50 s starts a new episode.
    EXPECT_TRUE(WaitFor([&] { return Red(); })) << "a new episode";
    EXPECT_EQ(TableAlarm(), 2);
    // All four breaches are in the file; acknowledging only changes how they show.
    EXPECT_EQ(AlarmFile(), "Count=00004\r\n" + Record(0) + Record(30) + Record(40) + Record(50));
}

TEST_F(AlarmFlowTest, AlarmMailSettingsTestedSavedAndUsed) {
    std::mutex lock;
    std::vector<PreparedMail> sent;
    // Records the mails instead of sending them; locked because the test reads sent while the
    // sender delivers.
    g_MailSender.SetTransport([&](const PreparedMail& mail) {
        std::lock_guard g(lock);
        sent.push_back(mail);
    });
    Breach(At(0)); // no server yet: nothing queued
    EXPECT_EQ(g_MailSender.QueuedCount(), 0u);

    QAction* item = nullptr;
    for (QAction* a : m_window->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Alarm Mail")) item = a;
    ASSERT_NE(item, nullptr);
    test::OnNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<CDlgAlarmMail*>(w);
        ASSERT_NE(dlg, nullptr);
        const std::pair<const char*, const char*> fields[] = {{"1131", "smtp.example.org"},  {"1135", "587"},
                                                              {"1133", "alarm@example.org"}, {"1134", "pw"},
                                                              {"1061", "ops@example.org"},   {"1139", "5"}};
        for (const auto& [id, text] : fields)
            QTest::keyClicks(dlg->findChild<QLineEdit*>(id), text);
        // Nested: the test window opens from inside the Alarm Mail dialog's own modal run.
        test::OnNextModal([&](QWidget* t) {
            auto* log = qobject_cast<CDlgMailTestLog*>(t);
            ASSERT_NE(log, nullptr);
            ASSERT_TRUE(WaitFor([&] { return log->IsDone(); }));
            log->close();
        });
        dlg->findChild<QPushButton*>("1137")->click();
        // OK is enabled only by a test mail that went through, as the mail dialog tests show.
        ASSERT_TRUE(dlg->OkButton()->isEnabled());
        dlg->OkButton()->click();
    });
    item->trigger();
    EXPECT_EQ(Saved(u"AlarmMail", u"SmtpServer"), u"smtp.example.org");
    EXPECT_EQ(Saved(u"AlarmMail", u"Time"), u"5");
    EXPECT_EQ(g_MailSender.GetSettings().smtpServer, u"smtp.example.org");
    EXPECT_EQ(g_MailSender.GetPause(), 0);

    Breach(At(10)); // now the alarm becomes a mail line
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return sent.size() == 2; // the test mail and the alarm mail
    }));
    std::lock_guard g(lock);
    ASSERT_EQ(sent[1].lines.size(), 1u);
    // The alarm line starts with the sensor name and the breach time.
    EXPECT_EQ(sent[1].lines[0].rfind("Cold room\xEF\xBC\x8C 2026-12-10 10:00:10", 0), 0u) << sent[1].lines[0];
}

TEST_F(AlarmFlowTest, AFailedAlarmMailShowsInTheStatusBarUntilOneGoesOut) {
    std::mutex lock;
    std::condition_variable seenChanged;
    bool seen = false; // the retry waits until the test saw the failure on show
    std::vector<PreparedMail> sent;
    // Sets seen and wakes the transport; the destructor does the same so a failing test never
    // leaves the sender waiting.
    struct Release {
        std::mutex& lock;
        std::condition_variable& changed;
        bool& seen;
        void operator()() {
            {
                std::lock_guard g(lock);
                seen = true;
            }
            changed.notify_all();
        }
        ~Release() { (*this)(); }
    } release{lock, seenChanged, seen};
    // The sender's minute shortened to 20 ms makes the retry come quickly; it is set back at the
    // end.
    g_MailSender.SetMinuteForTesting(std::chrono::milliseconds(20));
    g_MailSender.SetTransport([&](const PreparedMail& mail) {
        std::unique_lock g(lock);
        sent.push_back(mail);
        // The first mail fails with a connection error; the retry then waits until the test has
        // seen the failure shown.
        if (sent.size() == 1) throw ECSmtp(104, "Connection refused (smtp.example.org:25)");
        seenChanged.wait(g, [&] { return seen; });
    });
    const CAlarmMailInfo account{u"smtp.example.org", 25, u"ops@example.org", u"alarm@example.org", u"pw", 5};
    // Both the station's settings and the running sender get the account.
    m_app->Settings().GetAlarmMailInfo() = account; // alarms are mailed only with a server set
    g_MailSender.SetSettings(account);
    auto* status = m_window->findChild<QLabel*>(QStringLiteral("mailStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().isEmpty());

    Breach(At(0));
    // The status label shows the failure with the transport's error text.
    EXPECT_TRUE(WaitFor([&] {
        return status->text() ==
               "Alarm mail failed: Function connect failed: Connection refused (smtp.example.org:25)";
    })) << status->text().toStdString();
    // A picture for a person to look at: build/ui-shots/main-mail-failed.png.
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    m_window->resize(1100, 640);
    EXPECT_TRUE(m_window->grab().save(QString::fromStdString((out / "main-mail-failed.png").string())));
    // Lets the held retry finish.
    release();
    // The retry carries the line, goes out and clears the bar.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard g(lock);
        return sent.size() == 2 && status->text().isEmpty();
    }));
    g_MailSender.SetMinuteForTesting(std::chrono::minutes(1));
    std::lock_guard g(lock);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].lines, sent[0].lines);
}

// The charts of the map view and the table's history window, fed as the receive check
// feeds them.
class ChartFlowTest : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Only readings stored by the test set the poll time.
        if (m_window) m_window->SetTimerFlags(0);
    }
    void Store(int index, const SystemTime& poll, const char* reading) {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_window->Acquisition().SetPollTime(poll);
        // 16 is the length of each reading string the tests pass.
        m_window->Acquisition().SaveWiFiSensorData(index, reading, 16);
    }
    SensorPoints Points(int index) { return m_window->Charts()->Points(index); }
};

TEST_F(ChartFlowTest, LiveReadingsBecomePointsAndTableViewClearsThem) {
    ASSERT_NE(m_window->Charts(), nullptr);
    EXPECT_EQ(m_window->Charts()->Count(), 4);
    SystemTime now = GetLocalTime();
    // Milliseconds are dropped so the point's x equals TimeOfDayX of the hour, minute and second.
    now.wMilliseconds = 0;
    Store(0, now, "01 +45.5,+21.0\r\n");
    Store(1, now, "02 +99.9,+22.0\r\n"); // an invalid humidity gives no point
    ASSERT_TRUE(WaitFor([&] { return Points(1).temperature.size() == 1; }));
    const double x = TimeOfDayX(now.wHour, now.wMinute, now.wSecond);
    EXPECT_EQ(Points(0).humidity, (std::vector<ChartPoint>{{x, 45.5}}));
    EXPECT_EQ(Points(0).temperature, (std::vector<ChartPoint>{{x, 21.0}}));
    EXPECT_TRUE(Points(1).humidity.empty());
    const XAxisSpec axis = m_window->Charts()->HumidityPane()->XAxis();
    EXPECT_TRUE(axis.dateAxis);
    // The axis range must include x, within 1e-9.
    EXPECT_LE(axis.min, x + 1e-9);
    EXPECT_GE(axis.max, x - 1e-9);

    m_window->MapModeAction()->trigger(); // to table view: the lists are emptied
    EXPECT_TRUE(Points(0).humidity.empty());
    m_window->TableModeAction()->trigger(); // back: the hour file's points are loaded
    EXPECT_EQ(Points(0).humidity.size(), 1u);
}

TEST_F(ChartFlowTest, DisplayModeOneDayShowsTheHourMeans) {
    SystemTime now = GetLocalTime();
    Store(0, now, "01 +40.0,+20.0\r\n");
    // Two readings in the same hour: humidities 40 and 50 mean 45, temperatures 20 and 22 mean 21.
    Store(0, now, "01 +50.0,+22.0\r\n");
    test::OnNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<CDlgShowMode*>(w);
        ASSERT_NE(dlg, nullptr);
        // Object names 1020 to 1023 are the dialog's radio button, span, date and time; the span
        // starts today at midnight.
        dlg->findChild<QRadioButton*>("1020")->click();
        dlg->findChild<QComboBox*>("1021")->setCurrentIndex(1); // "1 day"
        dlg->findChild<QDateEdit*>("1022")->setDate(QDate(now.wYear, now.wMonth, now.wDay));
        dlg->findChild<QTimeEdit*>("1023")->setTime(QTime(0, 0));
        dlg->OnOK();
    });
    // View-dependent item 0 opens the show mode dialog.
    m_window->ViewDependentAction(0)->trigger();
    // The one-day choice is stored as show mode 2, and each point sits at its hour's x.
    EXPECT_EQ(m_app->Settings().GetShowMode(), 2);
    EXPECT_EQ(m_window->Charts()->HumidityPane()->XAxis().title, "Time(unit:1 Hour)");
    EXPECT_EQ(Points(0).humidity, (std::vector<ChartPoint>{{double(now.wHour), 45.0}}));
    EXPECT_EQ(Points(0).temperature, (std::vector<ChartPoint>{{double(now.wHour), 21.0}}));

    // A history mode takes no live points.
    Store(0, now, "01 +60.0,+25.0\r\n");
    QTest::qWait(50);
    EXPECT_EQ(Points(0).humidity.size(), 1u);
}

class TableChartTest : public ChartFlowTest {
  protected:
    TableChartTest() { m_tableView = true; }
};

TEST_F(TableChartTest, RowButtonOpensTheSensorsLastFiveMinutes) {
    SystemTime now = GetLocalTime();
    Store(2, now, "03 +55.0,+18.5\r\n");
    QString title;
    int points = -1;
    test::OnNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<CDlgShowLumoGraphForTable*>(w);
        ASSERT_NE(dlg, nullptr);
        title = dlg->windowTitle();
        // -1 when no graph was created, so that case fails the count check.
        points = dlg->HumidityPane()->graphCount() > 0 ? dlg->HumidityPane()->graph(0)->dataCount() : -1;
        dlg->close();
    });
    auto* button = qobject_cast<QPushButton*>(m_window->Table()->cellWidget(2, SensorTable::kColGraph));
    ASSERT_NE(button, nullptr);
    // The window opens modally from the row's button, so the handler above reads and closes it.
    button->click();
    EXPECT_EQ(title, "Show Data - Greenhouse");
    EXPECT_EQ(points, 1) << "the reading just stored lies in the last five minutes";
}

// Behind the table the live points are still gathered for the map view: one day's only.
TEST_F(TableChartTest, GatheredPointsKeepToTheirDay) {
    const auto humidity = [&] {
        std::vector<double> v;
        for (const ChartPoint& p : Points(0).humidity)
            v.push_back(p.y);
        return v;
    };
    struct Step {
        SystemTime poll;
        const char* reading;
        std::vector<double> humidity; // the list after it, by time of day
    };
    // Each step's list is in time-of-day order: a new day empties it (43), an earlier time on that
    // day goes before (44, 43), and a step back to the previous day empties it again (45).
    const Step steps[] = {
        {test::At(2001, 3, 10, 10, 0, 0), "01 +41.0,+21.0\r\n", {41}},
        {test::At(2001, 3, 10, 23, 50, 0), "01 +42.0,+21.0\r\n", {41, 42}},
        {test::At(2001, 3, 11, 1, 10, 0), "01 +43.0,+21.0\r\n", {43}}, // none in hour 0
        {test::At(2001, 3, 11, 0, 0, 0), "01 +44.0,+21.0\r\n", {44, 43}},
        {test::At(2001, 3, 10, 23, 55, 0), "01 +45.0,+21.0\r\n", {45}}, // clock set back
    };
    for (const Step& s : steps) {
        Store(0, s.poll, s.reading);
        EXPECT_TRUE(WaitFor([&] { return humidity() == s.humidity; })) << s.reading;
    }
    // Back in the map view today, an earlier day's points are not drawn as today's.
    m_window->TableModeAction()->trigger();
    EXPECT_EQ(m_window->ViewMode(), 0);
    // The points are from 2001, not today, so the map view shows none.
    EXPECT_TRUE(Points(0).humidity.empty());
}

TEST_F(TableChartTest, GatheredPointsAreBounded) {
    // Readings every 5 s: half a day is more than a day at the shortest poll interval.
    for (std::size_t i = 0; i <= kMaxLivePoints; ++i) {
        const int s = static_cast<int>(i) * 5;
        Store(0, test::At(2001, 3, 10, s / 3600, s / 60 % 60, s % 60), "01 +41.0,+21.0\r\n");
    }
    const int last = 5 * static_cast<int>(kMaxLivePoints);
    // The last reading's x, waited for to know every reading was taken.
    const double lastX = TimeOfDayX(last / 3600, last / 60 % 60, last % 60);
    ASSERT_TRUE(WaitFor([&] {
        const SensorPoints p = Points(0);
        return !p.temperature.empty() && p.temperature.back().x == lastX;
    }));
    const SensorPoints p = Points(0);
    EXPECT_EQ(p.humidity.size(), kMaxLivePoints);
    EXPECT_EQ(p.temperature.size(), kMaxLivePoints);
    // The reading at 0:00:00 was dropped, leaving 0:00:05 first.
    EXPECT_EQ(p.humidity.front().x, TimeOfDayX(0, 0, 5)) << "the earliest went first";
}

// The map view: boxes from the device tables, moving a sensor, map files.
class MapFlowTest : public MainWindowTest {
  protected:
    void SendToMap(QEvent::Type type, QPoint pos) {
        // Buttons held after the event: none on release, the left one otherwise.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, pos, m_window->Map()->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(m_window->Map(), &e);
    }
    // "Open" with path typed into its dialog.
    void Open(const std::filesystem::path& path) {
        // The path dialog opens modally from Open; its edit named 1006 takes the path before OK.
        test::OnNextModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CDlgSetPicturePath*>(w);
            ASSERT_NE(dlg, nullptr);
            dlg->findChild<QLineEdit*>("1006")->setText(QString::fromStdString(path.string()));
            dlg->OnOK();
        });
        // View-dependent item 1 is Open.
        m_window->ViewDependentAction(1)->trigger();
    }
};

TEST_F(MapFlowTest, SensorsAreBoxesAndAMovedOneKeepsItsPlace) {
    map::CPicCtrl_WiFiSensor* mapPane = m_window->Map();
    ASSERT_NE(mapPane, nullptr);
    ASSERT_TRUE(WaitFor([&] { return mapPane->Boxes().Boxes().size() == 4; }));
    EXPECT_EQ(mapPane->Boxes().Boxes()[1].name, "Lab");
    // 227 × 470 is the size of the plan shown with no picture opened.
    EXPECT_EQ(mapPane->Picture().size(), QSize(227, 470)) << "the built-in plan";

    m_window->StartMoveSensor(1);
    const QPoint target(mapPane->width() / 2, mapPane->height() / 4);
    SendToMap(QEvent::MouseMove, target);
    SendToMap(QEvent::MouseButtonPress, target);
    SendToMap(QEvent::MouseButtonRelease, target);
    EXPECT_EQ(mapPane->Boxes().MovingIndex(), -1);
    // The position is stored as a fraction of the pane: a target at 200 of 400 pixels gives 0.5.
    const double fx = double(target.x()) / mapPane->width(), fy = double(target.y()) / mapPane->height();
    double x = -1, y = -1;
    {
        CDatabaseLock::Guard guard(m_app->DatabaseLock());
        m_app->Database().GetPicDB()->GetRow(1)->GetValue("PosX", x);
        m_app->Database().GetPicDB()->GetRow(1)->GetValue("PosY", y);
    }
    EXPECT_NEAR(x, fx, 1e-9);
    EXPECT_NEAR(y, fy, 1e-9);
    // Saved at once: the next start finds it there.
    EXPECT_NEAR(std::stod(ToUtf8(Saved(u"2", u"posx"))), fx, 1e-4);
    EXPECT_NEAR(std::stod(ToUtf8(Saved(u"2", u"posy"))), fy, 1e-4);
}

TEST_F(MapFlowTest, CreateWritesAMapFileThatOpenShowsInTheHistoryWindow) {
    test::MessageLog messages;
    const std::filesystem::path plan = m_dir.path() / "plan";
    test::OnNextModal([&](QWidget* w) {
        auto* files = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(files, nullptr);
        // As a person would: the name typed into the file name box, then Enter.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QString::fromStdString(plan.string()));
        QTest::keyClick(name, Qt::Key_Return);
    });
    m_window->ViewDependentAction(2)->trigger(); // "Create"
    EXPECT_EQ(messages.texts, std::vector<QString>{"Success to create filie!"});
    // The .sdz extension is added to the typed name.
    const std::filesystem::path written = m_dir.path() / "plan.sdz";
    ASSERT_TRUE(std::filesystem::exists(written));

    test::OnNextModal([&](QWidget* w) {
        auto* dlg = qobject_cast<CDlgSetPicturePath*>(w);
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>("1006")->setText(QString::fromStdString(written.string()));
        dlg->OnOK();
    });
    m_window->ViewDependentAction(1)->trigger(); // "Open"
    ASSERT_TRUE(m_window->HistoryMap()->isVisible());
    EXPECT_EQ(m_window->HistoryMap()->windowTitle(), "History Map - plan.sdz");
    // The opened file shows the four boxes of the settings it was made from.
    EXPECT_EQ(m_window->HistoryMap()->View()->Boxes().Boxes().size(), 4u);
    m_window->HistoryMap()->close();
    EXPECT_FALSE(m_window->HistoryMap()->isVisible()) << "hidden, not destroyed";
}

TEST_F(MapFlowTest, OpenTakesAPictureAndRefusesOneThatCannotBeDecoded) {
    const std::filesystem::path png = m_dir.path() / "plan.png";
    QImage picture(400, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(png.string())));
    Open(png);
    EXPECT_EQ(m_window->Map()->Picture().size(), QSize(400, 200));
    EXPECT_TRUE(std::filesystem::exists(m_app->Settings().GetDataPath() / "demoFile.kvp"));
    // A 400 × 200 picture is twice as wide as high, so the width becomes twice the area's height:
    // 500 gives 1000.
    EXPECT_EQ(Saved(u"Other", u"PWidth"), ToUtf16(std::to_string(m_window->Area()->height() * 2)))
        << "width from the picture's proportions";

    test::MessageLog messages;
    const std::filesystem::path broken = m_dir.path() / "broken.bmp";
    // 300 bytes of x under a picture extension cannot be decoded.
    test::WriteFile(broken, std::string(300, 'x'));
    Open(broken);
    EXPECT_EQ(messages.texts, std::vector<QString>{"File is error!"});
    EXPECT_EQ(m_window->Map()->Picture().size(), QSize(227, 470)) << "back to the built-in plan";
}

// A map file made by another station, or by one that still bundled the mail password:
// opening it shows its sensors and takes nothing else.
TEST_F(MapFlowTest, OpeningAMapFileTakesNoCredentialFromIt) {
    // The station's own password, saved before the file is opened, must survive it.
    m_app->Settings().GetAlarmMailInfo().password = u"ours";
    ASSERT_EQ(m_app->Settings().SaveAlarmMail(), 1);
    ProfileFile theirs = test::ColdRoomSettings();
    theirs.SetString(u"AlarmMail", u"SmtpServer", u"smtp.elsewhere");
    theirs.SetString(u"AlarmMail", u"Password", u"theirs");
    const QByteArray settings = QByteArray::fromStdString(test::SealedSettingsBytes(theirs));
    // The map file layout, with zlib streams (qCompress's output without its size prefix).
    QByteArray file;
    // Two blocks, the sealed settings then an empty one. Each is the original size and the stream
    // size as four little-endian bytes, the stream, then zero padding to a multiple of four: a
    // 10-byte stream gets 2.
    for (const QByteArray& block : {settings, QByteArray()}) {
        // qCompress puts a four-byte size before the zlib stream; mid(4) drops it.
        const QByteArray stream = qCompress(block).mid(4);
        for (const auto v : {block.size(), stream.size()})
            for (int i = 0; i < 4; ++i)
                file.append(static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i) & 0xFF));
        file.append(stream);
        file.append(QByteArray((4 - stream.size() % 4) % 4, '\0'));
    }
    const std::filesystem::path sdz = m_dir.path() / "theirs.sdz";
    test::WriteFile(sdz, file.toStdString());

    Open(sdz);
    ASSERT_TRUE(m_window->HistoryMap()->isVisible());
    EXPECT_EQ(m_window->HistoryMap()->View()->Boxes().Boxes().size(), 1u) << "its sensors are shown";
    // Neither the password nor the other station's server is taken; the server stays empty as it
    // was.
    EXPECT_EQ(m_app->Settings().GetAlarmMailInfo().password, u"ours");
    EXPECT_EQ(m_app->Settings().GetAlarmMailInfo().smtpServer, u"");
    EXPECT_EQ(Saved(u"AlarmMail", u"Password"), u"ours");
    EXPECT_EQ(Saved(u"AlarmMail", u"SmtpServer"), u"");
}

} // namespace
} // namespace hygro::ui
