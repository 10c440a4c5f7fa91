// One place where what an action changed reaches the tree, the table, the map boxes and
// the charts.
#include "actions/actions.h"
#include "app/app_core.h"
#include "charts/lumo_charts.h"
#include "db/wifi_sensor_db.h"
#include "map/map_layout.h"
#include "map/map_widget.h"
#include "ui/db_access.h"
#include "ui/main_window.h"
#include "ui/sensor_views.h"

#include <algorithm>

namespace hygro::ui {

// Applies one report to all views in a fixed order: removals, then additions, then look changes
// for devices not just added, then the alarm cell, the end of add mode and a map repaint. A busy
// report changes nothing. The map, the charts and the table are each optional here.
void CAppForNimbo1Dlg::ApplyChanges(const ChangeReport& report) {
    if (report.busy) return;
    MapBoxes* boxes = m_map ? &m_map->Boxes() : nullptr;
    // Does a linear search and returns the first look with index i, or nullptr when the report has
    // none.
    auto lookOf = [&](int i) -> const ChangeReport::Look* {
        const auto it = std::find_if(report.looks.begin(), report.looks.end(),
                                     [i](const ChangeReport::Look& l) { return l.index == i; });
        return it == report.looks.end() ? nullptr : &*it;
    };

    // removedTreeHandles is paired with removed by position; a removal without a handle is still
    // deleted from the table, the charts and the map.
    for (std::size_t k = 0; k < report.removed.size(); ++k) {
        const int i = report.removed[k];
        if (m_tree && k < report.removedTreeHandles.size())
            m_tree->DeleteDevItem(report.removedTreeHandles[k], i);
        if (m_table && i < m_table->rowCount()) m_table->deleteItemEx(i);
        if (m_charts) {
            m_charts->DeleteDevForLumo(i);
            m_charts->LumoGraphInvalidate();
        }
        if (boxes) boxes->DeleteItem(i);
    }

    if (!report.added.empty()) {
        // The views read the new rows.
        ReadUnderLock(m_app.DatabaseLock(), "sensor views", [&] {
            CWiFiSensorDatabase& db = m_app.Database();
            for (int n : report.added) {
                // A new device gets a map box only when the report carries its look.
                if (const ChangeReport::Look* l = lookOf(n); l && boxes)
                    boxes->AddDev(n, l->name, l->x, l->y, l->r, l->g, l->b);
                if (m_charts) m_charts->AddLineForNewWiFiSensor(n, CurveInfo(n));
                m_tree->AddDevToTreeCtrl(db, n);
                m_table->AddDevToTableCtrl(db, n);
                m_tree->CheckItemDataForAdd(n);
                if (m_charts) m_charts->LumoGraphInvalidate();
            }
        });
    }

    auto has = [](const std::vector<int>& v, int i) { return std::find(v.begin(), v.end(), i) != v.end(); };
    for (const ChangeReport::Look& l : report.looks) {
        // Added devices already took their look from AddDev above, so only existing devices are
        // updated here.
        if (has(report.added, l.index)) continue;
        const QString name = QString::fromStdString(l.name);
        if (boxes) boxes->UpDate(l.index, l.name, l.x, l.y, l.r, l.g, l.b);
        if (m_charts) {
            m_charts->SetName(l.index, name);
            // Reshown wins over recoloured. LumoGraphUpDate gets 0 for a reshown device and 1 for
            // a recoloured one.
            if (has(report.reshown, l.index))
                LumoGraphUpDate(l.index, 0);
            else if (has(report.recoloured, l.index))
                LumoGraphUpDate(l.index, 1);
        }
        if (has(report.renamed, l.index)) {
            m_table->SetNameCell(l.index, name);
            m_tree->SetItemTextByHandle(l.treeHandle, name);
        }
    }

    // The alarm cell is set only when the index is a row the table has.
    if (report.alarmIndex >= 0 && m_table && report.alarmIndex < m_table->rowCount())
        m_table->SetAlarmCell(report.alarmIndex, report.alarmState);

    if (report.addingEnded && boxes) {
        boxes->StartAddDev(0);
        SetCursorMoveRect(false);
    }
    // Moves only need a repaint; the new positions arrived through the looks loop above.
    if (!report.moved.empty() && m_map) m_map->update();
}

} // namespace hygro::ui
