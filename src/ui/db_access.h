// The GUI thread's way into the device database while workers run.
#pragma once

#include "actions/actions.h"
#include "db/db_lock.h"
#include "util/kx_log.h"

#include <QApplication>
#include <QCursor>

namespace hygro::ui {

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

// Runs f with the database lock held (see WithLock), the busy cursor shown while it waits;
// false when the lock stayed busy, and the caller must act on it.
template <typename F> [[nodiscard]] bool WithDatabaseLock(CDatabaseLock& lock, const char* what, F&& f) {
    return WithLock(lock, what, WaitCursor(), std::forward<F>(f));
}

// The same for reads whose loss leaves nothing wrong: a view keeps what it showed, or the
// caller's defaults already mean "do nothing". A busy lock is only logged.
template <typename F> void ReadUnderLock(CDatabaseLock& lock, const char* what, F&& f) {
    (void)WithDatabaseLock(lock, what, std::forward<F>(f));
}

} // namespace hygro::ui
