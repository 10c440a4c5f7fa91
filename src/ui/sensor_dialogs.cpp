/*
 * Builds the two sensor dialogs out of shared pieces: a colour button, limit group boxes and count
 * rows, each filling the caller's widget pointers through reference parameters. SetInfo loads a
 * dialog's widgets and the lists it checks against. OnOK gathers every field as text and hands it
 * to CheckAddSensor or CheckEditSensor, and only when the check passes copies the parsed results
 * into the Impl and accepts, so the getters hold the last accepted values. Both dialogs eat the
 * Escape and Alt+F4 keys. The add dialog also eats Enter and asks before closing, while the edit
 * dialog treats Enter as OK.
 */
#include "ui/sensor_dialogs.h"

#include "acq/sensor_checks.h"
#include "ui/dialog_parts.h"
#include "ui/sensor_views.h"
#include "ui/value_text.h"
#include "util/format.h"
#include "util/message_box.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cstdio>

namespace hygro::ui {
namespace {

// The colour every swatch starts from: set on construction, on each add-dialog SetInfo, and in the
// edit dialog when the stored colour is invalid.
const QColor kStartColour(0, 0, 255);

// Neither auto-default nor default, so QDialog's default-button handling never presses it on
// Enter; each dialog's keyPressEvent decides what Enter does.
QPushButton* OkButton(QWidget* parent) {
    auto* b = Named(new QPushButton(QStringLiteral("OK"), parent), "1008");
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel* Caption(const char* text, QWidget* parent) {
    return new QLabel(QString::fromLatin1(text), parent);
}

// QString::toStdString gives UTF-8, the encoding of the names and folders handed to the checks.
std::string Utf8Of(const QString& s) {
    return s.toStdString();
}

std::uint32_t RgbOf(const QColor& c) {
    return RgbValue(c.red(), c.green(), c.blue());
}

// Copies name, folder and number of each reference into the checks' form, keeping the order of
// refs.
std::vector<InUseSensor> ToInUse(const std::vector<SensorRef>& refs) {
    std::vector<InUseSensor> out;
    out.reserve(refs.size());
    for (const SensorRef& r : refs)
        out.push_back({r.name, r.folder, r.number});
    return out;
}

// Upper-cases through QString so letters beyond ASCII change too; the checks receive it as their
// upper-casing function.
std::string UnicodeUpper(const std::string& s) {
    return Utf8Of(Utf8(s).toUpper());
}

// Focus never selects the name: the caret goes to its start.
class NameEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;

  protected:
    // The base handler runs first because it may select the whole text on keyboard focus; the
    // selection is then dropped and the caret set to 0, so a keystroke does not replace the name.
    void focusInEvent(QFocusEvent* e) override {
        QLineEdit::focusInEvent(e);
        deselect();
        setCursorPosition(0);
    }
};

// A push button that shows a colour and lets the operator choose another.
class ColourButton : public QPushButton {
  public:
    // Starts with kStartColour so the icon is never blank; each click opens the chooser.
    ColourButton(const char* id, QWidget* parent) : QPushButton(parent) {
        setObjectName(QString::fromLatin1(id));
        setAutoDefault(false);
        setDefault(false);
        setIconSize(QSize(64, 14));
        setMinimumWidth(96);
        setColour(kStartColour);
        connect(this, &QPushButton::clicked, this, [this] { Choose(); });
    }
    QColor colour() const { return m_colour; }
    // Stores the colour as opaque RGB whatever spec or alpha it came with, then paints a swatch of
    // the icon size with a one-pixel border in the window-text colour. The rect is shrunk by one
    // so the border's right and bottom edges fall inside the pixmap. The tooltip shows the #rrggbb
    // name.
    void setColour(const QColor& c) {
        m_colour = c.toRgb();
        m_colour.setAlpha(255);
        QPixmap swatch(iconSize());
        swatch.fill(m_colour);
        QPainter p(&swatch);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawRect(swatch.rect().adjusted(0, 0, -1, -1));
        p.end();
        setIcon(QIcon(swatch));
        setToolTip(m_colour.name());
    }

  private:
    // Qt's own dialog rather than the platform's; a cancel or an invalid pick leaves the colour as
    // it was.
    void Choose() {
        QColorDialog dlg(m_colour, this);
        dlg.setOption(QColorDialog::DontUseNativeDialog);
        if (dlg.exec() == QDialog::Accepted && dlg.selectedColor().isValid()) setColour(dlg.selectedColor());
    }
    QColor m_colour;
};

// "High Limit:" and "Low Limit:" with their unit, in a group box.
QGroupBox* LimitGroup(const char* title, const char* highId, const char* lowId, QLineEdit*& high,
                      QLineEdit*& low, const QString& unit, QWidget* parent) {
    // Creates both edits and writes them back through the reference parameters, so the dialog's
    // Impl pointers are set by this call and must not be used before it. The unit label repeats on
    // both rows and column 1 takes the spare width.
    auto* box = new QGroupBox(QString::fromLatin1(title), parent);
    auto* grid = new QGridLayout(box);
    high = Named(new QLineEdit(box), highId);
    low = Named(new QLineEdit(box), lowId);
    for (QLineEdit* e : {high, low})
        e->setMaximumWidth(90);
    grid->addWidget(Caption("High Limit:", box), 0, 0);
    grid->addWidget(high, 0, 1);
    grid->addWidget(new QLabel(unit, box), 0, 2);
    grid->addWidget(Caption("Low Limit:", box), 1, 0);
    grid->addWidget(low, 1, 1);
    grid->addWidget(new QLabel(unit, box), 1, 2);
    grid->setColumnStretch(1, 1);
    return box;
}

// "Alarm after:" and "Silent after:", each with what it counts.
QGridLayout* CountRows(QLineEdit*& alarmAfter, QLineEdit*& silentAfter, QWidget* parent) {
    // The grid has no parent: the caller's addLayout takes it over, while its widgets belong to
    // parent. Both edits are written back through the references, the third column says what each
    // value counts, and the empty column 3 stretches so the rows stay on the left.
    auto* grid = new QGridLayout;
    alarmAfter = Named(new QLineEdit(parent), "1150");
    silentAfter = Named(new QLineEdit(parent), "1151");
    for (QLineEdit* e : {alarmAfter, silentAfter})
        e->setMaximumWidth(90);
    grid->addWidget(Caption("Alarm after:", parent), 0, 0);
    grid->addWidget(alarmAfter, 0, 1);
    grid->addWidget(Caption("readings", parent), 0, 2);
    grid->addWidget(Caption("Silent after:", parent), 1, 0);
    grid->addWidget(silentAfter, 1, 1);
    grid->addWidget(Caption("polls (0: off)", parent), 1, 2);
    grid->setColumnStretch(3, 1);
    return grid;
}

} // namespace

// ---- "Append Sensor Info" ----

struct CDlgSetSensorName::Impl {
    // Widget pointers, filled by the constructor; the widgets themselves belong to the dialog
    // through Qt parenting.
    QLineEdit* name = nullptr;
    ColourButton* colour = nullptr;
    QComboBox* number = nullptr;
    QComboBox* ip = nullptr;
    QRadioButton* newSensor = nullptr;
    QRadioButton* oldSensor = nullptr;
    QLineEdit* newFolder = nullptr;
    QComboBox* oldFolder = nullptr;
    QLineEdit* hMax = nullptr;
    QLineEdit* hMin = nullptr;
    QLineEdit* tMax = nullptr;
    QLineEdit* tMin = nullptr;
    QLineEdit* alarmAfter = nullptr;
    QLineEdit* silentAfter = nullptr;

    // Inputs from SetInfo: where the data folders live, the in-use sensors for the number and
    // folder checks, and the old folders offered in the list, in the same order as its items.
    std::filesystem::path dataPath;
    std::vector<InUseSensor> inUse;
    std::vector<std::string> oldFolders;
    TemperatureUnit unit = TemperatureUnit::Celsius;

    // Accepted with OK.
    std::string acceptedName;
    std::string acceptedFolder;
    // Matches the constructor's SetInfo call; each SetInfo overwrites it and a passed OnOK
    // replaces it with the check's parsed limits.
    SensorLimits limits{90.0, 30.0, 70.0, 15.0};
    int sensorNo = 0;
    int alarmAfterValue = kAlarmAfterDefault;
    int silentAfterValue = kSilentAfterDefault;
    // Pending position of the chosen IP entry; stays -1 until a passed OK.
    int index = -1;
    // Set only by OnNewSensor and OnOldSensor, not read back from the radio buttons at OK.
    int kind = 0;
};

// Builds the layout and wires the signals, then runs SetInfo with empty lists so every widget
// starts in a defined state before the caller's own SetInfo.
CDlgSetSensorName::CDlgSetSensorName(QWidget* parent, TemperatureUnit unit)
    : QDialog(parent), m(std::make_unique<Impl>()) {
    m->unit = unit;
    setWindowTitle(QStringLiteral("Append Sensor Info"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(SymbolFont(font()));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    m->name = Named(new QLineEdit(this), "1010");
    m->colour = new ColourButton("1059", this);
    m->number = Named(new QComboBox(this), "1130");
    // Editable without insertion: the operator may type a number that is not offered, and OnOK
    // reads it as currentText without adding it to the list.
    m->number->setEditable(true);
    m->number->setInsertPolicy(QComboBox::NoInsert);
    m->ip = Named(new QComboBox(this), "1104");
    m->ip->setMinimumContentsLength(22);
    top->addWidget(Caption("Name:", this), 0, 0);
    top->addWidget(m->name, 0, 1, 1, 3);
    top->addWidget(Caption("Color:", this), 1, 0);
    top->addWidget(m->colour, 1, 1, Qt::AlignLeft);
    top->addWidget(Caption("No.:", this), 1, 2, Qt::AlignRight);
    top->addWidget(m->number, 1, 3);
    top->addWidget(Caption("IP:", this), 2, 0);
    top->addWidget(m->ip, 2, 1, 1, 3);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);
    layout->addLayout(top);

    auto* folderBox = new QGroupBox(QStringLiteral("Save Data Folder Info"), this);
    auto* folderGrid = new QGridLayout(folderBox);
    m->newSensor = Named(new QRadioButton(QStringLiteral("new sensor"), folderBox), "1035");
    m->oldSensor = Named(new QRadioButton(QStringLiteral("old sensor"), folderBox), "1036");
    m->newFolder = Named(new QLineEdit(folderBox), "1037");
    m->oldFolder = Named(new QComboBox(folderBox), "1038");
    folderGrid->addWidget(m->newSensor, 0, 0);
    folderGrid->addWidget(Caption("Folder Name:", folderBox), 0, 1);
    folderGrid->addWidget(m->newFolder, 0, 2);
    folderGrid->addWidget(m->oldSensor, 1, 0);
    folderGrid->addWidget(Caption("Folder Name:", folderBox), 1, 1);
    folderGrid->addWidget(m->oldFolder, 1, 2);
    folderGrid->setColumnStretch(2, 1);
    layout->addWidget(folderBox);

    auto* limits = new QHBoxLayout;
    limits->addWidget(
        LimitGroup("Humidity Alarm Limit", "1051", "1052", m->hMax, m->hMin, QStringLiteral("%"), this));
    limits->addWidget(
        LimitGroup("Temperature Alarm Limit", "1045", "1046", m->tMax, m->tMin, UnitChar(m->unit), this));
    layout->addLayout(limits);
    layout->addLayout(CountRows(m->alarmAfter, m->silentAfter, this));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = OkButton(this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // The new folder name follows the sensor name on every keystroke, replacing anything typed
    // into the folder field.
    connect(m->name, &QLineEdit::textChanged, m->newFolder, &QLineEdit::setText);
    connect(m->newSensor, &QRadioButton::clicked, this, [this] { OnNewSensor(); });
    connect(m->oldSensor, &QRadioButton::clicked, this, [this] { OnOldSensor(); });
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });

    SetInfo({}, {}, {}, {}, 90.0, 30.0, 70.0, 15.0);
}

CDlgSetSensorName::~CDlgSetSensorName() = default;

void CDlgSetSensorName::SetInfo(std::vector<int> candidates, std::filesystem::path dataPath,
                                std::vector<PendingRef> pending, std::vector<SensorRef> inUse, double hMax,
                                double hMin, double tMax, double tMin, int alarmAfter, int silentAfter) {
    // SetInfo can run more than once: every list widget is cleared before refilling, and the
    // folder choice is always reset to new sensor.
    m->dataPath = std::move(dataPath);
    m->inUse = ToInUse(inUse);
    m->limits = {hMax, hMin, tMax, tMin};
    m->hMax->setText(Fixed1(hMax));
    m->hMin->setText(Fixed1(hMin));
    // Temperature limits are shown in the dialog's unit; humidity limits keep one decimal as
    // percent.
    m->tMax->setText(TemperatureField(tMax, m->unit));
    m->tMin->setText(TemperatureField(tMin, m->unit));
    m->alarmAfterValue = alarmAfter;
    m->silentAfterValue = silentAfter;
    m->alarmAfter->setText(QString::number(alarmAfter));
    m->silentAfter->setText(QString::number(silentAfter));
    m->colour->setColour(kStartColour);

    m->number->clear();
    for (const int n : candidates)
        m->number->addItem(QString::number(n));
    // The smallest free number is offered first and taken unless the operator picks another.
    m->number->setCurrentIndex(candidates.empty() ? -1 : 0);

    m->ip->clear();
    for (const PendingRef& p : pending) {
        // Each entry reads as the IP text, a bar and the serial padded to six digits, so serial 42
        // shows as 000042 after the bar; the item data holds the pending position OnOK stores for
        // GetIndex.
        m->ip->addItem(QString::fromLatin1(Format("%s|%06d", IPv4Text(p.ip).c_str(), p.serial).c_str()),
                       p.position);
    }
    // No IP is chosen until the operator picks one; OnOK passes that on as ipSelected.
    m->ip->setCurrentIndex(-1);

    // With no data path no old folders are looked up, so choosing old sensor is refused.
    m->oldFolders = m->dataPath.empty() ? std::vector<std::string>{} : OldDataFolders(m->dataPath, m->inUse);
    m->oldFolder->clear();
    for (const std::string& f : m->oldFolders)
        m->oldFolder->addItem(Utf8(f));

    m->newSensor->setChecked(true);
    OnNewSensor();
}

void CDlgSetSensorName::OnNewSensor() {
    m->newSensor->setChecked(true);
    m->newFolder->setEnabled(true);
    m->oldFolder->setEnabled(false);
    m->kind = 0;
}

void CDlgSetSensorName::OnOldSensor() {
    // The click has already checked the old radio; with nothing to offer it warns and switches
    // back to new, so kind never becomes 1 with an empty list.
    if (m->oldFolders.empty()) {
        ShowMessage(std::string("No old data!"));
        OnNewSensor();
        return;
    }
    m->oldSensor->setChecked(true);
    m->newFolder->setEnabled(false);
    m->oldFolder->setEnabled(true);
    m->kind = 1;
}

void CDlgSetSensorName::OnOK() {
    AddSensorInput in;
    in.name = Utf8Of(m->name->text());
    in.folderKind = m->kind;
    in.newFolder = Utf8Of(m->newFolder->text());
    // currentIndex is -1 when the list is empty or nothing is chosen; the bounds check then leaves
    // in.oldFolder empty for the check to judge.
    const int old = m->oldFolder->currentIndex();
    if (old >= 0 && static_cast<std::size_t>(old) < m->oldFolders.size())
        in.oldFolder = m->oldFolders[static_cast<std::size_t>(old)];
    in.hMax = Utf8Of(m->hMax->text());
    in.hMin = Utf8Of(m->hMin->text());
    in.tMax = Utf8Of(m->tMax->text());
    in.tMin = Utf8Of(m->tMin->text());
    in.colour = RgbOf(m->colour->colour());
    in.numberText = Utf8Of(m->number->currentText());
    in.ipSelected = m->ip->currentIndex() >= 0;
    in.unit = m->unit;
    in.alarmAfter = Utf8Of(m->alarmAfter->text());
    in.silentAfter = Utf8Of(m->silentAfter->text());

    // Every field goes in as typed; the check parses them and returns the number, folder, limits
    // and counts to keep. On refusal nothing is stored and the dialog stays open.
    const AddSensorCheck r = CheckAddSensor(in, m->dataPath, m->inUse, UnicodeUpper);
    if (!r) {
        ShowMessage(r.message);
        return;
    }
    m->acceptedName = in.name;
    m->acceptedFolder = r.folder;
    m->limits = r.limits;
    m->sensorNo = r.number;
    m->alarmAfterValue = r.alarmAfter;
    m->silentAfterValue = r.silentAfter;
    // The pending position stored with the chosen IP entry in SetInfo.
    m->index = m->ip->currentData().toInt();
    accept();
}

void CDlgSetSensorName::keyPressEvent(QKeyEvent* event) {
    // Enter, Escape and Alt+F4 are eaten, so the dialog ends only through a passed OK or a
    // confirmed close.
    if (IsEnter(event) || IsEscapeOrAltF4(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlgSetSensorName::closeEvent(QCloseEvent* event) {
    // Anything but Yes keeps the dialog open; Yes lets QDialog handle the close, which rejects the
    // dialog.
    if (ShowMessage(std::string("Are you sure do not add sensor?"), MsgButtons::YesNo) != MsgAnswer::Yes) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDlgSetSensorName::SetColourForTest(const QColor& colour) {
    m->colour->setColour(colour);
}
const std::vector<std::string>& CDlgSetSensorName::OldFolders() const {
    return m->oldFolders;
}

// Before a passed OK the name and folder are empty, while limits and counts hold SetInfo's values.
std::string CDlgSetSensorName::GetSensorName() const {
    return m->acceptedName;
}
std::string CDlgSetSensorName::GetSaveDataFolderName() const {
    return m->acceptedFolder;
}
double CDlgSetSensorName::GetHMaxValue() const {
    return m->limits.hMax;
}
double CDlgSetSensorName::GetHMinValue() const {
    return m->limits.hMin;
}
double CDlgSetSensorName::GetTMaxValue() const {
    return m->limits.tMax;
}
double CDlgSetSensorName::GetTMinValue() const {
    return m->limits.tMin;
}
// Read straight from the button rather than saved at OK, so it gives the current swatch colour.
QColor CDlgSetSensorName::GetLineColor() const {
    return m->colour->colour();
}
int CDlgSetSensorName::GetSensorNo() const {
    return m->sensorNo;
}
int CDlgSetSensorName::GetAlarmAfter() const {
    return m->alarmAfterValue;
}
int CDlgSetSensorName::GetSilentAfter() const {
    return m->silentAfterValue;
}
int CDlgSetSensorName::GetIndex() const {
    return m->index;
}
int CDlgSetSensorName::GetKind() const {
    return m->kind;
}

// ---- "Edit" ----

struct CDlgEditOneOfSensor::Impl {
    QLineEdit* name = nullptr;
    ColourButton* colour = nullptr;
    QLineEdit* number = nullptr;
    QLineEdit* ip = nullptr;
    QLineEdit* folder = nullptr;
    QLineEdit* serial = nullptr;
    QLineEdit* hMax = nullptr;
    QLineEdit* hMin = nullptr;
    QLineEdit* tMax = nullptr;
    QLineEdit* tMin = nullptr;
    QLineEdit* alarmAfter = nullptr;
    QLineEdit* silentAfter = nullptr;
    QCheckBox* show = nullptr;

    // Holds the values SetInfo received and takes the accepted ones at a passed OK; the getters
    // read from it.
    EditSensorInfo info;
    std::filesystem::path dataPath;
    std::vector<InUseSensor> inUse;
    TemperatureUnit unit = TemperatureUnit::Celsius;
};

CDlgEditOneOfSensor::CDlgEditOneOfSensor(QWidget* parent, TemperatureUnit unit)
    : QDialog(parent), m(std::make_unique<Impl>()) {
    m->unit = unit;
    setWindowTitle(QStringLiteral("Edit"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFont(SymbolFont(font()));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    // NameEdit keeps the caret at the start on focus instead of selecting the name.
    m->name = Named(new NameEdit(this), "1010");
    m->colour = new ColourButton("1026", this);
    m->number = Named(new QLineEdit(this), "1110");
    m->ip = Named(new QLineEdit(this), "1128");
    m->folder = Named(new QLineEdit(this), "1127");
    m->serial = Named(new QLineEdit(this), "1061");
    // Number, IP and serial are display only: read-only, and reachable by click but skipped by
    // Tab.
    for (QLineEdit* e : {m->number, m->ip, m->serial}) {
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::ClickFocus);
    }
    top->addWidget(Caption("Name:", this), 0, 0);
    top->addWidget(m->name, 0, 1);
    top->addWidget(Caption("Color:", this), 0, 2);
    top->addWidget(m->colour, 0, 3);
    top->addWidget(Caption("No.:", this), 1, 0);
    top->addWidget(m->number, 1, 1);
    top->addWidget(Caption("IP:", this), 1, 2);
    top->addWidget(m->ip, 1, 3);
    top->addWidget(Caption("Folder:", this), 2, 0);
    top->addWidget(m->folder, 2, 1);
    top->addWidget(Caption("Serial:", this), 2, 2);
    top->addWidget(m->serial, 2, 3);
    top->setColumnStretch(1, 3);
    top->setColumnStretch(3, 2);
    layout->addLayout(top);

    auto* limits = new QHBoxLayout;
    limits->addWidget(
        LimitGroup("Humidity  Alarm  Limit", "1051", "1052", m->hMax, m->hMin, QStringLiteral("%"), this));
    limits->addWidget(
        LimitGroup("Temperature  Alarm Limit", "1045", "1046", m->tMax, m->tMin, UnitChar(m->unit), this));
    layout->addLayout(limits);
    layout->addLayout(CountRows(m->alarmAfter, m->silentAfter, this));

    auto* bottom = new QHBoxLayout;
    m->show = Named(new QCheckBox(QStringLiteral("Show"), this), "1016");
    bottom->addWidget(m->show);
    bottom->addStretch(1);
    QPushButton* ok = OkButton(this);
    bottom->addWidget(ok);
    layout->addLayout(bottom);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    // An empty info puts the widgets in a defined state until the caller's SetInfo.
    SetInfo(EditSensorInfo{}, {}, {});
}

CDlgEditOneOfSensor::~CDlgEditOneOfSensor() = default;

void CDlgEditOneOfSensor::SetInfo(const EditSensorInfo& info, std::filesystem::path dataPath,
                                  std::vector<SensorRef> inUse) {
    // info is copied first, then its colour replaced by the button's opaque form, so GetESColor
    // gives the same normalised colour the button shows.
    m->info = info;
    m->dataPath = std::move(dataPath);
    m->inUse = ToInUse(inUse);
    m->name->setText(Utf8(info.name));
    // readMode 1 locks the name; any other value leaves it editable.
    m->name->setReadOnly(info.readMode == 1);
    m->colour->setColour(info.colour.isValid() ? info.colour : kStartColour);
    m->info.colour = m->colour->colour();
    m->number->setText(QString::number(info.number));
    m->ip->setText(QString::fromStdString(IPv4Text(info.ip)));
    m->folder->setText(Utf8(info.folder));
    m->serial->setText(QString::number(info.serial));
    m->hMax->setText(Fixed1(info.hMax));
    m->hMin->setText(Fixed1(info.hMin));
    m->tMax->setText(TemperatureField(info.tMax, m->unit));
    m->tMin->setText(TemperatureField(info.tMin, m->unit));
    m->alarmAfter->setText(QString::number(info.alarmAfter));
    m->silentAfter->setText(QString::number(info.silentAfter));
    m->show->setChecked(info.show != 0);
}

void CDlgEditOneOfSensor::OnOK() {
    EditSensorInput in;
    in.name = Utf8Of(m->name->text());
    in.colour = RgbOf(m->colour->colour());
    in.hMax = Utf8Of(m->hMax->text());
    in.hMin = Utf8Of(m->hMin->text());
    in.tMax = Utf8Of(m->tMax->text());
    in.tMin = Utf8Of(m->tMin->text());
    in.folder = Utf8Of(m->folder->text());
    // The check gets the stored folder and number along with the typed texts, since inUse lists
    // this sensor as well.
    in.currentFolder = m->info.folder;
    in.number = m->info.number;
    in.unit = m->unit;
    in.alarmAfter = Utf8Of(m->alarmAfter->text());
    in.silentAfter = Utf8Of(m->silentAfter->text());
    const EditSensorCheck r = CheckEditSensor(in, m->dataPath, m->inUse, UnicodeUpper);
    if (!r) {
        ShowMessage(r.message);
        return;
    }
    // info changes only after a passed check; show comes from the checkbox and is not checked.
    m->info.name = in.name;
    m->info.colour = m->colour->colour();
    m->info.show = m->show->isChecked() ? 1 : 0;
    m->info.hMax = r.limits.hMax;
    m->info.hMin = r.limits.hMin;
    m->info.tMax = r.limits.tMax;
    m->info.tMin = r.limits.tMin;
    // The folder as the check returned it, which may differ in case from what was typed.
    m->info.folder = r.folder;
    m->info.alarmAfter = r.alarmAfter;
    m->info.silentAfter = r.silentAfter;
    accept();
}

void CDlgEditOneOfSensor::keyPressEvent(QKeyEvent* event) {
    // Enter acts as OK and runs the same check; the Escape and Alt+F4 keys are eaten so they do
    // not reject.
    if (IsEnter(event)) {
        event->accept();
        OnOK();
        return;
    }
    if (IsEscapeOrAltF4(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDlgEditOneOfSensor::SetColourForTest(const QColor& colour) {
    m->colour->setColour(colour);
}

std::string CDlgEditOneOfSensor::GetName() const {
    return m->info.name;
}
QColor CDlgEditOneOfSensor::GetESColor() const {
    return m->info.colour;
}
int CDlgEditOneOfSensor::GetIsShow() const {
    return m->info.show;
}
double CDlgEditOneOfSensor::GetHMax() const {
    return m->info.hMax;
}
double CDlgEditOneOfSensor::GetHMin() const {
    return m->info.hMin;
}
double CDlgEditOneOfSensor::GetTMax() const {
    return m->info.tMax;
}
double CDlgEditOneOfSensor::GetTMin() const {
    return m->info.tMin;
}
std::string CDlgEditOneOfSensor::GetFolder() const {
    return m->info.folder;
}

int CDlgEditOneOfSensor::GetAlarmAfter() const {
    return m->info.alarmAfter;
}
int CDlgEditOneOfSensor::GetSilentAfter() const {
    return m->info.silentAfter;
}

} // namespace hygro::ui
