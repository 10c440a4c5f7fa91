/*
 * Drives the export dialog, the RunExport helper and the history window's export button against a
 * seeded sensor history, with message boxes captured as text. The fixture fixes the time zone,
 * creates a temporary directory, seeds it and routes every message into m_messages. Each test then
 * checks what a user would be told and what lands on disk.
 */
#include "report/report_support.h"
#include "support/temp_dir.h"
#include "ui/chart_dialogs.h"
#include "ui/export_dialog.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QListWidget>
#include <QPushButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

class ExportDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Collects each message as UTF-8 and answers Ok, so no box blocks the test.
        SetMessageHandler([this](const std::u16string& text, MsgButtons) {
            m_messages.push_back(ToUtf8(text));
            return MsgAnswer::Ok;
        });
    }
    // An empty handler is installed so later tests do not write into this fixture's vector after
    // it is gone.
    void TearDown() override { SetMessageHandler({}); }

    // Declared first so the zone is set before m_sensors is seeded below; members are built in
    // declaration order.
    test::TzGuard m_tz{"Europe/Berlin"};
    test::TempDir m_dir;
    std::vector<ExportSensor> m_sensors = test::SeedHistory(m_dir.path() / "data");
    std::vector<std::string> m_messages;
};

TEST_F(ExportDialogTest, EverySensorIsChosenFirstAndAnEmptyChoiceIsRefused) {
    ExportDialog dialog(m_sensors, test::kSeededFrom, test::kSeededTo);
    QListWidget* list = dialog.SensorList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(dialog.Chosen().size(), 2u);
    EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("3  Kühlraum, \"Nord\""));
    // A picture for a person to look at: build/ui-shots/export-dialog.png.
    dialog.show();
    QApplication::processEvents();
    const std::filesystem::path out = std::filesystem::current_path() / "ui-shots";
    std::filesystem::create_directories(out);
    EXPECT_TRUE(dialog.grab().save(QString::fromStdString((out / "export-dialog.png").string())));

    // Chosen() follows the check boxes: with the first unchecked, only the second sensor, Lab, is
    // left.
    list->item(0)->setCheckState(Qt::Unchecked);
    ASSERT_EQ(dialog.Chosen().size(), 1u);
    EXPECT_EQ(dialog.Chosen()[0].name, "Lab");

    list->item(1)->setCheckState(Qt::Unchecked);
    // With nothing checked accept() refuses: the dialog is not accepted and one message is shown.
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Choose at least one sensor.");

    // A span that ends before it starts is refused too.
    list->item(1)->setCheckState(Qt::Checked);
    // The first date-time edit is taken here as the start; 2027-01-01 lies after the seeded end.
    dialog.findChildren<QDateTimeEdit*>()[0]->setDateTime(QDateTime(QDate(2027, 1, 1), QTime(0, 0)));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(m_messages.back(), "The start is after the end.");
}

// The window's export writes what the core writes, reports the count, and a second one over
// an existing file replaces it whole.
TEST_F(ExportDialogTest, RunExportWritesTheSeededHistoryAndSaysHowMany) {
    const auto file = m_dir.path() / "out.csv";
    // Existing content must be replaced, not appended to, for the byte comparison below to pass.
    test::WriteFile(file, "an older export");
    const ExportResult r = RunExport(nullptr, m_sensors, test::kSeededFrom, test::kSeededTo, file);
    ASSERT_EQ(r.status, ExportStatus::Done) << r.error;
    EXPECT_EQ(test::ReadFile(file), test::ReadFile(test::SeededExportPath()));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], "Exported " + std::to_string(r.rows) + " readings to " + file.string());
    EXPECT_GT(r.rows, 0u);

    const ExportResult failed =
        RunExport(nullptr, m_sensors, test::kSeededFrom, test::kSeededTo, m_dir.path() / "missing" / "x.csv");
    EXPECT_EQ(failed.status, ExportStatus::Failed);
    EXPECT_EQ(m_messages.back().rfind("Export failed: ", 0), 0u) << m_messages.back();
}

TEST_F(ExportDialogTest, TheSensorsChartWindowExportsOnlyOnceItKnowsTheSensor) {
    CDlgShowLumoGraphForTable window;
    window.SetInfo("Lab", m_sensors[1].folder, QColor(0, 0, 255), 2026, 3, 29, 1, 55);
    ASSERT_NE(window.ExportButton(), nullptr);
    // The button stays disabled until the window is given the sensor to export.
    EXPECT_FALSE(window.ExportButton()->isEnabled());
    window.SetExportSensor(m_sensors[1]);
    EXPECT_TRUE(window.ExportButton()->isEnabled());
}

} // namespace
} // namespace hygro::ui
