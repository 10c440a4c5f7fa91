/*
 * Exercises the about box, the self-closing progress window and the clear-history flow under
 * GoogleTest inside a running Qt application. The ClearHistory fixture installs a message handler
 * that records every question and returns a scripted answer. It builds an app object over a
 * temporary home folder and seeds a data folder with an hour file plus symlinks that lead to files
 * outside it, so each test can check that deletion stays within the station's own folders.
 * ClearHistoryBox reuses that fixture but puts the real message service in place, then drives the
 * modal box by keys and clicks to find which inputs answer it.
 */
#include "app/app_core.h"
#include "app/data_folder_lock.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "ui/aux_windows.h"
#include "ui/message_service.h"
#include "util/message_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace hygro::ui {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Every label's text is joined with a newline after each, so a containment check on some text
// followed by '\n' proves that a label ends with that text, not merely that the text appears
// somewhere.
TEST(AboutDialog, ShowsNameVersionLicenceAndPurpose) {
    AboutDialog about;
    QString all;
    for (const QLabel* label : about.findChildren<QLabel*>())
        all += label->text() + '\n';

    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Hygrolog"));
    EXPECT_TRUE(all.contains(QStringLiteral("Hygrolog\n")));
    // The version must begin with three dot-separated numbers; anything may follow them, so a
    // suffix after the third number is accepted.
    EXPECT_THAT(HygrologVersion().toStdString(), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+.*"));
    EXPECT_TRUE(all.contains(QStringLiteral("Version ") + HygrologVersion() + '\n')) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("GNU General Public License v3.0 or later")));
    EXPECT_TRUE(all.contains(QStringLiteral("temperature and humidity sensors")));
    // Exactly one push button is allowed on the dialog.
    EXPECT_EQ(about.findChildren<QPushButton*>().size(), 1);
}

// Counts a timer's ticks before the timer's own receivers see them.
class TickCounter : public QObject {
  public:
    // Incremented once per timer event; read inside the finished handler to learn how many ticks
    // had happened when the window closed.
    int ticks = 0;

  protected:
    // Installed on the timer object itself, so each QEvent::Timer passes through here before the
    // timer emits timeout; returning false lets every event continue to the timer unchanged.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Timer) ++ticks;
        return false;
    }
};

// Checks that the bar runs from 0 to 6, advances exactly one step per tick, and that the window
// accepts itself when the sixth tick lands, leaving its timer stopped.
TEST(ProgressWindow, StepsOncePerTickAndClosesItselfOnTheSixth) {
    constexpr int kTickMs = 40;
    ProgressWindow window(nullptr, std::chrono::milliseconds(kTickMs));
    auto* bar = window.findChild<QProgressBar*>();
    auto* timer = window.findChild<QTimer*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 6);
    EXPECT_EQ(window.Position(), 0);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.findChildren<QPushButton*>().isEmpty());

    QElapsedTimer clock;
    std::vector<std::pair<int, qint64>> steps;
    TickCounter counter;
    timer->installEventFilter(&counter);
    std::optional<int> ticksAtClose;
    // Each value change is stored with the time elapsed since clock.start(); with 40 ms ticks,
    // step 3 must therefore arrive at 115 ms or later (3 * 40 - 5).
    QObject::connect(bar, &QProgressBar::valueChanged,
                     [&](int v) { steps.emplace_back(v, clock.elapsed()); });
    // Captures the tick count at the moment finished fires, before exec returns and before any
    // later tick could be counted.
    QObject::connect(&window, &QDialog::finished, [&] { ticksAtClose = counter.ticks; });
    clock.start();
    // exec blocks in its own event loop, so every tick and the close happen inside this call; if
    // the window never closed itself, the test would not get past this line.
    const int result = window.exec();

    EXPECT_EQ(result, QDialog::Accepted);
    // Six, not seven: the close happens on the sixth tick itself, with no extra tick after the bar
    // is full.
    EXPECT_EQ(ticksAtClose, 6);
    ASSERT_EQ(steps.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(steps[i].first, i + 1);
        // One step per tick, never ahead of the clock (small slack for timer rounding).
        EXPECT_GE(steps[i].second, (i + 1) * kTickMs - 5) << "step " << i + 1;
    }
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(timer->isActive());
}

TEST(ProgressWindow, EnterAndEscapeEndItEarly) {
    const struct {
        Qt::Key key;
        int result;
    } cases[] = {{Qt::Key_Return, QDialog::Accepted},
                 {Qt::Key_Enter, QDialog::Accepted},
                 {Qt::Key_Escape, QDialog::Rejected}};
    for (const auto& c : cases) {
        // A one-hour interval means no tick can fire during the check, so any close must come from
        // the key alone.
        ProgressWindow window(nullptr, std::chrono::hours(1));
        window.show();
        // Key_Enter is sent with the keypad modifier, as a keypad Enter arrives from a real
        // keyboard; Return and Escape carry no modifiers.
        test::SendKey(&window, c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_FALSE(window.isVisible()) << c.key;
        EXPECT_EQ(window.result(), c.result) << c.key;
        // The timer must also stop on an early close, not only after the sixth tick.
        EXPECT_FALSE(window.findChild<QTimer*>()->isActive()) << c.key;
    }
}

// A station with its settings folder and a separate data folder holding history, a
// log, and links that point out of it.
class ClearHistory : public ::testing::Test {
  protected:
    // The order matters: the recording handler is installed before the app object is built, so any
    // question raised during InitGlobalValue is recorded rather than shown. m_previous keeps the
    // former handler for the destructor to put back.
    ClearHistory() {
        m_previous = SetMessageHandler([this](const std::u16string& t, MsgButtons b) {
            m_asked.push_back(t);
            m_buttons = b;
            return m_answer;
        });
        m_app.emplace();
        EXPECT_EQ(m_app->InitGlobalValue(m_home.path()), 1);
        m_app->Settings().SetDataPath(DataFolder());
        // A non-default net interval of 42 is saved, so the first-start test can see it fall back
        // to 10 after the wipe.
        m_app->Settings().GetBaseInfo()->SetTimeForNet(42);
        EXPECT_EQ(m_app->Settings().SaveDataPath(), 1);
        EXPECT_EQ(m_app->Settings().SaveCmdInterval(), 1);
        // An hour file deep inside the data folder; whether it survives is how the tests tell
        // whether the data folder was wiped.
        fs::create_directories(DataFolder() / "1" / "2024" / "5" / "17");
        WriteFile(DataFolder() / "1" / "2024" / "5" / "17" / "9.cvs", "01 +45.6,+23.4\r\n");
        fs::create_directories(Outside() / "sub");
        WriteFile(Outside() / "keep.txt", "not the station's");
        WriteFile(Outside() / "sub" / "deep.txt", "nor this");
        // Two links lead out of the data folder, one to a folder and one to a file. A wipe that
        // followed links would destroy the outside files that ExpectOutsideIntact reads.
        fs::create_directory_symlink(Outside(), DataFolder() / "linked-folder");
        fs::create_symlink(Outside() / "keep.txt", DataFolder() / "1" / "linked-file");
        // Shown so that the tests can check whether the clear flow hides it.
        m_window.show();
    }
    // ShutDown runs only if the app object still exists, because one test destroys it early; the
    // previous handler is restored last.
    ~ClearHistory() override {
        if (m_app) m_app->ShutDown();
        SetMessageHandler(m_previous);
    }

    fs::path SettingsFolder() const { return m_home.path() / "Veltrix" / "Hygrolog"; }
    fs::path DataFolder() const { return m_home.path() / "history"; }
    fs::path Outside() const { return m_home.path() / "elsewhere"; }
    void ExpectOutsideIntact() const {
        EXPECT_EQ(ReadFile(Outside() / "keep.txt"), "not the station's");
        EXPECT_EQ(ReadFile(Outside() / "sub" / "deep.txt"), "nor this");
    }

    TempDir m_home;
    // Held in an optional so that a test can destroy the app partway through and start a fresh one
    // over the same home folder.
    std::optional<CAppForNimbo1App> m_app;
    QWidget m_window;
    // With the default of No, a question the test does not script deletes nothing.
    MsgAnswer m_answer = MsgAnswer::No;
    std::vector<std::u16string> m_asked;
    // Overwritten with the buttons of the most recent question.
    MsgButtons m_buttons = MsgButtons::Ok;
    MessageHandler m_previous;
};

TEST_F(ClearHistory, AnsweredNoChangesNothing) {
    const std::string settingsBefore = ReadFile(SettingsFolder() / "Settings.ini");
    bool worked = false;
    m_answer = MsgAnswer::No;

    // The hook sets a flag, so the check below shows that no hook runs when the answer is No.
    EXPECT_FALSE(ClearHistoryData(*m_app, &m_window, {[&] { worked = true; }, {}}));

    ASSERT_EQ(m_asked.size(), 1u);
    EXPECT_EQ(m_asked[0], u"All data are removed when I carry out processing.\nDo you carry it out?");
    // The question uses the YesNoByClick buttons, which the box tests further down examine key by
    // key.
    EXPECT_EQ(m_buttons, MsgButtons::YesNoByClick);
    EXPECT_FALSE(worked);
    EXPECT_EQ(ReadFile(SettingsFolder() / "Settings.ini"), settingsBefore);
    EXPECT_TRUE(fs::exists(DataFolder() / "1" / "2024" / "5" / "17" / "9.cvs"));
    // Skip-save stays 0, so a later close of the window still saves its settings.
    EXPECT_EQ(m_app->GetSkipSave(), 0);
    EXPECT_TRUE(m_window.isVisible());
}

TEST_F(ClearHistory, AnsweredYesWipesBothFoldersAndTheNextStartIsAFirstStart) {
    m_answer = MsgAnswer::Yes;

    EXPECT_TRUE(ClearHistoryData(*m_app, &m_window));

    // symlink_status is used so that a dangling link left in place of a folder would still count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(SettingsFolder())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(DataFolder())));
    ExpectOutsideIntact();
    EXPECT_EQ(m_app->GetSkipSave(), 1);
    EXPECT_FALSE(m_window.isVisible());

    // After shutdown and destruction, the folders must still be absent, so shutting down does not
    // write back the settings it was told to skip.
    m_app->ShutDown();
    m_app.reset();
    EXPECT_FALSE(fs::exists(SettingsFolder()));
    EXPECT_FALSE(fs::exists(DataFolder()));

    m_asked.clear();
    // A new app object over the same home behaves as a first start: its data path defaults to the
    // settings folder and the net interval is back to 10, not 42.
    CAppForNimbo1App next;
    ASSERT_EQ(next.InitGlobalValue(m_home.path()), 1);
    EXPECT_TRUE(m_asked.empty()); // no checksum complaint: a fresh file
    EXPECT_EQ(next.Settings().GetDataPath(), SettingsFolder());
    EXPECT_EQ(next.Settings().GetBaseInfo()->GetTimeForNet(), 10u);
    EXPECT_FALSE(fs::exists(DataFolder()));
    next.ShutDown();
}

TEST_F(ClearHistory, WorkStopsBeforeDeletionAndTheWindowEndsAfterSkipSave) {
    m_answer = MsgAnswer::Yes;
    std::vector<std::string> order;
    ClearHistoryHooks hooks;
    // stopWork must run while the data folder still exists and before skip-save is set.
    hooks.stopWork = [&] {
        order.push_back("stop");
        EXPECT_TRUE(fs::exists(DataFolder()));
        EXPECT_EQ(m_app->GetSkipSave(), 0);
    };
    // endWindow must run only after both folders are gone.
    hooks.endWindow = [&] {
        order.push_back("end");
        EXPECT_FALSE(fs::exists(DataFolder()));
        EXPECT_FALSE(fs::exists(SettingsFolder()));
        // The window's close handler relies on this to skip saving its settings.
        EXPECT_EQ(m_app->GetSkipSave(), 1);
    };

    EXPECT_TRUE(ClearHistoryData(*m_app, &m_window, hooks));

    EXPECT_THAT(order, ::testing::ElementsAre("stop", "end"));
    EXPECT_TRUE(m_window.isVisible()); // ending it was the hook's job
}

// Each data path names the home folder itself, which sits above both station folders; only the
// settings folder is removed, and the hour file and the outside files survive.
TEST_F(ClearHistory, ADataPathAboveTheStationsOwnFoldersIsNotWiped) {
    m_answer = MsgAnswer::Yes;
    const struct {
        const char* name;
        fs::path dataPath;
    } cases[] = {
        {"base folder", m_home.path()},
        {"base folder, trailing slash", m_home.path() / ""},
        {"base folder, roundabout", m_home.path() / "Veltrix" / ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreated each round because the previous round removed it.
        fs::create_directories(SettingsFolder());
        m_app->Settings().SetDataPath(c.dataPath);
        // Reset so each round can observe skip-save being set again.
        m_app->SetSkipSave(0);

        EXPECT_TRUE(ClearHistoryData(*m_app, &m_window));

        EXPECT_FALSE(fs::exists(SettingsFolder()));
        EXPECT_EQ(m_app->GetSkipSave(), 1);
        EXPECT_TRUE(fs::exists(DataFolder() / "1" / "2024" / "5" / "17" / "9.cvs"));
        ExpectOutsideIntact();
    }
}

TEST_F(ClearHistory, AFolderAnotherStationHoldsIsNeverWiped) {
    m_answer = MsgAnswer::Yes;
    const struct {
        const char* name;
        fs::path heldByOther; // empty: none
        bool heldByUs;        // the data folder, by this station's own lock
        bool cleared;
    } cases[] = {
        {"no station holds either folder", {}, false, true},
        {"this station holds its data folder", {}, true, true},
        {"another station holds the data folder", DataFolder(), false, false},
        {"another station's data folder is this one's settings folder", SettingsFolder(), true, false},
    };
    // The last two cases must be refused: a lock on the data folder by another holder blocks
    // clearing, and so does a lock on the settings folder, even while this station holds its own
    // data folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(SettingsFolder());
        WriteFile(SettingsFolder() / "Settings.ini", "settings");
        fs::create_directories(DataFolder() / "1");
        WriteFile(DataFolder() / "1" / "history.cvs", "history");
        m_asked.clear();
        m_app->SetSkipSave(0);
        m_window.show();
        // A separate lock object that acquires a folder is how these cases make a folder held by
        // another station; it goes out of scope at the end of each round.
        DataFolderLock other;
        if (!c.heldByOther.empty()) {
            ASSERT_EQ(other.Acquire(c.heldByOther), LockFile::Outcome::Held);
        }
        if (c.heldByUs) {
            // This station's own lock on its data folder must not block clearing.
            ASSERT_EQ(m_app->DataLock().Acquire(DataFolder()), LockFile::Outcome::Held);
        }
        bool worked = false;

        // On refusal, no hook runs, no folder is removed, and skip-save stays 0.
        EXPECT_EQ(ClearHistoryData(*m_app, &m_window, {[&] { worked = true; }, {}}), c.cleared);

        EXPECT_EQ(worked, c.cleared);
        EXPECT_EQ(fs::exists(DataFolder()), !c.cleared);
        EXPECT_EQ(fs::exists(SettingsFolder()), !c.cleared);
        EXPECT_EQ(m_app->GetSkipSave(), c.cleared ? 1 : 0);
        if (c.cleared) {
            EXPECT_THAT(m_asked, ::testing::ElementsAre(kClearHistoryWarning));
        } else {
            // Refused before the question: nothing to agree to.
            EXPECT_EQ(ReadFile(DataFolder() / "1" / "history.cvs"), "history");
            EXPECT_EQ(ReadFile(SettingsFolder() / "Settings.ini"), "settings");
            // The refusal names the held path; in the last case that path is the settings folder.
            const std::u16string refusal = u"The data folder " + c.heldByOther.u16string() +
                                           u" is in use by another Hygrolog station. Nothing was deleted.";
            EXPECT_THAT(m_asked, ::testing::ElementsAre(refusal));
        }
        ExpectOutsideIntact();
        // Released each round, so the next case starts with no lock held by this station.
        m_app->DataLock().Release();
    }
}

// The question as the operator sees it: a real message box.
struct BoxCase {
    const char* name;
    std::function<void(QMessageBox*)> act;
    bool answered; // false: the box must still be open afterwards
    // The expected return of the clear call, which also decides whether both folders must be gone.
    bool cleared;
};

// Lets GoogleTest print a parameter by its case name instead of as raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

// Modifiers default to none; the keypad Enter and Alt mnemonic cases pass theirs explicitly.
void Key(QMessageBox* box, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // As the window system delivers it: to the focus widget, after the shortcuts.
    QTest::keyClick(box->windowHandle(), key, modifiers);
}

class ClearHistoryBox : public ClearHistory, public ::testing::WithParamInterface<BoxCase> {
  protected:
    // Clears the auto-answer environment variable while each box test runs, keeping any old value
    // so the destructor can restore it.
    ClearHistoryBox() {
        if (const char* a = std::getenv("HYGROLOG_AUTO_ANSWER")) m_autoAnswer = a;
        ::unsetenv("HYGROLOG_AUTO_ANSWER");
        InstallMessageService(); // the fixture's recorder is put back when it ends
    }
    ~ClearHistoryBox() override {
        // The value is restored only if one was present; a variable that was unset stays unset.
        if (m_autoAnswer) ::setenv("HYGROLOG_AUTO_ANSWER", m_autoAnswer->c_str(), 1);
    }
    std::optional<std::string> m_autoAnswer;
};

// Only a mouse click or an Alt mnemonic answers the box. Return, keypad Enter, Escape, Space, and
// Tab followed by Return must all leave it open with no button pressed.
TEST_P(ClearHistoryBox, OnlyAClickOrAMnemonicAnswers) {
    const BoxCase& c = GetParam();
    bool handled = false;
    // The callback runs when the next modal window opens, which happens inside ClearHistoryData's
    // blocking question.
    test::OnNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        ASSERT_EQ(box->text().toStdU16String(), kClearHistoryWarning);
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QAbstractButton* no = box->button(QMessageBox::No);
        ASSERT_TRUE(yes && no);
        EXPECT_EQ(yes->text(), QStringLiteral("&Yes"));
        EXPECT_EQ(no->text(), QStringLiteral("&No"));
        // Activated and waited for, so the key events reach the box and not some other window.
        box->activateWindow();
        ASSERT_TRUE(test::WaitFor([&] { return QApplication::activeWindow() == box; }));

        c.act(box);

        if (c.answered) {
            EXPECT_TRUE(test::WaitFor([&] { return !box->isVisible(); }));
        } else {
            // Events are processed once, so a key that would have closed the box has had its
            // chance before visibility is checked.
            QApplication::processEvents();
            EXPECT_TRUE(box->isVisible());
            EXPECT_FALSE(yes->isDown() || no->isDown()) << "no button is on its way to being pressed";
            QTest::mouseClick(no, Qt::LeftButton); // ends the question
        }
        handled = true;
    });

    const bool cleared = ClearHistoryData(*m_app, &m_window);

    EXPECT_TRUE(handled);
    EXPECT_EQ(cleared, c.cleared);
    EXPECT_EQ(fs::exists(DataFolder()), !c.cleared);
    EXPECT_EQ(fs::exists(SettingsFolder()), !c.cleared);
    // The window is hidden exactly when clearing took place.
    EXPECT_EQ(m_window.isVisible(), !c.cleared);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ClearHistoryBox,
    ::testing::Values(
        BoxCase{"Return", [](QMessageBox* b) { Key(b, Qt::Key_Return); }, false, false},
        BoxCase{"KeypadEnter", [](QMessageBox* b) { Key(b, Qt::Key_Enter, Qt::KeypadModifier); }, false,
                false},
        BoxCase{"Escape", [](QMessageBox* b) { Key(b, Qt::Key_Escape); }, false, false},
        BoxCase{"Space", [](QMessageBox* b) { Key(b, Qt::Key_Space); }, false, false},
        BoxCase{"TabThenReturn",
                [](QMessageBox* b) {
                    // Tab moves focus on to a button first; even then, Return must not answer.
                    Key(b, Qt::Key_Tab);
                    Key(b, Qt::Key_Return);
                },
                false, false},
        BoxCase{"ClickYes",
                [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::Yes), Qt::LeftButton); }, true,
                true},
        BoxCase{"ClickNo",
                [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::No), Qt::LeftButton); }, true,
                false},
        BoxCase{"AltY", [](QMessageBox* b) { Key(b, Qt::Key_Y, Qt::AltModifier); }, true, true},
        BoxCase{"AltN", [](QMessageBox* b) { Key(b, Qt::Key_N, Qt::AltModifier); }, true, false}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hygro::ui
