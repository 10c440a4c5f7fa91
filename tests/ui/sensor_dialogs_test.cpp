// "Append Sensor Info" and "Edit", offscreen, against a real data folder. The order of
// the checks is covered in acq's sensor_checks_test; here the controls and their wiring.
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/widgets.h"
#include "ui/sensor_dialogs.h"
#include "util/message_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

namespace fs = std::filesystem;
using hygro::test::MessageLog;
using hygro::test::SendClosingKeys;
using hygro::test::SendKey;

// Looks a child up by its object name, searching all descendants. A missing id is recorded as a
// non-fatal failure that names the id, and the null pointer is still returned to the caller.
template <typename W = QWidget> W* Control(QWidget* parent, const char* id) {
    W* w = parent->findChild<W*>(QString::fromLatin1(id));
    EXPECT_NE(w, nullptr) << id;
    return w;
}
// Typed wrappers over Control, so that each test reads as a lookup of a control id of the expected
// kind.
QLineEdit* Edit(QWidget* parent, const char* id) {
    return Control<QLineEdit>(parent, id);
}
QComboBox* Combo(QWidget* parent, const char* id) {
    return Control<QComboBox>(parent, id);
}
QRadioButton* Radio(QWidget* parent, const char* id) {
    return Control<QRadioButton>(parent, id);
}
// click() emits the button's signal at once, so with the usual direct connection the dialog's
// handler has run by the time Press returns. The checks written right after each Press depend on
// that.
void Press(QWidget* parent, const char* id) {
    Control<QPushButton>(parent, id)->click();
}

// Collects the item texts in list order, so a combo's whole content, order included, can be
// compared to one QStringList.
QStringList Items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Records every message with its buttons and gives one answer.
class Answering {
  public:
    // Installs a handler that records each text and its buttons and always gives the same answer.
    // The handler it replaces is kept so the destructor can put it back when the scope ends.
    explicit Answering(MsgAnswer answer) {
        m_previous = SetMessageHandler([this, answer](const std::u16string& text, MsgButtons buttons) {
            texts.push_back(QString::fromStdU16String(text));
            // The parameter named buttons hides the member, so the member is reached through this.
            this->buttons.push_back(buttons);
            return answer;
        });
    }
    ~Answering() { SetMessageHandler(m_previous); }
    // The lambda captures this. A copy would leave the installed handler writing into the original
    // object, so copying and assignment are deleted.
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    std::vector<QString> texts;
    std::vector<MsgButtons> buttons;

  private:
    MessageHandler m_previous;
};

// A data path with the log folder, an in-use sensor's folder and one old folder.
class SensorDialogAppend : public ::testing::Test {
  protected:
    // Three folders are created: Log, the folder of the in-use sensor "Cold room", and old1. Only
    // old1 should be offered as old data.
    void SetUp() override {
        for (const char* d : {"Log", "cold", "old1"})
            fs::create_directories(m_dir / d);
    }
    // Passes the free numbers 3, 4 and 6, the pending and in-use lists, and the four limits. The
    // opening test shows the limits land in the edits 1051, 1052, 1045 and 1046 in that order.
    // show() is needed for the later visibility checks and key events to mean anything.
    void Open(CDlgSetSensorName& dlg, const fs::path& dataPath) {
        dlg.SetInfo({3, 4, 6}, dataPath, m_pending, m_inUse, 90.0, 30.0, 70.0, 15.0);
        dlg.show();
    }
    // Everything a valid OK needs: name, number, the second IP entry.
    static void FillValid(QWidget* dlg) {
        Edit(dlg, "1010")->setText("Office");
        Combo(dlg, "1130")->setCurrentIndex(1);
        Combo(dlg, "1104")->setCurrentIndex(1);
    }

    hygro::test::TempDir m_dir;
    // Each entry is a name, a folder and a number. "Hall" makes that name taken, and 5 is the
    // number behind "No. already used!". Only the folder "cold" exists on disk.
    std::vector<SensorRef> m_inUse{{"Cold room", "cold", 1}, {"Hall", "hall", 2}, {"Lab", "lab", 5}};
    // Each entry is an address, a serial and the value stored as item data. The serial 7 is shown
    // zero-padded to six digits as 000007.
    std::vector<PendingRef> m_pending{{{198, 18, 0, 2}, 7, 0}, {{198, 18, 0, 13}, 123456, 1}};
};

TEST_F(SensorDialogAppend, OpensWithNewSensorTheGivenListsAndBlue) {
    MessageLog messages;
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    EXPECT_EQ(dlg.windowTitle(), "Append Sensor Info");
    EXPECT_TRUE(Radio(&dlg, "1035")->isChecked());
    EXPECT_FALSE(Radio(&dlg, "1036")->isChecked());
    EXPECT_TRUE(Edit(&dlg, "1037")->isEnabled());
    EXPECT_FALSE(Combo(&dlg, "1038")->isEnabled());
    // Kind 0 goes with the first radio and a new folder. Kind 1 goes with the second radio and an
    // old folder.
    EXPECT_EQ(dlg.GetKind(), 0);
    // Log and cold are left out, so old1 is the only folder left.
    EXPECT_EQ(Items(Combo(&dlg, "1038")), QStringList{"old1"}) << "never Log or an in-use folder";
    EXPECT_EQ(Items(Combo(&dlg, "1130")), (QStringList{"3", "4", "6"}));
    EXPECT_EQ(Combo(&dlg, "1130")->currentText(), "3");
    const QComboBox* ip = Combo(&dlg, "1104");
    EXPECT_EQ(Items(ip), (QStringList{"198.18.0.2|000007", "198.18.0.13|123456"}));
    EXPECT_EQ(ip->itemData(1).toInt(), 1);
    // No address is preselected, so OK refuses until one is chosen; FillValid does that.
    EXPECT_EQ(ip->currentIndex(), -1);
    // Limits are shown with one decimal, so 90.0 becomes "90.0".
    EXPECT_EQ(Edit(&dlg, "1051")->text(), "90.0");
    EXPECT_EQ(Edit(&dlg, "1052")->text(), "30.0");
    EXPECT_EQ(Edit(&dlg, "1045")->text(), "70.0");
    EXPECT_EQ(Edit(&dlg, "1046")->text(), "15.0");
    // Defaults for the alarm-after and silent-after counts, since Open passes none.
    EXPECT_EQ(Edit(&dlg, "1150")->text(), "1");
    EXPECT_EQ(Edit(&dlg, "1151")->text(), "5");
    // Default line colour, which the colour chooser test also sees as its starting colour.
    EXPECT_EQ(dlg.GetLineColor(), QColor(0, 0, 255));
    // A lambda called at once, so groups can be const.
    const QStringList groups = [&] {
        QStringList out;
        for (const QGroupBox* g : dlg.findChildren<QGroupBox*>())
            out << g->title();
        return out;
    }();
    EXPECT_EQ(groups,
              (QStringList{"Save Data Folder Info", "Humidity Alarm Limit", "Temperature Alarm Limit"}));
    QStringList captions;
    for (const QLabel* l : dlg.findChildren<QLabel*>())
        captions << l->text();
    for (const char* caption : {"Alarm after:", "readings", "Silent after:", "polls (0: off)"})
        EXPECT_TRUE(captions.contains(QString::fromLatin1(caption))) << caption;
    // Opening the dialog must not pop up any message.
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SensorDialogAppend, TypingTheNameCopiesItIntoTheNewFolder) {
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    QLineEdit* name = Edit(&dlg, "1010");
    QLineEdit* folder = Edit(&dlg, "1037");
    // Text typed here first shows that typing a name replaces the folder text instead of adding to
    // it.
    folder->setText("mine");
    QTest::keyClicks(name, QStringLiteral("B"));
    // The non-ASCII letter is sent as a key press that carries only text, with Qt::Key_unknown as
    // its key code.
    QKeyEvent umlaut(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ü"));
    QApplication::sendEvent(name, &umlaut);
    QTest::keyClicks(name, QStringLiteral("ro"));
    // The folder edit now holds the whole name; "mine" is gone.
    EXPECT_EQ(folder->text(), QStringLiteral("Büro"));
    QTest::keyClick(name, Qt::Key_Backspace);
    // Deleting a character is also a change, and the folder follows the shortened name.
    EXPECT_EQ(folder->text(), QStringLiteral("Bür")) << "every change copies the whole name";
}

TEST_F(SensorDialogAppend, OldSensorNeedsOldData) {
    {
        MessageLog messages;
        CDlgSetSensorName dlg;
        Open(dlg, m_dir.path());
        // With old1 present, the second radio can be chosen. It turns the folder edit off and the
        // old-folder combo on.
        Radio(&dlg, "1036")->click();
        EXPECT_TRUE(Radio(&dlg, "1036")->isChecked());
        EXPECT_FALSE(Edit(&dlg, "1037")->isEnabled());
        EXPECT_TRUE(Combo(&dlg, "1038")->isEnabled());
        EXPECT_EQ(dlg.GetKind(), 1);
        Radio(&dlg, "1035")->click();
        EXPECT_TRUE(Edit(&dlg, "1037")->isEnabled());
        EXPECT_FALSE(Combo(&dlg, "1038")->isEnabled());
        EXPECT_EQ(dlg.GetKind(), 0);
        EXPECT_TRUE(messages.texts.empty());
    }
    // With old1 gone there is no old folder left to offer, so choosing old data must fail.
    fs::remove(m_dir / "old1");
    MessageLog messages;
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    Radio(&dlg, "1036")->click();
    // The click shows one message and puts the dialog back on a new sensor: first radio checked,
    // edit enabled, combo disabled.
    EXPECT_EQ(messages.texts, std::vector<QString>{"No old data!"});
    EXPECT_TRUE(Radio(&dlg, "1035")->isChecked());
    EXPECT_FALSE(Radio(&dlg, "1036")->isChecked());
    EXPECT_TRUE(Edit(&dlg, "1037")->isEnabled());
    EXPECT_FALSE(Combo(&dlg, "1038")->isEnabled());
    EXPECT_EQ(dlg.GetKind(), 0);
}

TEST_F(SensorDialogAppend, OkGivesTheValues) {
    MessageLog messages;
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    FillValid(&dlg);
    Edit(&dlg, "1037")->setText("office-data");
    // 85.5, -10, 100 and 0 are all accepted. 100 is the top of the alarm-after range and 0 the
    // bottom of the silent-after range.
    Edit(&dlg, "1051")->setText("85.5");
    Edit(&dlg, "1046")->setText("-10");
    Edit(&dlg, "1150")->setText("100");
    Edit(&dlg, "1151")->setText("0");
    // Sets the colour without opening the chooser.
    dlg.SetColourForTest(QColor(10, 200, 30));
    Press(&dlg, "1008");
    // gtest evaluates the streamed message only on failure, so front() is never called on an empty
    // list.
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetSensorName(), "Office");
    EXPECT_EQ(dlg.GetSaveDataFolderName(), "office-data");
    EXPECT_EQ(dlg.GetHMaxValue(), 85.5);
    // The low humidity limit was left alone and comes back as the 30.0 passed to Open.
    EXPECT_EQ(dlg.GetHMinValue(), 30.0);
    EXPECT_EQ(dlg.GetTMaxValue(), 70.0);
    EXPECT_EQ(dlg.GetTMinValue(), -10.0);
    EXPECT_EQ(dlg.GetLineColor(), QColor(10, 200, 30));
    // Index 1 of the list {3, 4, 6} gives 4.
    EXPECT_EQ(dlg.GetSensorNo(), 4);
    EXPECT_EQ(dlg.GetAlarmAfter(), 100);
    EXPECT_EQ(dlg.GetSilentAfter(), 0);
    // The index is the item data of the chosen address entry, 1 for the second pending sensor.
    EXPECT_EQ(dlg.GetIndex(), 1);
    EXPECT_EQ(dlg.GetKind(), 0);

    CDlgSetSensorName old;
    Open(old, m_dir.path());
    FillValid(&old);
    // The combo is editable, so a number that is not in the list, such as 17, is taken as typed.
    Combo(&old, "1130")->setEditText("17"); // a number of one's own
    // Picking old data makes the folder the combo's old1, not the text copied from the name into
    // the new-folder edit.
    Radio(&old, "1036")->click();
    Press(&old, "1008");
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    EXPECT_EQ(old.GetSaveDataFolderName(), "old1");
    EXPECT_EQ(old.GetKind(), 1);
    EXPECT_EQ(old.GetSensorNo(), 17);
}

TEST_F(SensorDialogAppend, RefusalsKeepTheDialogOpen) {
    struct Case {
        const char* what;
        std::function<void(CDlgSetSensorName&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no name", [](CDlgSetSensorName& d) { Edit(&d, "1010")->setText(""); }, "Please set name"},
        {"name in use", [](CDlgSetSensorName& d) { Edit(&d, "1010")->setText("Hall"); }, "Name is used!"},
        {"'!'", [](CDlgSetSensorName& d) { Edit(&d, "1010")->setText("A!"); },
         "Name Error!Cannot contain '!'"},
        {"folder exists", [](CDlgSetSensorName& d) { Edit(&d, "1037")->setText("old1"); },
         "Can't use this folder!"},
        {"folder outside", [](CDlgSetSensorName& d) { Edit(&d, "1037")->setText("../x"); },
         "Can't use this folder!"},
        {"white", [](CDlgSetSensorName& d) { d.SetColourForTest(Qt::white); }, "Please set other color!"},
        {"number typed", [](CDlgSetSensorName& d) { Combo(&d, "1130")->setEditText("4x"); },
         "No. value error!"},
        {"no number", [](CDlgSetSensorName& d) { Combo(&d, "1130")->setCurrentIndex(-1); },
         "No. value error!"},
        {"number used", [](CDlgSetSensorName& d) { Combo(&d, "1130")->setEditText("5"); },
         "No. already used!"},
        {"no IP", [](CDlgSetSensorName& d) { Combo(&d, "1104")->setCurrentIndex(-1); }, "Please select IP!"},
        {"limits", [](CDlgSetSensorName& d) { Edit(&d, "1045")->setText("90"); },
         "Temperature's hight limit is error!"},
        {"limits before alarm after",
         [](CDlgSetSensorName& d) {
             // Both values are bad, but only the temperature message is expected, so the limit
             // check runs before the alarm-after check.
             Edit(&d, "1045")->setText("90");
             Edit(&d, "1150")->setText("0");
         },
         "Temperature's hight limit is error!"},
        {"alarm after 0", [](CDlgSetSensorName& d) { Edit(&d, "1150")->setText("0"); },
         "Alarm after must be 1 to 100!"},
        {"alarm after 101", [](CDlgSetSensorName& d) { Edit(&d, "1150")->setText("101"); },
         "Alarm after must be 1 to 100!"},
        {"alarm after text", [](CDlgSetSensorName& d) { Edit(&d, "1150")->setText("x"); },
         "Alarm after must be 1 to 100!"},
        {"silent after 101", [](CDlgSetSensorName& d) { Edit(&d, "1151")->setText("101"); },
         "Silent after must be 0 to 100!"},
        {"silent after -1", [](CDlgSetSensorName& d) { Edit(&d, "1151")->setText("-1"); },
         "Silent after must be 0 to 100!"},
        {"silent after empty", [](CDlgSetSensorName& d) { Edit(&d, "1151")->setText(""); },
         "Silent after must be 0 to 100!"},
    };
    // Each case builds a fresh dialog, so nothing is carried over from earlier cases.
    for (const Case& c : cases) {
        MessageLog messages;
        CDlgSetSensorName dlg;
        Open(dlg, m_dir.path());
        FillValid(&dlg);
        c.change(dlg);
        Press(&dlg, "1008");
        EXPECT_EQ(messages.texts, std::vector<QString>{c.message}) << c.what;
        // A refused OK leaves the dialog shown and not accepted.
        EXPECT_TRUE(dlg.isVisible()) << c.what;
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.what;
    }
    // "../x" would resolve beside the data path; the refusal must not have created it.
    EXPECT_FALSE(fs::exists(m_dir.path().parent_path() / "x"));
}

TEST_F(SensorDialogAppend, CloseBoxAsksAndClosesOnlyOnYes) {
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    FillValid(&dlg);
    {
        Answering no(MsgAnswer::No);
        // close() returns false when the close event is ignored, as it is after the answer No.
        EXPECT_FALSE(dlg.close());
        EXPECT_EQ(no.texts, std::vector<QString>{"Are you sure do not add sensor?"});
        EXPECT_EQ(no.buttons, std::vector<MsgButtons>{MsgButtons::YesNo});
        EXPECT_TRUE(dlg.isVisible());
    }
    Answering yes(MsgAnswer::Yes);
    // The answer Yes lets the close go through, and the question is asked once more.
    EXPECT_TRUE(dlg.close());
    EXPECT_EQ(yes.texts.size(), 1u);
    EXPECT_FALSE(dlg.isVisible());
    // Closing never runs the OK checks, so the result stays Rejected even with a valid form.
    EXPECT_EQ(dlg.result(), QDialog::Rejected) << "closed without OK although the fields were valid";
}

TEST_F(SensorDialogAppend, EnterEscapeAndAltF4AreSwallowed) {
    MessageLog messages;
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    FillValid(&dlg);
    // The keys go to the dialog itself, the name edit and the line edit inside the editable number
    // combo, since each may handle them differently.
    for (QWidget* target : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(Edit(&dlg, "1010")),
                            static_cast<QWidget*>(Combo(&dlg, "1130")->lineEdit())})
        SendClosingKeys(target);
    // Flushes posted events, so a close that had been queued would show up before the checks.
    QApplication::processEvents();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted) << "Enter does not run OK here";
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(SensorDialogAppend, ColourButtonOpensTheChooser) {
    MessageLog messages;
    CDlgSetSensorName dlg;
    Open(dlg, m_dir.path());
    FillValid(&dlg);
    bool seen = false;
    // The hook runs on the next modal window, which must be the colour chooser. ASSERT_NE here
    // returns only from the lambda.
    hygro::test::OnNextModal([&](QWidget* w) {
        auto* chooser = qobject_cast<QColorDialog*>(w);
        ASSERT_NE(chooser, nullptr);
        seen = true;
        // The chooser starts from the dialog's current colour, the default blue.
        EXPECT_EQ(chooser->currentColor(), QColor(0, 0, 255));
        chooser->setCurrentColor(Qt::white);
        chooser->accept();
    });
    Press(&dlg, "1059");
    EXPECT_TRUE(seen);
    // The chooser's choice is taken as it is; white is refused only later, by OK.
    EXPECT_EQ(dlg.GetLineColor(), QColor(Qt::white));
    Press(&dlg, "1008");
    EXPECT_EQ(messages.texts, std::vector<QString>{"Please set other color!"});
}

// ---- "Edit" ----

class SensorDialogEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        // "abc" is this sensor's folder. "hall" and "EXIST" give the refusal cases names that
        // differ from them only in case.
        for (const char* d : {"Log", "abc", "hall", "EXIST"})
            fs::create_directories(m_dir / d);
        m_info.name = "Cold room";
        m_info.colour = QColor(0, 128, 64);
        // Show 1 means the show check box starts checked.
        m_info.show = 1;
        m_info.hMax = 95;
        m_info.hMin = 60;
        m_info.tMax = 8;
        m_info.tMin = -2.5;
        m_info.number = 4;
        m_info.ip = {198, 18, 0, 2};
        m_info.folder = "abc";
        m_info.serial = 7;
        // Alarm-after 3 and silent-after 0 are the values a refused OK must leave in place.
        m_info.alarmAfter = 3;
        m_info.silentAfter = 0;
    }
    void Open(CDlgEditOneOfSensor& dlg) {
        dlg.SetInfo(m_info, m_dir.path(), m_inUse);
        dlg.show();
    }

    hygro::test::TempDir m_dir;
    EditSensorInfo m_info;
    // The list includes this sensor itself with folder abc and number 4, so keeping "abc" must
    // count as its own folder and not another sensor's.
    std::vector<SensorRef> m_inUse{{"Cold room", "abc", 4}, {"Hall", "HALL", 2}};
};

TEST_F(SensorDialogEdit, OpensWithTheSensorsValues) {
    CDlgEditOneOfSensor dlg;
    Open(dlg);
    EXPECT_EQ(dlg.windowTitle(), "Edit");
    EXPECT_EQ(Edit(&dlg, "1010")->text(), "Cold room");
    EXPECT_FALSE(Edit(&dlg, "1010")->isReadOnly());
    EXPECT_EQ(Edit(&dlg, "1110")->text(), "4");
    EXPECT_EQ(Edit(&dlg, "1128")->text(), "198.18.0.2");
    EXPECT_EQ(Edit(&dlg, "1127")->text(), "abc");
    // The serial is shown as plain "7", without the zero padding used in the append dialog's
    // address list.
    EXPECT_EQ(Edit(&dlg, "1061")->text(), "7");
    // Number, address and serial are read-only; only name, folder, limits and counts can be
    // changed.
    for (const char* id : {"1110", "1128", "1061"})
        EXPECT_TRUE(Edit(&dlg, id)->isReadOnly()) << id;
    EXPECT_FALSE(Edit(&dlg, "1127")->isReadOnly());
    EXPECT_EQ(Edit(&dlg, "1051")->text(), "95.0");
    EXPECT_EQ(Edit(&dlg, "1052")->text(), "60.0");
    EXPECT_EQ(Edit(&dlg, "1045")->text(), "8.0");
    EXPECT_EQ(Edit(&dlg, "1046")->text(), "-2.5");
    EXPECT_EQ(Edit(&dlg, "1150")->text(), "3");
    EXPECT_EQ(Edit(&dlg, "1151")->text(), "0");
    EXPECT_TRUE(Control<QCheckBox>(&dlg, "1016")->isChecked());
    QStringList groups;
    for (const QGroupBox* g : dlg.findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ(groups, (QStringList{"Humidity  Alarm  Limit", "Temperature  Alarm Limit"}));

    // The first dialog already took its values in SetInfo, so changing m_info now affects only the
    // next one.
    m_info.show = 0;
    m_info.readMode = 1;
    CDlgEditOneOfSensor hidden;
    Open(hidden);
    EXPECT_FALSE(Control<QCheckBox>(&hidden, "1016")->isChecked());
    // With read mode 1 the name can no longer be edited.
    EXPECT_TRUE(Edit(&hidden, "1010")->isReadOnly());
}

TEST_F(SensorDialogEdit, FocusPutsTheCaretAtTheStartOfTheName) {
    CDlgEditOneOfSensor dlg;
    Open(dlg);
    QLineEdit* name = Edit(&dlg, "1010");
    name->setCursorPosition(5);
    // The event is sent straight to the edit, with the caret placed at 5 beforehand.
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason); // a tab into a line edit would select it all
    QApplication::sendEvent(name, &in);
    EXPECT_FALSE(name->hasSelectedText());
    // Focus must leave nothing selected and put the caret at 0.
    EXPECT_EQ(name->cursorPosition(), 0);
}

TEST_F(SensorDialogEdit, OkGivesTheValuesAndUpperCasesAChangedFolder) {
    struct Case {
        QString typed;
        std::string folder;
    };
    const Case cases[] = {
        {"abc", "abc"},                              // unchanged stays as it is
        {"new", "NEW"},                              // changed: upper case
        {QStringLiteral("zürich"), "Z\xC3\x9CRICH"}, // with Unicode rules
        {QStringLiteral("straße"), "STRASSE"},
    };
    for (const Case& c : cases) {
        MessageLog messages;
        CDlgEditOneOfSensor dlg;
        Open(dlg);
        Edit(&dlg, "1010")->setText(QStringLiteral("Kühlraum"));
        dlg.SetColourForTest(QColor(200, 10, 10));
        Control<QCheckBox>(&dlg, "1016")->setChecked(false);
        Edit(&dlg, "1051")->setText("90");
        Edit(&dlg, "1052")->setText("20.5");
        Edit(&dlg, "1045")->setText("30");
        Edit(&dlg, "1046")->setText("-40");
        // The leading space is allowed and the value read is 100.
        Edit(&dlg, "1150")->setText(" 100");
        Edit(&dlg, "1151")->setText("1");
        Edit(&dlg, "1127")->setText(c.typed);
        Press(&dlg, "1008");
        ASSERT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.GetFolder(), c.folder);
        // Names and folders come back as std::string, compared byte for byte with UTF-8 literals.
        EXPECT_EQ(dlg.GetName(), "K\xC3\xBChlraum");
        EXPECT_EQ(dlg.GetESColor(), QColor(200, 10, 10));
        // The unchecked show box gives 0.
        EXPECT_EQ(dlg.GetIsShow(), 0);
        EXPECT_EQ(dlg.GetHMax(), 90.0);
        EXPECT_EQ(dlg.GetHMin(), 20.5);
        EXPECT_EQ(dlg.GetTMax(), 30.0);
        EXPECT_EQ(dlg.GetTMin(), -40.0);
        EXPECT_EQ(dlg.GetAlarmAfter(), 100);
        EXPECT_EQ(dlg.GetSilentAfter(), 1);
    }
    // OK only reports the new folder; no folder NEW is created on disk.
    EXPECT_FALSE(fs::exists(m_dir / "NEW")) << "the dialog only decides; the main window moves";
}

TEST_F(SensorDialogEdit, InFahrenheitBothDialogsShowAndTakeFahrenheitAndGiveCelsius) {
    const QString f = QString(QChar(0x2109));
    // Collects one-character labels other than "%", so only the temperature unit labels are left.
    const auto units = [](QWidget* dlg) {
        QStringList shown;
        for (const QLabel* l : dlg->findChildren<QLabel*>())
            if (l->text().size() == 1 && l->text() != u"%") shown << l->text();
        return shown;
    };
    MessageLog messages;
    CDlgEditOneOfSensor edit(nullptr, TemperatureUnit::Fahrenheit);
    Open(edit);
    // 8 °C × 9/5 + 32 = 46.4 °F, and -2.5 °C gives -4.5 + 32 = 27.5 °F.
    EXPECT_EQ(Edit(&edit, "1045")->text(), "46.4"); // 8 °C
    EXPECT_EQ(Edit(&edit, "1046")->text(), "27.5"); // -2.5 °C
    EXPECT_EQ(units(&edit), (QStringList{f, f}));
    // OK with nothing changed must give back exactly 8.0 and -2.5, and the counts 3 and 0.
    Press(&edit, "1008"); // unchanged: the same limits come back
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    EXPECT_EQ(edit.GetTMax(), 8.0);
    EXPECT_EQ(edit.GetTMin(), -2.5);
    EXPECT_EQ(edit.GetAlarmAfter(), 3);
    EXPECT_EQ(edit.GetSilentAfter(), 0);

    CDlgEditOneOfSensor typed(nullptr, TemperatureUnit::Fahrenheit);
    Open(typed);
    // (77 − 32) × 5/9 = 25 °C, and -40 is the same in both scales.
    Edit(&typed, "1045")->setText("77.0");
    Edit(&typed, "1046")->setText("-40");
    Press(&typed, "1008");
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front().toStdString();
    EXPECT_EQ(typed.GetTMax(), 25.0);
    EXPECT_EQ(typed.GetTMin(), -40.0);

    CDlgSetSensorName add(nullptr, TemperatureUnit::Fahrenheit);
    // One free number, one pending address, and no sensor in use.
    add.SetInfo({3}, m_dir.path(), {{{198, 18, 0, 2}, 7, 0}}, {}, 90.0, 30.0, 70.0, 15.0);
    add.show();
    // 70 °C gives 158.0 °F and 15 °C gives 59.0 °F.
    EXPECT_EQ(Edit(&add, "1045")->text(), "158.0");
    EXPECT_EQ(Edit(&add, "1046")->text(), "59.0");
    EXPECT_EQ(units(&add), (QStringList{f, f}));
    Edit(&add, "1010")->setText("Office");
    Combo(&add, "1104")->setCurrentIndex(0);
    // (180 − 32) × 5/9 ≈ 82.2 °C, above the high limit that 70 °C passes.
    Edit(&add, "1045")->setText("180"); // 82.2 °C: refused in °F as 82.2 °C would be
    Press(&add, "1008");
    EXPECT_EQ(messages.texts, std::vector<QString>{"Temperature's hight limit is error!"});
    Edit(&add, "1045")->setText("77");
    Press(&add, "1008");
    EXPECT_EQ(add.result(), QDialog::Accepted);
    EXPECT_EQ(add.GetTMaxValue(), 25.0);
    // The untouched low limit, shown as 59.0 °F, comes back as 15.0 °C.
    EXPECT_EQ(add.GetTMinValue(), 15.0);
}

TEST_F(SensorDialogEdit, RefusalsKeepTheDialogOpen) {
    struct Case {
        const char* what;
        std::function<void(CDlgEditOneOfSensor&)> change;
        const char* message;
    };
    const Case cases[] = {
        {"no name", [](CDlgEditOneOfSensor& d) { Edit(&d, "1010")->setText(""); },
         "Please set sensor's name!"},
        {"white", [](CDlgEditOneOfSensor& d) { d.SetColourForTest(QColor(255, 255, 255)); },
         "Please set other color!"},
        {"humidity high", [](CDlgEditOneOfSensor& d) { Edit(&d, "1051")->setText(""); },
         "Please set sensor's max value!"},
        {"humidity low", [](CDlgEditOneOfSensor& d) { Edit(&d, "1052")->setText(""); },
         "Please set sensor's min value!"},
        {"temperature high", [](CDlgEditOneOfSensor& d) { Edit(&d, "1045")->setText(""); },
         "Please set sensor's max value!"},
        {"temperature low", [](CDlgEditOneOfSensor& d) { Edit(&d, "1046")->setText(""); },
         "Please set sensor's min value!"},
        {"no folder", [](CDlgEditOneOfSensor& d) { Edit(&d, "1127")->setText(""); }, "Please set folder!"},
        {"log", [](CDlgEditOneOfSensor& d) { Edit(&d, "1127")->setText("log"); }, "Can't use this folder!"},
        {"another sensor's", [](CDlgEditOneOfSensor& d) { Edit(&d, "1127")->setText("Hall"); },
         "Can't use this folder!"},
        {"existing", [](CDlgEditOneOfSensor& d) { Edit(&d, "1127")->setText("exist"); },
         "Can't use this folder!"},
        {"outside", [](CDlgEditOneOfSensor& d) { Edit(&d, "1127")->setText("../x"); },
         "Can't use this folder!"},
        {"limits", [](CDlgEditOneOfSensor& d) { Edit(&d, "1052")->setText("96"); },
         "Humidity's low limit is error!"},
        {"limits before silent after",
         [](CDlgEditOneOfSensor& d) {
             // Only the humidity message appears, so the limit check comes before the silent-after
             // check.
             Edit(&d, "1052")->setText("96");
             Edit(&d, "1151")->setText("500");
         },
         "Humidity's low limit is error!"},
        {"alarm after 0", [](CDlgEditOneOfSensor& d) { Edit(&d, "1150")->setText("0"); },
         "Alarm after must be 1 to 100!"},
        {"alarm after -1", [](CDlgEditOneOfSensor& d) { Edit(&d, "1150")->setText("-1"); },
         "Alarm after must be 1 to 100!"},
        {"alarm after before silent after",
         [](CDlgEditOneOfSensor& d) {
             // Both counts are out of range, but only alarm-after is reported, so it is checked
             // first.
             Edit(&d, "1150")->setText("101");
             Edit(&d, "1151")->setText("101");
         },
         "Alarm after must be 1 to 100!"},
        {"silent after 101", [](CDlgEditOneOfSensor& d) { Edit(&d, "1151")->setText("101"); },
         "Silent after must be 0 to 100!"},
        {"silent after text", [](CDlgEditOneOfSensor& d) { Edit(&d, "1151")->setText("off"); },
         "Silent after must be 0 to 100!"},
    };
    for (const Case& c : cases) {
        MessageLog messages;
        CDlgEditOneOfSensor dlg;
        Open(dlg);
        c.change(dlg);
        Press(&dlg, "1008");
        EXPECT_EQ(messages.texts, std::vector<QString>{c.message}) << c.what;
        EXPECT_TRUE(dlg.isVisible()) << c.what;
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.what;
        // A refused OK takes none of the typed values; the getters still give the opened sensor's
        // folder and counts.
        EXPECT_EQ(dlg.GetFolder(), "abc") << c.what;
        EXPECT_EQ(dlg.GetAlarmAfter(), 3) << c.what;
        EXPECT_EQ(dlg.GetSilentAfter(), 0) << c.what;
    }
}

TEST_F(SensorDialogEdit, EnterRunsOkEscapeAndAltF4DoNothingCloseBoxCancels) {
    {
        MessageLog messages;
        CDlgEditOneOfSensor dlg;
        Open(dlg);
        Edit(&dlg, "1010")->setText("");
        // Return in the name edit runs the OK checks, and here the empty name is refused.
        SendKey(Edit(&dlg, "1010"), Qt::Key_Return);
        EXPECT_EQ(messages.texts, std::vector<QString>{"Please set sensor's name!"});
        EXPECT_TRUE(dlg.isVisible());
        // Escape and Alt+F4 are sent to the dialog and to the folder edit; neither closes it.
        for (QWidget* target : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(Edit(&dlg, "1127"))}) {
            SendKey(target, Qt::Key_Escape);
            SendKey(target, Qt::Key_F4, Qt::AltModifier);
        }
        QApplication::processEvents();
        EXPECT_TRUE(dlg.isVisible());
        Edit(&dlg, "1010")->setText("Freezer");
        // Keypad Enter in the folder edit also runs OK, and with a name set the dialog is accepted
        // and hidden.
        SendKey(Edit(&dlg, "1127"), Qt::Key_Enter);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.GetName(), "Freezer");
    }
    Answering no(MsgAnswer::No);
    CDlgEditOneOfSensor dlg;
    Open(dlg);
    Edit(&dlg, "1010")->setText("Freezer");
    // Unlike the append dialog, the close box asks nothing and closes straight away.
    EXPECT_TRUE(dlg.close());
    EXPECT_TRUE(no.texts.empty()) << "no question";
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Nothing typed is taken without OK, so the name is still the one given by SetInfo.
    EXPECT_EQ(dlg.GetName(), "Cold room") << "nothing taken without OK";
}

// Pictures for a person to look at: ui-shots/sensor-append.png, sensor-edit.png.
TEST_F(SensorDialogEdit, RenderForAPerson) {
    // The pictures go to ui-shots under the current working directory, which is created if
    // missing.
    const fs::path out = fs::current_path() / "ui-shots";
    fs::create_directories(out);
    CDlgSetSensorName add;
    // Uses this fixture's in-use list, so Cold room's abc and Hall's HALL count as taken.
    add.SetInfo({3, 4, 6}, m_dir.path(), {{{198, 18, 0, 2}, 7, 0}}, m_inUse, 90.0, 30.0, 70.0, 15.0);
    add.show();
    Edit(&add, "1010")->setText("Office");
    // Lets pending layout and paint events run, so the grab shows the typed name.
    QApplication::processEvents();
    // grab() renders the widget into a pixmap. The test fails if the file cannot be written.
    ASSERT_TRUE(add.grab().save(QString::fromStdString((out / "sensor-append.png").string())));
    CDlgEditOneOfSensor edit;
    Open(edit);
    QApplication::processEvents();
    ASSERT_TRUE(edit.grab().save(QString::fromStdString((out / "sensor-edit.png").string())));
}

} // namespace
} // namespace hygro::ui
