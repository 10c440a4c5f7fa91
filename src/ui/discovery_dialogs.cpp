/*
 * Runs the sensor discovery dialog and the chooser for found sensors. CDlgGetIpAndConnect lists
 * the database's sensors and starts a CDiscoverySearch worker. The worker's caption, row, serial
 * and end callbacks are queued back to the window's thread, where they edit the list. It also
 * deletes added sensors, flashes per-row RX/TX cells, and on OK saves the command interval and
 * then the protocol. The list rows and the flags vector are kept in the same order, and
 * `searching` blocks searching, deleting, closing and retiming while a search runs.
 * CDlgFindWiFiSensor shows found sensors and writes the chosen sensors' indices into the caller's
 * vector.
 */
#include "ui/discovery_dialogs.h"

#include "acq/discovery.h"
#include "actions/actions.h"
#include "app/app_core.h"
#include "db/db_lock.h"
#include "db/sensor_row.h"
#include "db/wifi_sensor_db.h"
#include "ui/aux_windows.h"
#include "ui/dialog_parts.h"
#include "util/message_box.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace hygro::ui {
namespace {

// The column order is also the index into the title, alignment and width arrays.
enum DevColumn : int { kColIp, kColSerial, kColConnect, kColRx, kColTx, kDevColumns };
constexpr const char* kDevColumnTitle[kDevColumns] = {"Ip", "Serial", "Connect", "RX", "TX"};
// How long a lit RX or TX cell stays green.
constexpr int kFlashMs = 500;
// The delegate recognises a lit cell by an exact match with this colour; dark cells are white.
const QColor kLitColour(0, 255, 0);
const QColor kDarkColour(255, 255, 255);

enum FoundColumn : int { kColNo, kColFoundIp, kColMsg, kFoundColumns };
constexpr const char* kFoundColumnTitle[kFoundColumns] = {"No.", "IP", "Msg"};

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The flags leave out ItemIsEditable, so a cell can be selected but not edited.
QTableWidgetItem* Cell(const QString& text, Qt::Alignment align) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(align | Qt::AlignVCenter);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

// A report list: grid, whole rows selected, no editing, a header that only labels.
void SetUpList(QTableWidget* list, int columns, const char* const* titles, const Qt::Alignment* align) {
    list->setColumnCount(columns);
    for (int c = 0; c < columns; ++c) {
        auto* head = new QTableWidgetItem(QString::fromLatin1(titles[c]));
        head->setTextAlignment(align[c] | Qt::AlignVCenter);
        list->setHorizontalHeaderItem(c, head);
    }
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setWordWrap(false);
    list->verticalHeader()->hide();
    // Rows are the font height plus 6 pixels.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
    QHeaderView* header = list->horizontalHeader();
    // Sections are fixed; the column widths come only from the dialogs' width functions.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    // The header takes no input at all: it cannot be clicked, dragged or resized.
    header->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Calls back when the watched widget changes size (the list's viewport, whose width the
// column widths follow, also when a scroll bar comes or goes).
class ResizeWatcher : public QObject {
  public:
    ResizeWatcher(QObject* parent, std::function<void()> resized)
        : QObject(parent), m_resized(std::move(resized)) {}
    // The base result is returned, so the watched widget still gets every event, the resize
    // included.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) m_resized();
        return QObject::eventFilter(watched, event);
    }

  private:
    std::function<void()> m_resized;
};

// A lit RX/TX cell stays green on a selected row too, so activity shows wherever it is.
class IndicatorDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant background = index.data(Qt::BackgroundRole);
        // Any other background is painted normally, where a selected row's highlight would cover
        // it.
        if (background.canConvert<QBrush>() && background.value<QBrush>().color() == kLitColour) {
            painter->fillRect(option.rect, kLitColour);
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }
};

} // namespace

// ---- "Get IP & Connect" -------------------------------------------------------------------

struct CDlgGetIpAndConnect::Impl {
    // One row's RX and TX indicators; the timers put them out again.
    struct RxTxFlags {
        // 1 while the cell is lit, 0 when dark.
        int rx = 0;
        int tx = 0;
        QTimer rxTimer;
        QTimer txTimer;
    };

    Impl(CDlgGetIpAndConnect& dlg, CAppForNimbo1App& app, DiscoveryHost host)
        : q(dlg), app(app), host(std::move(host)) {}

    CDlgGetIpAndConnect& q;
    CAppForNimbo1App& app;
    DiscoveryHost host;
    // InsertRow and OnDelete change the list and this vector together.
    std::vector<std::unique_ptr<RxTxFlags>> flags; // one per list row, same order
    std::unique_ptr<CDiscoverySearch> search;
    // Atomic so that GetIsClosing can be read from any thread; set on close and in the destructor.
    std::atomic<int> closing{0};
    // 1 from a started search until its end is handled.
    int searching = 0;
    // The tick of the progress window shown while the protocol changes; SetTimings replaces it.
    std::chrono::milliseconds progressTick{1000};

    QTableWidget* list = nullptr;
    QLineEdit* minutes = nullptr;
    QLineEdit* seconds = nullptr;
    QComboBox* protocol = nullptr;
    QPushButton* searchButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QPushButton* okButton = nullptr;
    ResizeWatcher* viewportWatcher = nullptr;

    void Build();
    void InitTableHead();
    void UpdateColumnWidths();
    void ShowAllDev();
    void InsertRow(int index, const QString& ip, const QString& serial, const QString& connect);
    void MakeSearch(std::chrono::milliseconds step);
    void OnSearch();
    void FindEndShowBtn();
    void CheckFindCount();
    void UpdateDeleteButton();
    void OnDelete();
    void OnOk();
    bool SaveProtocol();
    // OnDelete passes 0 before the deletion and 1 after it; without the host hook this does
    // nothing.
    void Polling(int on) {
        if (host.setTimerFlags) host.setTimerFlags(on);
    }
    // The list allows single selection only, so the first range's top row is the selected row; -1
    // when nothing is selected.
    int SelectedRow() const {
        const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
        return ranges.isEmpty() ? -1 : ranges.front().topRow();
    }
    // Only this thread changes the number of in-use sensors (adding and deleting them),
    // so it is read without waiting for the tables.
    int RealCount() const { return app.Database().RealCount(); }
    // Both bounds are checked because the list and the flags could differ in length.
    bool IsRow(int index) const {
        return index >= 0 && index < list->rowCount() && index < static_cast<int>(flags.size());
    }
    // A timer finds its row by pointer each time, because deletions and insertions shift rows; -1
    // once the entry is gone.
    int RowOf(const RxTxFlags* f) const {
        for (std::size_t i = 0; i < flags.size(); ++i)
            if (flags[i].get() == f) return static_cast<int>(i);
        return -1;
    }
    void PaintIndicator(int row, int column, bool lit) {
        if (QTableWidgetItem* item = list->item(row, column))
            item->setBackground(lit ? kLitColour : kDarkColour);
    }
    void Flash(int index, bool rx);
};

void CDlgGetIpAndConnect::Impl::Build() {
    q.setWindowTitle(QStringLiteral("Get IP & Connect"));
    q.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    q.resize(520, 460);
    auto* layout = new QVBoxLayout(&q);

    auto* top = new QHBoxLayout;
    auto* timeBox = new QGroupBox(QStringLiteral("Command Time"), &q);
    auto* timeGrid = new QGridLayout(timeBox);
    minutes = Named(new QLineEdit(timeBox), "1119");
    seconds = Named(new QLineEdit(timeBox), "1120");
    for (QLineEdit* e : {minutes, seconds})
        e->setMaximumWidth(60);
    timeGrid->addWidget(new QLabel(QStringLiteral("S Cmd interval:"), timeBox), 0, 0);
    timeGrid->addWidget(minutes, 0, 1);
    timeGrid->addWidget(new QLabel(QStringLiteral("m(0~60)"), timeBox), 0, 2);
    timeGrid->addWidget(seconds, 0, 3);
    timeGrid->addWidget(new QLabel(QStringLiteral("s(0~59)     (10s~60m)"), timeBox), 0, 4);
    timeGrid->setColumnStretch(5, 1);
    top->addWidget(timeBox, 1);

    auto* protocolBox = new QGroupBox(QStringLiteral("Protocol"), &q);
    auto* protocolRow = new QHBoxLayout(protocolBox);
    protocol = Named(new QComboBox(protocolBox), "1104");
    protocolRow->addWidget(new QLabel(QStringLiteral("Protocol:"), protocolBox));
    protocolRow->addWidget(protocol);
    top->addWidget(protocolBox);
    layout->addLayout(top);

    auto* devices = new QGroupBox(QStringLiteral("All Device"), &q);
    auto* deviceLayout = new QVBoxLayout(devices);
    list = Named(new QTableWidget(devices), "1117");
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceLayout->addWidget(list, 1);
    auto* deviceButtons = new QHBoxLayout;
    searchButton = Button("Search", "1118", devices);
    deleteButton = Button("Delete", "1074", devices);
    deviceButtons->addWidget(searchButton);
    deviceButtons->addWidget(deleteButton);
    deviceButtons->addStretch(1);
    deviceLayout->addLayout(deviceButtons);
    layout->addWidget(devices, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    okButton = Button("OK", "1008", &q);
    bottom->addWidget(okButton);
    layout->addLayout(bottom);

    QObject::connect(searchButton, &QPushButton::clicked, &q, [this] { OnSearch(); });
    QObject::connect(deleteButton, &QPushButton::clicked, &q, [this] { OnDelete(); });
    QObject::connect(okButton, &QPushButton::clicked, &q, [this] { OnOk(); });
    // Every selection change re-evaluates whether Delete may be pressed.
    QObject::connect(list, &QTableWidget::itemSelectionChanged, &q, [this] { UpdateDeleteButton(); });
    // Installed on the viewport, so the widths follow the area the columns actually fill.
    viewportWatcher = new ResizeWatcher(&q, [this] { UpdateColumnWidths(); });
    list->viewport()->installEventFilter(viewportWatcher);
}

void CDlgGetIpAndConnect::Impl::InitTableHead() {
    static constexpr Qt::Alignment kAlign[kDevColumns] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter,
                                                          Qt::AlignHCenter, Qt::AlignHCenter};
    SetUpList(list, kDevColumns, kDevColumnTitle, kAlign);
    auto* indicators = new IndicatorDelegate(list);
    list->setItemDelegateForColumn(kColRx, indicators);
    list->setItemDelegateForColumn(kColTx, indicators);
    UpdateColumnWidths();
}

void CDlgGetIpAndConnect::Impl::UpdateColumnWidths() {
    const int width = list->viewport()->width();
    // Widths in tenths, 4, 2, 2 and 1, with the rest going to TX so they sum to the viewport
    // width: 503 pixels gives w = 50 and widths 200, 100, 100, 50, 53.
    const int w = width / 10;
    const int widths[kDevColumns] = {4 * w, 2 * w, 2 * w, w, width - 9 * w};
    for (int c = 0; c < kDevColumns; ++c)
        list->setColumnWidth(c, std::max(widths[c], 0));
}

void CDlgGetIpAndConnect::Impl::InsertRow(int index, const QString& ip, const QString& serial,
                                          const QString& connect) {
    // An index past the end appends: 7 with 3 rows becomes 3.
    index = std::clamp(index, 0, list->rowCount());
    list->insertRow(index);
    list->setItem(index, kColIp, Cell(ip, Qt::AlignLeft));
    list->setItem(index, kColSerial, Cell(serial, Qt::AlignHCenter));
    list->setItem(index, kColConnect, Cell(connect, Qt::AlignHCenter));
    for (int c : {kColRx, kColTx}) {
        QTableWidgetItem* item = Cell(QString(), Qt::AlignHCenter);
        item->setBackground(kDarkColour);
        list->setItem(index, c, item);
    }
    auto f = std::make_unique<RxTxFlags>();
    // Each indicator gets its own single-shot 500 ms timer.
    for (auto [timer, rx] : {std::pair{&f->rxTimer, true}, std::pair{&f->txTimer, false}}) {
        timer->setSingleShot(true);
        timer->setInterval(kFlashMs);
        RxTxFlags* raw = f.get();
        // The timers live inside *raw, so destroying the entry also ends these timeouts.
        QObject::connect(timer, &QTimer::timeout, &q, [this, raw, rx = rx] {
            (rx ? raw->rx : raw->tx) = 0;
            const int row = RowOf(raw);
            if (row >= 0) PaintIndicator(row, rx ? kColRx : kColTx, false);
        });
    }
    // The flags position is capped at the vector's size, matching the list row whenever the two
    // have the same length.
    flags.insert(flags.begin() + std::min<std::ptrdiff_t>(index, static_cast<std::ptrdiff_t>(flags.size())),
                 std::move(f));
}

// Rows are read under the lock and inserted after it is released, so building the list never holds
// the lock.
void CDlgGetIpAndConnect::Impl::ShowAllDev() {
    struct Row {
        QString ip, serial, connect;
    };
    std::vector<Row> rows;
    {
        CDatabaseLock::Guard guard(app.DatabaseLock());
        // With the lock busy, the list starts empty and nothing is reported.
        if (guard.owns()) {
            CWiFiSensorDatabase& db = app.Database();
            // Only rows present in both tables are read.
            const int count = std::min(db.GetDevDB()->GetRowCount(), db.GetNetDB()->GetRowCount());
            for (int i = 0; i < count; ++i) {
                rows.push_back(
                    {Text(AddressText(GetSensorAddress(db, i))), Text(SerialText(GetSensorSerial(db, i))),
                     IsConnected(db, i) ? QStringLiteral("Connect") : QStringLiteral("Disconnect")});
            }
        }
    }
    for (const Row& r : rows)
        InsertRow(list->rowCount(), r.ip, r.serial, r.connect);
}

// Replaces any earlier search object, using the given step.
void CDlgGetIpAndConnect::Impl::MakeSearch(std::chrono::milliseconds step) {
    // The worker reports through queued calls: the window's own thread changes the list.
    auto post = [this](auto f) { QMetaObject::invokeMethod(&q, std::move(f), Qt::QueuedConnection); };
    CDiscoverySearch::Callbacks cb;
    cb.caption = [this, post](const std::string& text) {
        post([this, text = Text(text)] { searchButton->setText(text); });
    };
    cb.report.rowAdded = [this, post](int index, const std::string& ip, const std::string& serial,
                                      const std::string& connect) {
        post([this, index, ip = Text(ip), serial = Text(serial), connect = Text(connect)] {
            InsertRow(index, ip, serial, connect);
        });
    };
    cb.report.serialRefreshed = [this, post](int index, int serial) {
        post([this, index, serial] { q.SetSerial(index, serial); });
    };
    // On the end, the buttons come back first, then the empty-result check, which may start
    // another search.
    cb.ended = [this, post] {
        post([this] {
            FindEndShowBtn();
            CheckFindCount();
        });
    };
    const DiscoveryParts parts{app.Settings(), app.Database(), app.DatabaseLock(),
                               app.Net(),      app.Protocol(), app.DeviceList()};
    search = std::make_unique<CDiscoverySearch>(parts, std::move(cb), step);
}

void CDlgGetIpAndConnect::Impl::OnSearch() {
    // A second click during a search, or a missing search object, does nothing.
    if (searching || !search) return;
    searching = 1;
    searchButton->setEnabled(false);
    deleteButton->setEnabled(false);
    okButton->setEnabled(false);
    // If the search does not start, the buttons are restored at once.
    if (!search->Start()) FindEndShowBtn();
}

void CDlgGetIpAndConnect::Impl::FindEndShowBtn() {
    searchButton->setEnabled(true);
    okButton->setEnabled(true);
    searching = 0;
    UpdateDeleteButton();
}

void CDlgGetIpAndConnect::Impl::CheckFindCount() {
    // The callback asks the operator; a true result starts another search right away.
    const bool again = hygro::CheckFindCount(app.Net(), app.Settings(), list->rowCount(), [] {
        return ShowMessage(std::u16string(
                               u"No not search any device!Do you want to search with another network-card!"),
                           MsgButtons::YesNo) == MsgAnswer::Yes;
    });
    if (again) OnSearch();
}

void CDlgGetIpAndConnect::Impl::UpdateDeleteButton() {
    const int row = SelectedRow();
    // Only rows at or past RealCount() may be deleted: with 3 sensors in use, rows 0 to 2 stay and
    // row 3 may go.
    deleteButton->setEnabled(!searching && row >= 0 && row >= RealCount());
}

void CDlgGetIpAndConnect::Impl::OnDelete() {
    const int i = SelectedRow();
    // The same rule is checked again at the click.
    if (i < 0 || searching || i < RealCount()) return;
    if (ShowMessage(std::u16string(u"Are you sure you want to delete this Device!"), MsgButtons::YesNo) !=
        MsgAnswer::Yes)
        return;
    // Polling is stopped before the lock is taken and restarted on every path after this point.
    Polling(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        CDatabaseLock::Guard guard(app.DatabaseLock());
        if (!guard.owns()) {
            ShowMessage(std::string("Delete Failed!"));
            Polling(1);
            return;
        }
        // Under the lock, the list row, the host's device and the row's flags go together, so the
        // indices stay aligned; the row's timers are stopped before its entry is destroyed.
        if (i < list->rowCount()) list->removeRow(i);
        if (host.deleteDevice2) host.deleteDevice2(i);
        if (i < static_cast<int>(flags.size())) {
            flags[static_cast<std::size_t>(i)]->rxTimer.stop();
            flags[static_cast<std::size_t>(i)]->txTimer.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            flags.erase(flags.begin() + i);
        }
    }
    Polling(1);
    UpdateDeleteButton();
}

void CDlgGetIpAndConnect::Impl::OnOk() {
    // The command time is validated and saved from the two texts; on failure the message is shown
    // and the dialog stays open.
    const CheckResult check =
        SaveCmdTime(app.Settings(), minutes->text().toStdString(), seconds->text().toStdString());
    if (!check) {
        ShowMessage(check.message);
        return;
    }
    // The protocol is saved only once the command time has passed.
    if (!SaveProtocol()) return;
    q.accept();
}

bool CDlgGetIpAndConnect::Impl::SaveProtocol() {
    // The combo index is the mode, as filled in the constructor: 0 UDP, 1 TCP.
    const int mode = protocol->currentIndex();
    if (mode < 0) {
        ShowMessage(std::string("Please select protocol!"));
        return false;
    }
    ProtocolChangeHooks hooks;
    hooks.setTimerFlags = [this](int on) { Polling(on); };
    // The progress window runs modally from inside ChangeTransport through this hook.
    hooks.showProgress = [this] {
        ProgressWindow progress(&q, progressTick);
        progress.exec();
    };
    const ChangeReport changed =
        ChangeTransport({app.Database(), app.DatabaseLock()}, app.Settings(), app.Protocol(), mode, hooks);
    // Only a busy database counts as failure; every other outcome lets the dialog close.
    if (changed.busy) {
        ShowMessage(changed.message);
        return false;
    }
    return true;
}

// Events for indices without a row are ignored.
void CDlgGetIpAndConnect::Impl::Flash(int index, bool rx) {
    if (!IsRow(index)) return;
    RxTxFlags& f = *flags[static_cast<std::size_t>(index)];
    int& on = rx ? f.rx : f.tx;
    // A lit cell is not re-armed: it goes dark 500 ms after the first event.
    if (on) return;
    on = 1;
    (rx ? f.rxTimer : f.txTimer).start();
    PaintIndicator(index, rx ? kColRx : kColTx, true);
}

CDlgGetIpAndConnect::CDlgGetIpAndConnect(CAppForNimbo1App& app, DiscoveryHost host, QWidget* parent)
    : QDialog(parent), m(std::make_unique<Impl>(*this, app, std::move(host))) {
    m->Build();
    m->InitTableHead();
    m->ShowAllDev();
    m->deleteButton->setEnabled(false);
    // The stored interval in seconds is split for the two fields: 130 shows as 2 and 10.
    const std::uint32_t interval = app.Settings().GetBaseInfo()->GetTimeForNet();
    m->minutes->setText(QString::number(interval / 60));
    m->seconds->setText(QString::number(interval % 60));
    m->protocol->addItem(QStringLiteral("UDP"));
    m->protocol->addItem(QStringLiteral("TCP"));
    // Any stored value other than UDP selects TCP.
    m->protocol->setCurrentIndex(app.Settings().GetBaseInfo()->GetUDPorTCP() == kProtoUdp ? 0 : 1);
    // Built with the default step; SetTimings may rebuild it.
    m->MakeSearch(CDiscoverySearch::kStep);
}

CDlgGetIpAndConnect::~CDlgGetIpAndConnect() {
    // The worker posts to this window: it ends before the window does.
    m->closing = 1;
    if (m->search) m->search->Stop();
    // The children outlive m: nothing they signal while going may reach it.
    m->list->viewport()->removeEventFilter(m->viewportWatcher);
    m->list->blockSignals(true);
}

// Any nonzero value shows "Connect".
void CDlgGetIpAndConnect::SetDevConnectValue(int index, int connected) {
    if (index < 0 || index >= m->list->rowCount()) return;
    if (QTableWidgetItem* item = m->list->item(index, kColConnect))
        item->setText(connected ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
}

void CDlgGetIpAndConnect::StartRx(int index) {
    m->Flash(index, true);
}
void CDlgGetIpAndConnect::StartTx(int index) {
    m->Flash(index, false);
}

void CDlgGetIpAndConnect::SetSerial(int index, int serial) {
    if (index < 0 || index >= m->list->rowCount()) return;
    if (QTableWidgetItem* item = m->list->item(index, kColSerial)) item->setText(Text(SerialText(serial)));
}

int CDlgGetIpAndConnect::GetIsClosing() const {
    return m->closing.load();
}

// Ignored during a search; otherwise the search is rebuilt with the new step.
void CDlgGetIpAndConnect::SetTimings(std::chrono::milliseconds searchStep,
                                     std::chrono::milliseconds progressTick) {
    if (m->searching) return;
    m->progressTick = progressTick;
    m->MakeSearch(searchStep);
}

bool CDlgGetIpAndConnect::IsSearching() const {
    return m->searching != 0;
}

bool CDlgGetIpAndConnect::RxOn(int index) const {
    // True only while the row's RX cell is lit.
    return m->IsRow(index) && m->flags[static_cast<std::size_t>(index)]->rx != 0;
}

bool CDlgGetIpAndConnect::TxOn(int index) const {
    return m->IsRow(index) && m->flags[static_cast<std::size_t>(index)]->tx != 0;
}

void CDlgGetIpAndConnect::closeEvent(QCloseEvent* event) {
    // The dialog cannot close while a search runs.
    if (m->searching) {
        ShowMessage(std::string("Please wait!"));
        event->ignore();
        return;
    }
    // GetIsClosing reports 1 from here on, before the close goes ahead.
    m->closing = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QDialog::closeEvent(event);
}

void CDlgGetIpAndConnect::keyPressEvent(QKeyEvent* event) {
    if (SwallowedKey(event)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Widths are recomputed once the viewport has its real width.
void CDlgGetIpAndConnect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m->UpdateColumnWidths();
}

// ---- "Add": the found-sensor chooser ------------------------------------------------------

struct CDlgFindWiFiSensor::Impl {
    // The caller's vector; when null, OK only checks the selection and closes.
    std::vector<int>* result = nullptr;
    QTableWidget* list = nullptr;
    ResizeWatcher* watcher = nullptr;

    void UpdateColumnWidths() {
        // Widths in sevenths, 1, 4 and the rest, from the list width less 4: a 354-pixel list
        // gives u = 50 and widths 50, 200, 100.
        const int width = list->width() - 4;
        const int u = width / 7;
        const int widths[kFoundColumns] = {u, 4 * u, width - 5 * u};
        for (int c = 0; c < kFoundColumns; ++c)
            list->setColumnWidth(c, std::max(widths[c], 0));
    }
};

CDlgFindWiFiSensor::CDlgFindWiFiSensor(QWidget* parent) : QDialog(parent), m(std::make_unique<Impl>()) {
    setWindowTitle(QStringLiteral("Add"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(360, 300);
    auto* layout = new QVBoxLayout(this);
    m->list = Named(new QTableWidget(this), "1106");
    static constexpr Qt::Alignment kAlign[kFoundColumns] = {Qt::AlignHCenter, Qt::AlignLeft, Qt::AlignLeft};
    SetUpList(m->list, kFoundColumns, kFoundColumnTitle, kAlign);
    m->list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(m->list, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = Button("OK", "1008", this);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    m->watcher = new ResizeWatcher(this, [this] { m->UpdateColumnWidths(); });
    // Watches the list itself, not its viewport, so the widths follow its outer width.
    m->list->installEventFilter(m->watcher);

    connect(ok, &QPushButton::clicked, this, [this] {
        // The result is cleared before the selection check, so a click with nothing selected
        // leaves the caller's vector empty while the dialog stays open.
        if (m->result) m->result->clear();
        std::vector<int> rows;
        for (const QTableWidgetSelectionRange& r : m->list->selectedRanges())
            for (int row = r.topRow(); row <= r.bottomRow(); ++row)
                rows.push_back(row);
        if (rows.empty()) {
            ShowMessage(std::string("Please select a device!"));
            return;
        }
        // Each selected row counts once, in ascending order.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (m->result) {
            for (int row : rows)
                if (const QTableWidgetItem* item = m->list->item(row, kColNo))
                    m->result->push_back(item->data(Qt::UserRole).toInt());
        }
        accept();
    });
}

// The filter is removed so the list, which outlives m, never calls into the destroyed Impl.
CDlgFindWiFiSensor::~CDlgFindWiFiSensor() {
    m->list->removeEventFilter(m->watcher);
}

void CDlgFindWiFiSensor::SetInfo(std::vector<int>* result, std::vector<FoundSensor> found) {
    m->result = result;
    // Clearing to zero rows first drops the old items before the new rows are filled, numbered
    // from 1.
    m->list->setRowCount(0);
    m->list->setRowCount(static_cast<int>(found.size()));
    for (int row = 0; row < static_cast<int>(found.size()); ++row) {
        const FoundSensor& s = found[static_cast<std::size_t>(row)];
        QTableWidgetItem* no = Cell(QString::number(row + 1), Qt::AlignHCenter);
        no->setData(Qt::UserRole, s.index);
        m->list->setItem(row, kColNo, no);
        m->list->setItem(row, kColFoundIp, Cell(Text(AddressText(s.ip)), Qt::AlignLeft));
        m->list->setItem(row, kColMsg, Cell(Text(SerialText(s.serial)), Qt::AlignLeft));
    }
}

void CDlgFindWiFiSensor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Widths are computed once the list has its shown size.
    m->UpdateColumnWidths();
}

} // namespace hygro::ui
