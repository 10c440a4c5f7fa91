/*
 * Computes the screen rectangle of each sensor box and tracks the moving and placing states, with
 * no drawing. MapBoxes holds the boxes, the map size and the measuring callback; every change to a
 * name, position, value text, map size or visibility of values goes through Area, which measures
 * the text and calls CreateArea. m_moving always stays a valid index or -1 across inserts, deletes
 * and clears, which OnMouseMove relies on. Mouse input is turned into map fractions on a move and
 * into hit codes on a release.
 */
#include "map/map_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hygro {

namespace {

// Truncates toward zero, then keeps at least 0; a position read from a file may be anything.
int TruncatedNonNegative(double v) {
    // Also catches NaN, since every comparison with NaN is false.
    if (!(v > 0.0)) return 0; // negative or NaN
    // Caps the value at 2^30 so the cast to int stays in range: 12.9 becomes 12 and 1e20 becomes
    // 1073741824.
    constexpr double kFar = 1 << 30;
    return static_cast<int>(std::min(v, kFar));
}

// A pixel as a fraction of the map, clamped to 0..1: 150 on a 300-wide map gives 0.5; a map of
// size 0 gives 0.
double Fraction(int p, int size) {
    if (size <= 0) return 0.0;
    return std::clamp(static_cast<double>(p) / size, 0.0, 1.0);
}

} // namespace

// With x 0.5, mapW 200 and textW 40: left = 100 − 20 − 2 = 78, right = 120. With x 1.0: left 178,
// right 220, which is shifted back to left 158, right 200.
BoxRect CreateArea(double x, double y, int textW, int textH, int mapW, int mapH) {
    BoxRect r;
    r.left = TruncatedNonNegative(x * mapW - textW / 2 - 2);
    r.right = r.left + textW + 2;
    // A box running past the edge keeps its width and slides inward; the same is done vertically
    // below.
    if (r.right > mapW) {
        r.left -= r.right - mapW;
        r.right = mapW;
    }
    r.top = TruncatedNonNegative(y * mapH - textH / 2 - 2);
    r.bottom = r.top + textH + 2;
    if (r.bottom > mapH) {
        r.top -= r.bottom - mapH;
        r.bottom = mapH;
    }
    return r;
}

MapBoxes::MapBoxes(Measure measure) : m_measure(std::move(measure)) {}

void MapBoxes::Area(CDev_Info_PciCtrl& box) const {
    int w = 0;
    int h = 0;
    // Without a measure the text size stays 0 × 0, and the box is just the two spare pixels.
    if (m_measure) {
        m_measure(box.name, w, h);
        // Shown values add a second line: the box takes the wider of the two lines and the sum of
        // their heights.
        if (m_valuesShown && !box.values.empty()) {
            int vw = 0;
            int vh = 0;
            m_measure(box.values, vw, vh);
            w = std::max(w, vw);
            h += vh;
        }
    }
    box.area = CreateArea(box.x, box.y, w, h, m_width, m_height);
}

void MapBoxes::SetMapSize(int width, int height) {
    m_width = width;
    m_height = height;
    ReCreateAreaAllSensor();
}

void MapBoxes::AddDev(int index, const std::string& name, double x, double y, int r, int g, int b) {
    CDev_Info_PciCtrl box{name, x, y, r, g, b, {}, BoxState::Normal, {}};
    Area(box);
    // An index equal to the size, or a negative one, appends.
    if (index >= 0 && static_cast<std::size_t>(index) < m_boxes.size()) {
        m_boxes.insert(m_boxes.begin() + index, std::move(box));
        // Inserting at or before the moving box shifts it up by one: moving 2, insert at 1, moving
        // becomes 3.
        if (m_moving >= index) ++m_moving; // keep following the same box
    } else {
        m_boxes.push_back(std::move(box));
    }
}

void MapBoxes::DeleteItem(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_boxes.size()) return;
    m_boxes.erase(m_boxes.begin() + index);
    // Deleting the moving box ends the move; deleting an earlier box keeps m_moving on the same
    // box.
    if (m_moving == index)
        m_moving = -1;
    else if (m_moving > index)
        --m_moving;
}

void MapBoxes::UpDate(int index, const std::string& name, double x, double y, int r, int g, int b) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_boxes.size()) return;
    auto& box = m_boxes[static_cast<std::size_t>(index)];
    // State and values are left as they are; only the area is recomputed from the new name and
    // position.
    box.name = name;
    box.x = x;
    box.y = y;
    box.r = r;
    box.g = g;
    box.b = b;
    Area(box);
}

int MapBoxes::UpDateDevPos(int index, double x, double y) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_boxes.size()) return 0;
    auto& box = m_boxes[static_cast<std::size_t>(index)];
    box.x = x;
    box.y = y;
    Area(box);
    return 1;
}

void MapBoxes::Clear() {
    m_boxes.clear();
    m_moving = -1;
}

void MapBoxes::ReCreateAreaAllSensor() {
    for (auto& box : m_boxes)
        Area(box);
}

void MapBoxes::SetState(int index, BoxState state) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_boxes.size()) return;
    m_boxes[static_cast<std::size_t>(index)].state = state;
}

void MapBoxes::SetValuesText(int index, std::string text) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_boxes.size()) return;
    auto& box = m_boxes[static_cast<std::size_t>(index)];
    // Unchanged text skips measuring again.
    if (box.values == text) return;
    box.values = std::move(text);
    // Hidden values are not part of the area, so it is measured again only when they are shown.
    if (m_valuesShown) Area(box);
}

void MapBoxes::SetValuesShown(bool shown) {
    if (shown == m_valuesShown) return;
    m_valuesShown = shown;
    ReCreateAreaAllSensor();
}

void MapBoxes::StartMoveDev(int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < m_boxes.size()) m_moving = index;
}

void MapBoxes::StartAddDev(int count) {
    // A negative count becomes 0, meaning nothing to place.
    m_toPlace = std::max(count, 0);
}

void MapBoxes::PlacedOne() {
    if (m_toPlace > 0) --m_toPlace;
}

int MapBoxes::OnMouseMove(int px, int py) {
    // m_moving is either -1 or kept inside the list by AddDev, DeleteItem, Clear and StartMoveDev,
    // so the index below is valid.
    if (m_moving < 0) return -1;
    auto& box = m_boxes[static_cast<std::size_t>(m_moving)];
    box.x = Fraction(px, m_width);
    box.y = Fraction(py, m_height);
    Area(box);
    return m_moving;
}

int MapBoxes::OnLBtnUp(int px, int py) {
    // Ending a move takes priority: the release neither places anything nor reports a hit box.
    if (m_moving >= 0) {
        m_moving = -1;
        return kHitMoveEnded;
    }
    // With overlapping boxes, the first in list order wins.
    const auto hit = std::find_if(m_boxes.begin(), m_boxes.end(),
                                  [&](const CDev_Info_PciCtrl& box) { return box.area.Contains(px, py); });
    // In placing mode the count is not lowered here; the caller does that through PlacedOne.
    if (m_toPlace > 0) return hit != m_boxes.end() ? kHitPlaceOnBox : kHitPlaceFree;
    return hit != m_boxes.end() ? static_cast<int>(hit - m_boxes.begin()) : kHitNothing;
}

} // namespace hygro
