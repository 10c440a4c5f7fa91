// Small pieces every dialog of the station shares: controls named by their ids (tests and
// the main window find them that way), the keys that never close a dialog, and the
// station's local time in and out of date-time edits.
#pragma once

#include "util/local_time.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QPushButton>
#include <QString>
#include <cstdint>

namespace hygro::ui {

template <typename W> W* Named(W* w, const char* id) {
    w->setObjectName(QString::fromLatin1(id));
    return w;
}

// A button that Enter does not press.
inline QPushButton* Button(const char* text, const char* id, QWidget* parent) {
    auto* b = Named(new QPushButton(QString::fromLatin1(text), parent), id);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

inline bool IsEnter(const QKeyEvent* e) {
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

inline bool IsAltF4(const QKeyEvent* e) {
    return e->key() == Qt::Key_F4 && (e->modifiers() & Qt::AltModifier);
}

inline bool IsEscapeOrAltF4(const QKeyEvent* e) {
    return e->key() == Qt::Key_Escape || IsAltF4(e);
}

// Enter, Escape and Alt+F4: swallowed by dialogs that close only through their buttons.
inline bool SwallowedKey(const QKeyEvent* e) {
    return IsEnter(e) || IsEscapeOrAltF4(e);
}

// A local time to the second, as a date-time edit shows it and as the station keeps it.
inline QDateTime ToQDateTime(const SystemTime& t) {
    return QDateTime(QDate(t.wYear, t.wMonth, t.wDay), QTime(t.wHour, t.wMinute, t.wSecond));
}

inline SystemTime ToSystemTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    SystemTime s;
    s.wYear = static_cast<std::uint16_t>(d.year());
    s.wMonth = static_cast<std::uint16_t>(d.month());
    s.wDayOfWeek = static_cast<std::uint16_t>(d.dayOfWeek() % 7);
    s.wDay = static_cast<std::uint16_t>(d.day());
    s.wHour = static_cast<std::uint16_t>(t.hour());
    s.wMinute = static_cast<std::uint16_t>(t.minute());
    s.wSecond = static_cast<std::uint16_t>(t.second());
    return s;
}

} // namespace hygro::ui
