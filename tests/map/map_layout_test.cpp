/*
 * Unit tests pin down the map overlay's layout. CreateArea turns a fractional position and a text
 * size into a pixel box kept on the map. MapBoxes keeps a list of named boxes whose areas, states
 * and value texts must follow inserts, deletes, resizes and pointer moves. A 300 × 600 map and a
 * fake measurer make every expected rectangle computable by hand. The mouse tests drive release,
 * move and placing in the order a user would, and check the code OnLBtnUp returns in each mode.
 */
#include "map/map_layout.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace hygro {
namespace {

// Stands in for the font: 6 px per character, 12 px high.
void FakeMeasure(const std::string& name, int& w, int& h) {
    w = 6 * static_cast<int>(name.size());
    // Height ignores the text, so even an empty name measures 0 × 12.
    h = 12;
}

TEST(CreateArea, CentredTruncatedAndKeptInsideTheMap) {
    // The expected boxes are the text size plus 2 px, with the left edge at the truncated fraction
    // × map size less half the text and 2 px. For the centre case that is 150 − 15 − 2 = 133
    // across, right 133 + 32 = 165, and 300 − 6 − 2 = 292 down, bottom 292 + 14 = 306.
    const struct {
        const char* what;
        double x, y;
        int w, h, mapW, mapH;
        BoxRect box;
    } cases[] = {
        {"top-left corner", 0.0, 0.0, 30, 12, 300, 600, {0, 0, 32, 14}},
        {"bottom-right corner", 1.0, 1.0, 30, 12, 300, 600, {268, 586, 300, 600}},
        {"centre", 0.5, 0.5, 30, 12, 300, 600, {133, 292, 165, 306}},
        // 0.333 × 300 − 15 − 2 = 82.9 truncates to 82; an odd width halves downwards.
        {"truncation", 0.333, 0.1, 31, 13, 300, 600, {82, 52, 115, 67}},
        {"negative position", -3.0, -0.5, 30, 12, 300, 600, {0, 0, 32, 14}},
        {"far outside", 50.0, 1e300, 30, 12, 300, 600, {268, 586, 300, 600}},
        {"not a number",
         std::numeric_limits<double>::quiet_NaN(),
         std::numeric_limits<double>::quiet_NaN(),
         30,
         12,
         300,
         600,
         {0, 0, 32, 14}},
        {"box wider than the map", 0.5, 0.5, 100, 12, 50, 600, {-52, 292, 50, 306}},
        {"empty map", 0.5, 0.5, 30, 12, 0, 0, {-32, -14, 0, 0}},
    };
    // Off-map fractions land on the nearest edge, and NaN lands at the top left. A box larger than
    // the map keeps its right and bottom edges on the map, so its left edge goes negative: 50 −
    // 102 = −52.
    for (const auto& tc : cases)
        EXPECT_EQ(CreateArea(tc.x, tc.y, tc.w, tc.h, tc.mapW, tc.mapH), tc.box) << tc.what;
}

class MapBoxesTest : public ::testing::Test {
  protected:
    // Every fixture box is laid out on a 300 × 600 map, so a fraction f sits at 300f across and
    // 600f down.
    MapBoxesTest() : boxes(FakeMeasure) { boxes.SetMapSize(300, 600); }
    // at() throws on a bad index, so a missing box fails the test instead of reading out of range.
    const BoxRect& AreaOf(int i) const { return boxes.Boxes().at(static_cast<std::size_t>(i)).area; }
    MapBoxes boxes;
};

TEST_F(MapBoxesTest, CornersOfTheMap) {
    boxes.AddDev(0, "Cellar", 0.0, 0.0, 1, 2, 3);
    boxes.AddDev(1, "Attic", 1.0, 1.0, 4, 5, 6);
    EXPECT_EQ(AreaOf(0).left, 0);
    EXPECT_EQ(AreaOf(0).top, 0);
    // Cellar is 6 letters, 36 px, plus the 2 px margin.
    EXPECT_EQ(AreaOf(0).right, 6 * 6 + 2);
    EXPECT_EQ(AreaOf(1).right, 300);
    EXPECT_EQ(AreaOf(1).bottom, 600);
    // Attic is 30 + 2 px wide and is pinned against the right edge at 300.
    EXPECT_EQ(AreaOf(1).left, 300 - 5 * 6 - 2);
}

TEST_F(MapBoxesTest, ResizingRecomputesEveryAreaFromTheFractions) {
    // Index 99 is past the end, so each box is appended in order.
    for (double x : {0.1, 0.25, 0.5, 0.8})
        boxes.AddDev(99, "Room", x, 0.5, 0, 0, 0);
    std::vector<double> before;
    for (const auto& b : boxes.Boxes())
        before.push_back((b.area.left + b.area.right) / 2.0);
    boxes.SetMapSize(600, 600);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto& a = boxes.Boxes()[i].area;
        // Doubling the width doubles each centre. The 2 px slack covers truncation in both
        // layouts.
        EXPECT_NEAR((a.left + a.right) / 2.0, 2 * before[i], 2.0) << i;
        // The width stays 4 × 6 + 2 = 26, whatever the map size.
        EXPECT_EQ(a.right - a.left, 4 * 6 + 2);
    }
    boxes.SetMapSize(20, 600); // too narrow: the boxes still end at the map's edge
    for (const auto& b : boxes.Boxes())
        EXPECT_LE(b.area.right, 20);
}

TEST_F(MapBoxesTest, AddInsertsAtIndexOrAppends) {
    boxes.AddDev(0, "A", 0.1, 0.1, 0, 0, 0);
    boxes.AddDev(5, "C", 0.3, 0.3, 0, 0, 0);  // past the end
    // −1 appends like an index past the end, so inserting B at slot 1 gives ABCD.
    boxes.AddDev(-1, "D", 0.4, 0.4, 0, 0, 0); // before the start
    boxes.AddDev(1, "B", 0.2, 0.2, 7, 8, 9);
    ASSERT_EQ(boxes.Boxes().size(), 4u);
    std::string order;
    for (const auto& b : boxes.Boxes())
        order += b.name;
    EXPECT_EQ(order, "ABCD");
    // The area comes from the one-character name, not from the three trailing numbers.
    EXPECT_EQ(boxes.Boxes()[1].area, CreateArea(0.2, 0.2, 6, 12, 300, 600));

    boxes.DeleteItem(0);
    boxes.DeleteItem(17);
    // Out-of-range deletes change nothing, which leaves three boxes.
    boxes.DeleteItem(-1);
    ASSERT_EQ(boxes.Boxes().size(), 3u);
    EXPECT_EQ(boxes.Boxes()[0].name, "B");

    boxes.UpDate(0, "Bigger", 0.5, 0.5, 1, 1, 1);
    // UpDate remeasures the new name: Bigger is 6 × 6 = 36 px.
    EXPECT_EQ(boxes.Boxes()[0].area, CreateArea(0.5, 0.5, 36, 12, 300, 600));
    boxes.UpDate(3, "ignored", 0, 0, 0, 0, 0);
    // UpDateDevPos returns 1 when the index exists and 0 otherwise.
    EXPECT_EQ(boxes.UpDateDevPos(1, 0.9, 0.9), 1);
    EXPECT_EQ(boxes.Boxes()[1].area, CreateArea(0.9, 0.9, 6, 12, 300, 600));
    EXPECT_EQ(boxes.UpDateDevPos(3, 0.1, 0.1), 0);
    EXPECT_EQ(boxes.UpDateDevPos(-1, 0.1, 0.1), 0);
}

TEST_F(MapBoxesTest, StatesAndValuesStayWithTheirBoxThroughEdits) {
    for (const char* name : {"A", "B", "C"})
        boxes.AddDev(99, name, 0.5, 0.5, 0, 0, 0);
    boxes.SetState(0, BoxState::Alarm);
    boxes.SetState(2, BoxState::Silent);
    boxes.SetValuesText(0, "45.6 % 23.4 \u2103");
    boxes.SetValuesText(2, "50.0 % 20.0 \u2103");
    // Outside the list: nothing happens.
    boxes.SetState(3, BoxState::Alarm);
    boxes.SetState(-1, BoxState::Alarm);
    boxes.SetValuesText(3, "x");
    boxes.SetValuesText(-1, "x");

    const auto summary = [&] {
        std::string out;
        for (const auto& b : boxes.Boxes())
            out += b.name + ":" + std::to_string(static_cast<int>(b.state)) + ":" + b.values + ";";
        return out;
    };
    const struct {
        const char* what;
        std::function<void()> edit;
        std::string after;
    } steps[] = {
        {"set", [] {}, "A:1:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"update of name, place and colour", [&] { boxes.UpDate(0, "A2", 0.1, 0.2, 9, 9, 9); },
         "A2:1:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"insert before", [&] { boxes.AddDev(0, "N", 0.3, 0.3, 0, 0, 0); },
         "N:0:;A2:1:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"insert between", [&] { boxes.AddDev(2, "M", 0.3, 0.3, 0, 0, 0); },
         "N:0:;A2:1:45.6 % 23.4 \u2103;M:0:;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"delete before", [&] { boxes.DeleteItem(0); },
         "A2:1:45.6 % 23.4 \u2103;M:0:;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"delete between", [&] { boxes.DeleteItem(1); },
         "A2:1:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"moved", [&] { boxes.UpDateDevPos(2, 0.9, 0.9); },
         "A2:1:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
        {"back to normal", [&] { boxes.SetState(0, BoxState::Normal); },
         "A2:0:45.6 % 23.4 \u2103;B:0:;C:2:50.0 % 20.0 \u2103;"},
    };
    // Each edit builds on the previous one, so an insert or delete must carry the states and
    // values along with their boxes.
    for (const auto& step : steps) {
        step.edit();
        EXPECT_EQ(summary(), step.after) << step.what;
    }
}

TEST_F(MapBoxesTest, ShownValuesMakeTheBoxTwoLinesAndTheWholeBoxIsHit) {
    boxes.AddDev(0, "Lab", 0.5, 0.5, 0, 0, 0);
    boxes.AddDev(1, "Greenhouse", 0.2, 0.2, 0, 0, 0);
    boxes.SetValuesText(0, "45.6 % 23.4 C"); // 13 characters: wider than the name
    boxes.SetValuesText(1, "1 % 2 C");       // narrower than the name
    const struct {
        const char* what;
        bool shown;
        int index;
        BoxRect area;
    } cases[] = {
        {"hidden: the name only", false, 0, CreateArea(0.5, 0.5, 3 * 6, 12, 300, 600)},
        {"shown: the values' width, two lines", true, 0, CreateArea(0.5, 0.5, 13 * 6, 24, 300, 600)},
        {"shown: the name's width when wider", true, 1, CreateArea(0.2, 0.2, 10 * 6, 24, 300, 600)},
        {"hidden again", false, 1, CreateArea(0.2, 0.2, 10 * 6, 12, 300, 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Toggling the flag relays every box at once. Shown values give two 12 px lines and the
        // wider of the name and values.
        boxes.SetValuesShown(c.shown);
        EXPECT_EQ(boxes.ValuesShown(), c.shown);
        EXPECT_EQ(AreaOf(c.index), c.area);
        const BoxRect& a = AreaOf(c.index);
        // A point just above the bottom-left corner lies on the second line when there is one. It
        // shows that the whole two-line area is clickable.
        EXPECT_EQ(boxes.OnLBtnUp(a.left + 1, a.bottom - 1), c.index) << "the lowest line is hit";
    }

    // New values while shown are measured at once; without values the box is one line.
    boxes.SetValuesShown(true);
    boxes.SetValuesText(0, "");
    EXPECT_EQ(AreaOf(0), CreateArea(0.5, 0.5, 3 * 6, 12, 300, 600));
    boxes.SetValuesText(0, "99.9 % -10.0 C");
    EXPECT_EQ(AreaOf(0), CreateArea(0.5, 0.5, 14 * 6, 24, 300, 600));
    // The insert shifts Lab to index 1 without losing its two-line area.
    boxes.AddDev(0, "New", 0.5, 0.5, 0, 0, 0);
    EXPECT_EQ(AreaOf(1), CreateArea(0.5, 0.5, 14 * 6, 24, 300, 600));
}

TEST_F(MapBoxesTest, ClickPicksTheFirstBoxContainingThePoint) {
    boxes.AddDev(0, "Lower", 0.5, 0.5, 0, 0, 0);
    boxes.AddDev(1, "Upper", 0.5, 0.5, 0, 0, 0);
    boxes.AddDev(2, "Far", 0.9, 0.1, 0, 0, 0);
    // Lower and Upper overlap exactly, and the earlier index wins.
    EXPECT_EQ(boxes.OnLBtnUp(150, 300), 0);
    EXPECT_EQ(boxes.OnLBtnUp(AreaOf(2).left, AreaOf(2).bottom), 2); // edges belong to the box
    EXPECT_EQ(boxes.OnLBtnUp(10, 590), kHitNothing);
}

TEST_F(MapBoxesTest, MoveFollowsThePointerAndEndsOnRelease) {
    boxes.AddDev(0, "Other", 0.5, 0.5, 0, 0, 0);
    boxes.AddDev(1, "Moved", 0.1, 0.1, 0, 0, 0);
    // With no move in progress, OnMouseMove returns −1.
    EXPECT_EQ(boxes.OnMouseMove(10, 10), -1);

    boxes.StartMoveDev(1);
    EXPECT_EQ(boxes.MovingIndex(), 1);
    // The pointer becomes the fractions 150/300 and 300/600, and the box is laid out again.
    EXPECT_EQ(boxes.OnMouseMove(150, 300), 1);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[1].x, 0.5);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[1].y, 0.5);
    EXPECT_EQ(AreaOf(1), CreateArea(0.5, 0.5, 30, 12, 300, 600));
    EXPECT_DOUBLE_EQ(boxes.Boxes()[0].x, 0.5); // the other box stays

    // Released over a box, the move still just ends.
    EXPECT_EQ(boxes.OnLBtnUp(150, 300), kHitMoveEnded);
    EXPECT_EQ(boxes.MovingIndex(), -1);
    EXPECT_EQ(boxes.OnMouseMove(0, 0), -1);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[1].x, 0.5);
    // Both boxes now sit at the centre, so the earlier one wins the click.
    EXPECT_EQ(boxes.OnLBtnUp(150, 300), 0);
}

TEST_F(MapBoxesTest, MovePositionStaysOnTheMap) {
    boxes.AddDev(0, "M", 0.5, 0.5, 0, 0, 0);
    boxes.StartMoveDev(0);
    // Off-map positions become fractions 0 and 1: −40 gives 0.0, and 900/600 = 1.5 gives 1.0.
    boxes.OnMouseMove(-40, 900);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[0].x, 0.0);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[0].y, 1.0);
    boxes.SetMapSize(0, 0);
    // On an empty map the move still reports its index, and x stays 0.0.
    EXPECT_EQ(boxes.OnMouseMove(5, 5), 0);
    EXPECT_DOUBLE_EQ(boxes.Boxes()[0].x, 0.0);
}

TEST_F(MapBoxesTest, MovingIndexAlwaysNamesTheMovedBox) {
    boxes.StartMoveDev(0); // nothing to move
    EXPECT_EQ(boxes.MovingIndex(), -1);
    boxes.AddDev(0, "A", 0.1, 0.1, 0, 0, 0);
    boxes.AddDev(1, "B", 0.2, 0.2, 0, 0, 0);
    boxes.StartMoveDev(1);
    // Inserting before the moved box raises its index from 1 to 2. Deleting before it lowers the
    // index again.
    boxes.AddDev(0, "New", 0.9, 0.9, 0, 0, 0);
    EXPECT_EQ(boxes.MovingIndex(), 2);
    boxes.DeleteItem(0);
    EXPECT_EQ(boxes.MovingIndex(), 1);
    EXPECT_EQ(boxes.OnMouseMove(30, 60), 1);
    EXPECT_EQ(boxes.Boxes()[1].name, "B");
    // Deleting the moved box ends the move, as Clear does later.
    boxes.DeleteItem(1);
    EXPECT_EQ(boxes.MovingIndex(), -1);
    EXPECT_EQ(boxes.OnMouseMove(30, 60), -1);
    boxes.StartMoveDev(0);
    boxes.Clear();
    EXPECT_EQ(boxes.OnMouseMove(30, 60), -1);
}

TEST_F(MapBoxesTest, PlacingRefusesOccupiedSpotsUntilAllArePlaced) {
    boxes.AddDev(0, "Existing", 0.5, 0.5, 0, 0, 0);
    // OnLBtnUp only classifies the spot. The caller adds the box and calls PlacedOne, which lowers
    // the pending count.
    boxes.StartAddDev(3);
    int placed = 0;
    // The centre hits Existing twice and is refused each time. The other three spots are free.
    for (auto [x, y] : {std::pair{150, 300}, {20, 20}, {150, 300}, {200, 500}, {280, 40}}) {
        const int hit = boxes.OnLBtnUp(x, y);
        if (AreaOf(0).Contains(x, y)) {
            EXPECT_EQ(hit, kHitPlaceOnBox);
            continue;
        }
        EXPECT_EQ(hit, kHitPlaceFree);
        boxes.AddDev(99, "New" + std::to_string(++placed), x / 300.0, y / 600.0, 0, 0, 0);
        boxes.PlacedOne();
    }
    EXPECT_EQ(placed, 3);
    EXPECT_EQ(boxes.StillToPlace(), 0);
    // PlacedOne at zero leaves the count at zero.
    boxes.PlacedOne();
    EXPECT_EQ(boxes.StillToPlace(), 0);
    // With nothing left to place, releases act as plain clicks again.
    EXPECT_EQ(boxes.OnLBtnUp(150, 300), 0);
    EXPECT_EQ(boxes.OnLBtnUp(5, 300), kHitNothing);
}

TEST_F(MapBoxesTest, MoveTakesPrecedenceOverPlacing) {
    boxes.AddDev(0, "A", 0.5, 0.5, 0, 0, 0);
    boxes.StartAddDev(1);
    boxes.StartMoveDev(0);
    // The move ends first, then placing resumes. Only PlacedOne lowers the count, so one box is
    // still pending.
    EXPECT_EQ(boxes.OnLBtnUp(5, 5), kHitMoveEnded);
    EXPECT_EQ(boxes.OnLBtnUp(5, 5), kHitPlaceFree);
    EXPECT_EQ(boxes.StillToPlace(), 1);
}

TEST(MapBoxes, WithoutMeasureNamesTakeNoRoom) {
    // An empty Measure makes every name count as 0 × 0, leaving just the 2 px margin.
    MapBoxes boxes{MapBoxes::Measure{}};
    boxes.SetMapSize(100, 100);
    boxes.AddDev(0, "x", 0.5, 0.5, 0, 0, 0);
    EXPECT_EQ(boxes.Boxes()[0].area, CreateArea(0.5, 0.5, 0, 0, 100, 100));
}

} // namespace
} // namespace hygro
