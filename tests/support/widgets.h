// Driving widgets in tests: bounded waits, key presses, mouse clicks on table cells, and
// answering the modal dialog a call is about to open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>

namespace hygro::test {

// Waits for a condition while the event loop runs; the bound only ends a wait that has
// failed, so it is generous.
template <typename Pred> bool WaitFor(Pred pred, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QTest::qWait(10);
    }
    return true;
}

// One key press delivered straight to w: no focus or window activation is needed, which
// an offscreen run cannot promise.
inline void SendKey(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &press);
}

// Every key that closes an ordinary dialog: Return, Enter, Escape, Alt+F4.
inline void SendClosingKeys(QWidget* w) {
    SendKey(w, Qt::Key_Return);
    SendKey(w, Qt::Key_Enter);
    SendKey(w, Qt::Key_Escape);
    SendKey(w, Qt::Key_F4, Qt::AltModifier);
}

inline void SendMouse(QTableWidget& table, QEvent::Type type, int row, int column) {
    const QPoint pos = table.visualItemRect(table.item(row, column)).center();
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, table.viewport()->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(table.viewport(), &event);
}

inline void ClickCell(QTableWidget& table, int row, int column) {
    SendMouse(table, QEvent::MouseButtonPress, row, column);
    SendMouse(table, QEvent::MouseButtonRelease, row, column);
}

// The second press of a double click arrives as a double-click event.
inline void DoubleClickCell(QTableWidget& table, int row, int column) {
    SendMouse(table, QEvent::MouseButtonDblClick, row, column);
    SendMouse(table, QEvent::MouseButtonRelease, row, column);
}

// Runs `handle` on the next modal dialog once it is shown and has stopped moving (the
// same geometry on three looks in a row, as a person would wait for it), from inside its
// event loop. A loaded machine may take seconds to show a file dialog, so the bound is
// generous; if none appears within it, `handle` gets null. A dialog `handle` leaves open
// is rejected so that a failing test never hangs.
inline void OnNextModal(std::function<void(QWidget*)> handle, int ms = 60000) {
    auto* timer = new QTimer(qApp); // deletes itself once done
    QElapsedTimer started;
    started.start();
    auto last = std::make_shared<std::pair<QPointer<QWidget>, QRect>>();
    auto still = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [=, handle = std::move(handle)] {
        QWidget* modal = QApplication::activeModalWidget();
        const bool shown = modal != nullptr && modal->isVisible();
        if (shown && last->first == modal && last->second == modal->geometry())
            ++*still;
        else
            *still = 0;
        if (shown) *last = {modal, modal->geometry()};
        if (*still < 2 && started.elapsed() < ms) return;
        timer->stop();
        QPointer<QWidget> guard(shown ? modal : nullptr);
        handle(guard.data());
        if (auto* d = qobject_cast<QDialog*>(guard.data()); d && d->isVisible()) d->reject();
        timer->deleteLater();
    });
    timer->start(10);
}

} // namespace hygro::test
