#include "ui/aux_windows.h"

#include "app/app_core.h"
#include "app/data_folder_lock.h"
#include "util/file_opt.h"
#include "util/message_box.h"

#include <QKeyEvent>
#include <QShowEvent>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <system_error>
#include <vector>

#ifndef HYGROLOG_VERSION
#define HYGROLOG_VERSION "0.1.0"
#endif

namespace hygro::ui {

QString HygrologVersion() {
    return QStringLiteral(HYGROLOG_VERSION);
}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_name(QStringLiteral("Hygrolog")),
      m_version(QStringLiteral("Version %1").arg(HygrologVersion())),
      m_description(QStringLiteral("Monitoring station for Wi-Fi temperature and humidity sensors: "
                                   "discovery, polling, history, charts and alarm e-mails.")),
      m_licence(QStringLiteral("Licence: GNU General Public License v3.0 or later")), m_layout(this) {
    setWindowTitle(QStringLiteral("About Hygrolog"));
    QFont big = m_name.font();
    big.setBold(true);
    if (big.pointSizeF() > 0) big.setPointSizeF(big.pointSizeF() * 1.5);
    m_name.setFont(big);
    m_description.setWordWrap(true);
    for (QLabel* label : {&m_name, &m_version, &m_description, &m_licence}) {
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_layout.addWidget(label);
    }
    m_layout.addWidget(&m_buttons);
    connect(&m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    setMinimumWidth(360);
}

ProgressWindow::ProgressWindow(QWidget* parent, std::chrono::milliseconds tick)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_layout(this) {
    setModal(true);
    m_bar.setRange(0, kSteps);
    m_bar.setValue(0);
    m_layout.addWidget(&m_bar);
    setMinimumWidth(300);
    // A coarse timer may fire a little early; the window must stay the whole span.
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tick);
    connect(&m_timer, &QTimer::timeout, this, &ProgressWindow::OnTick);
}

void ProgressWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Un-minimising is a spontaneous show and must not restart the count.
    if (event->spontaneous()) return;
    m_bar.setValue(0);
    m_timer.start();
}

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void ProgressWindow::done(int result) {
    m_timer.stop();
    QDialog::done(result);
}

void ProgressWindow::OnTick() {
    if (m_bar.value() >= kSteps - 1) {
        m_bar.setValue(kSteps);
        accept();
        return;
    }
    m_bar.setValue(m_bar.value() + 1);
}

namespace {

namespace fs = std::filesystem;

fs::path Resolved(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) r = p;
    r = r.lexically_normal();
    // "/a/b/" ends in an empty name; drop it so component comparison works.
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    return r;
}

bool IsAncestorOrSelf(const fs::path& ancestor, const fs::path& p) {
    auto a = ancestor.begin();
    auto b = p.begin();
    for (; a != ancestor.end(); ++a, ++b) {
        if (b == p.end() || *a != *b) return false;
    }
    return true;
}

// A wrongly set data path must not take the operator's home or other programs' data.
bool MayWipe(const fs::path& folder, const std::vector<fs::path>& keep) {
    if (folder.empty()) return false;
    const fs::path target = Resolved(folder);
    if (!target.has_relative_path()) return false;
    for (const fs::path& k : keep) {
        if (!k.empty() && IsAncestorOrSelf(target, Resolved(k))) return false;
    }
    return true;
}

// Whether another station holds folder. A free folder stays claimed in `claims` until it
// has been deleted, so no station starts into it meanwhile.
bool HeldElsewhere(const fs::path& folder, const DataFolderLock& own, std::list<DataFolderLock>& claims) {
    if (own.Holds(folder)) return false;
    for (const DataFolderLock& claim : claims)
        if (claim.Holds(folder)) return false;
    return claims.emplace_back().Acquire(folder) == LockFile::Outcome::Busy;
}

} // namespace

bool ClearHistoryData(CAppForNimbo1App& app, QWidget* mainWindow) {
    return ClearHistoryData(app, mainWindow, ClearHistoryHooks{});
}

bool ClearHistoryData(CAppForNimbo1App& app, QWidget* mainWindow, const ClearHistoryHooks& hooks) {
    std::vector<fs::path> keep{app.Settings().GetSystemDrive()};
    if (const char* home = std::getenv("HOME"); home && *home) keep.emplace_back(home);
    std::vector<fs::path> doomed;
    for (const fs::path& folder : {app.Settings().GetSettingsFolder(), app.Settings().GetDataPath()})
        if (MayWipe(folder, keep)) doomed.push_back(folder);

    // Our own data folder is ours to wipe; any other may be a running station's.
    std::list<DataFolderLock> claims;
    for (const fs::path& folder : doomed) {
        if (HeldElsewhere(folder, app.DataLock(), claims)) {
            ShowMessage(DataFolderLock::InUseText(folder) + " Nothing was deleted.");
            return false;
        }
    }

    if (ShowMessage(std::u16string(kClearHistoryWarning), MsgButtons::YesNoByClick) != MsgAnswer::Yes)
        return false;

    if (hooks.stopWork) hooks.stopWork();

    // Our own lock stays held while its folder goes: the station ends right after, and
    // it still holds the folder if the folder could not be deleted.
    for (const fs::path& folder : doomed)
        DeleteDirectory(folder);

    app.SetSkipSave(1);

    if (hooks.endWindow) {
        hooks.endWindow();
    } else if (mainWindow != nullptr) {
        mainWindow->close();
    }
    return true;
}

} // namespace hygro::ui
