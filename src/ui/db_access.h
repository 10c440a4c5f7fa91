// The GUI thread's way into the device database while workers run.
#pragma once

#include "actions/actions.h"
#include "db/db_lock.h"
#include "util/kx_log.h"

#include <QApplication>
#include <QCursor>

namespace hygro::ui {

// Runs f with the database lock held. Workers hold the lock for one pass at most, so a
// few attempts always suffice unless something is stuck; then f does not run, the log
// says why, and the caller must act on the false. Shows the busy cursor while waiting.
template <typename F> [[nodiscard]] bool WithDatabaseLock(CDatabaseLock& lock, const char* what, F&& f) {
    constexpr int kAttempts = 5;
    for (int i = 0; i < kAttempts; ++i) {
        if (i == 1) QApplication::setOverrideCursor(Qt::WaitCursor);
        CDatabaseLock::Guard guard(lock);
        if (!guard.owns()) continue;
        if (i >= 1) QApplication::restoreOverrideCursor();
        f();
        return true;
    }
    QApplication::restoreOverrideCursor();
    AddLogInfo(std::string("Database busy, not done: ") + what);
    return false;
}

// The same for reads whose loss leaves nothing wrong: a view keeps what it showed, or the
// caller's defaults already mean "do nothing". A busy lock is only logged.
template <typename F> void ReadUnderLock(CDatabaseLock& lock, const char* what, F&& f) {
    (void)WithDatabaseLock(lock, what, std::forward<F>(f));
}

// Hooks for an action run from a dialog: the busy cursor while it waits.
inline ActionHooks WaitCursor() {
    ActionHooks hooks;
    hooks.waiting = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else if (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    };
    return hooks;
}

} // namespace hygro::ui
