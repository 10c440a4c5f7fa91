/*
 * When the HYGROLOG_UI_PROBE environment variable names a file, a timer describes every visible
 * top-level window as compact JSON every 150 ms and writes it to that file whenever the text
 * changes. Describe walks one window's child widgets and collects five groups: named controls and
 * buttons, table cells inside the viewport, shown tree items, map boxes and menu-bar actions.
 * Every rectangle goes through Rect, so all coordinates are global screen positions.
 * StartUiProbeFromEnvironment parents its timer to qApp, so it must run after the QApplication
 * exists.
 */
#include "ui/ui_probe.h"

#include "map/map_widget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

namespace hygro::ui {
namespace {

// Maps only the top-left corner to global coordinates and keeps the local size. For example, a
// widget whose origin is at global (100,200) with local rect (5,10,30,20) gives x 105, y 210, w
// 30, h 20.
QJsonObject Rect(const QWidget* w, const QRect& local) {
    const QPoint g = w->mapToGlobal(local.topLeft());
    return {{"x", g.x()}, {"y", g.y()}, {"w", local.width()}, {"h", local.height()}};
}

// The casts are tried in order: button, line edit, combo box (its current text), then label. Any
// other widget gives an empty string.
QString TextOf(const QWidget* w) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
    return {};
}

// The geometry callback is passed in because QMenu and QMenuBar each have their own
// actionGeometry. Separators and hidden actions are skipped, so positions in the JSON list need
// not match positions in actions().
void AddActions(QJsonObject& out, const QWidget* w, const QList<QAction*>& actions,
                const std::function<QRect(QAction*)>& geometry) {
    QJsonArray list;
    for (QAction* a : actions) {
        if (a->isSeparator() || !a->isVisible()) continue;
        QJsonObject o = Rect(w, geometry(a));
        o["text"] = a->text();
        o["enabled"] = a->isEnabled();
        list.append(o);
    }
    out["actions"] = list;
}

QJsonObject Describe(QWidget* top) {
    QJsonObject win = Rect(top, top->rect());
    win["title"] = top->windowTitle();
    win["class"] = QString::fromLatin1(top->metaObject()->className());
    // A popup menu is a top-level window of its own, so its items are stored on the window object
    // itself.
    if (auto* menu = qobject_cast<QMenu*>(top))
        AddActions(win, menu, menu->actions(), [menu](QAction* a) { return menu->actionGeometry(a); });
    QJsonArray widgets, cells, boxes, menubar;
    // findChildren searches recursively, so every nested widget is visited.
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->window() != top) continue; // dialogs are described on their own
        // Only the last visible menu bar found is kept in the window's "menubar" array.
        if (auto* bar = qobject_cast<QMenuBar*>(w)) {
            QJsonObject o;
            AddActions(o, bar, bar->actions(), [bar](QAction* a) { return bar->actionGeometry(a); });
            menubar = o["actions"].toArray();
            continue;
        }
        // Every cell is visited, but only those intersecting the viewport are listed. visualRect
        // is in viewport coordinates, so the viewport is what Rect maps from.
        if (auto* table = qobject_cast<QTableWidget*>(w)) {
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c) {
                    const QRect rect = table->visualRect(table->model()->index(r, c));
                    if (!table->viewport()->rect().intersects(rect)) continue;
                    QJsonObject o = Rect(table->viewport(), rect);
                    o["table"] = table->objectName();
                    o["row"] = r;
                    o["col"] = c;
                    // A cell with no item is listed with empty text.
                    o["text"] = table->item(r, c) ? table->item(r, c)->text() : QString();
                    cells.append(o);
                }
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            // The iterator visits every item, including children of collapsed parents. Only items
            // whose rect is empty are skipped; unlike table cells, there is no viewport test.
            for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                const QRect rect = tree->visualItemRect(*it);
                if (rect.isEmpty()) continue;
                QJsonObject o = Rect(tree->viewport(), rect);
                o["tree"] = tree->objectName();
                o["text"] = (*it)->text(0);
                cells.append(o);
            }
        }
        const MapBoxes* mapBoxes = nullptr;
        if (auto* live = qobject_cast<map::CPicCtrl_WiFiSensor*>(w)) mapBoxes = &live->Boxes();
        if (auto* history = qobject_cast<map::CHistoryMapView*>(w)) mapBoxes = &history->Boxes();
        // Each box area is given as edges and becomes a width and height relative to w. For
        // example, left 10 and right 50 give w 40.
        if (mapBoxes) {
            for (const auto& b : mapBoxes->Boxes()) {
                QJsonObject o = Rect(w, QRect(b.area.left, b.area.top, b.area.right - b.area.left,
                                              b.area.bottom - b.area.top));
                o["name"] = QString::fromStdString(b.name);
                boxes.append(o);
            }
        }
        // Named controls, and buttons by their text (message boxes name none).
        const bool named =
            (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))) ||
            w->objectName() == QLatin1String("qt_msgbox_label");
        // Tables, trees and map widgets reach this point too, so a named one also appears in
        // "widgets". A name counts only if it is non-empty and lacks the "qt_" prefix, or is
        // exactly the message-box label.
        if (!named && !qobject_cast<QAbstractButton*>(w)) continue;
        QJsonObject o = Rect(w, w->rect());
        o["name"] = w->objectName();
        o["class"] = QString::fromLatin1(w->metaObject()->className());
        o["text"] = TextOf(w);
        o["enabled"] = w->isEnabled();
        widgets.append(o);
    }
    win["widgets"] = widgets;
    win["cells"] = cells;
    win["boxes"] = boxes;
    win["menubar"] = menubar;
    return win;
}

} // namespace

// The "modal" key is present only while a modal widget is active; it holds that widget's window
// title.
QString DescribeVisibleWindows() {
    QJsonArray windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible()) windows.append(Describe(top));
    QJsonObject root;
    root["windows"] = windows;
    if (QWidget* modal = QApplication::activeModalWidget()) root["modal"] = modal->windowTitle();
    // Compact output keeps one fixed text per state, so the timer can detect a change by plain
    // string comparison.
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

void StartUiProbeFromEnvironment() {
    const QString path = qEnvironmentVariable("HYGROLOG_UI_PROBE");
    if (path.isEmpty()) return;
    auto* timer = new QTimer(qApp); // lives as long as the application
    QObject::connect(timer, &QTimer::timeout, timer, [path] {
        // The static is shared by every call of this lambda; it starts empty, so the first
        // description is always written.
        static QString last;
        const QString now = DescribeVisibleWindows();
        if (now == last) return;
        last = now;
        // QSaveFile writes to a temporary file that commit renames into place, so a reader sees
        // either the whole previous description or the whole new one.
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(now.toUtf8());
            file.commit();
        }
    });
    timer->start(150);
}

} // namespace hygro::ui
