// The live map widget: built-in picture, decoding, painting and the mouse.
#include "map/map_widget.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

namespace hygro::map {
namespace {

const QColor kRed(255, 0, 0);

// Saves the image into an in-memory buffer in the given Qt format and returns the bytes, so
// AttachBmpFile gets real file contents without a file on disk.
std::vector<unsigned char> Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return {bytes.begin(), bytes.end()};
}

// Format_RGB32 keeps every pixel opaque, so pixelColor on a shot compares equal to a plain QColor.
QImage Solid(int w, int h, QColor c) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

// Only a press holds the button and a move names no button, as Qt reports them. The global
// position comes from mapToGlobal, so tests can compare it with the signal's fourth argument.
// sendEvent delivers at once, so the handlers have run before the next test line.
void Send(QWidget& w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
    const Qt::MouseButton which = type == QEvent::MouseMove ? Qt::NoButton : button;
    QMouseEvent event(type, pos, w.mapToGlobal(pos), which, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
}

void Release(QWidget& w, QPoint pos, Qt::MouseButton button = Qt::LeftButton) {
    Send(w, QEvent::MouseButtonRelease, pos, button);
}

// Integer midpoint of the area, e.g. left 10 and right 15 give x 12.
QPoint Centre(const BoxRect& a) {
    return {(a.left + a.right) / 2, (a.top + a.bottom) / 2};
}

// A 300 × 600 map on a plain picture; its size is the map size.
class MapWidget : public ::testing::Test {
  protected:
    // The 30 × 60 picture has the map's 1:2 proportions. The widget is shown so that grab paints
    // it and mapToGlobal gives real screen positions.
    void SetUp() override {
        map.resize(300, 600);
        map.SetPicture(Solid(30, 60, QColor(250, 250, 250)));
        map.show();
    }
    // at() throws on a bad index, so a box that was never added fails the test instead of reading
    // past the vector.
    const BoxRect& Area(int i) const { return map.Boxes().Boxes().at(static_cast<std::size_t>(i)).area; }
    // grab renders the widget into a pixmap; converting to RGB32 lets pixelColor compare with the
    // plain QColors used below.
    QImage Shot() { return map.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CPicCtrl_WiFiSensor map;
};

TEST(BuiltInPicture, IsTheFloorPlanAndGivesItsProportions) {
    const QImage plan = CPicCtrl_WiFiSensor::BuiltInFloorPlan();
    ASSERT_FALSE(plan.isNull());
    EXPECT_EQ(plan.size(), QSize(kBuiltInWidth, kBuiltInHeight));
    EXPECT_EQ(plan.size(), QSize(227, 470));

    CPicCtrl_WiFiSensor map;
    // Reading the ratio is safe before any picture is set.
    EXPECT_EQ(map.GetXDividedYValue(), 0.0); // no picture yet
    map.LoadBuiltIn();
    EXPECT_DOUBLE_EQ(map.GetXDividedYValue(), 227.0 / 470.0);
    // A null image clears the picture and brings the ratio back to 0.
    map.SetPicture(QImage());
    EXPECT_EQ(map.GetXDividedYValue(), 0.0);
}

// A result of 1 must replace the picture with the 40 × 20 source. A result of 0 must leave the
// built-in 227 × 470 plan in place.
TEST(AttachBmpFile, DecodesBmpPngJpegAndKeepsThePictureOnGarbage) {
    const QImage source = Solid(40, 20, QColor(10, 200, 30));
    const auto png = Encoded(source, "PNG");
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        int result;
    };
    // The 20-byte PNG keeps its 8-byte signature but loses the image data, so decoding must fail
    // even though the format is recognised.
    const std::vector<Case> cases{
        {"bmp", Encoded(source, "BMP"), 1},     {"png", png, 1},
        {"jpeg", Encoded(source, "JPEG"), 1},   {"empty", {}, 0},
        {"text", {'h', 'e', 'l', 'l', 'o'}, 0}, {"png cut short", {png.begin(), png.begin() + 20}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh widget, so a successful decode cannot leak into the next case's
        // size check.
        CPicCtrl_WiFiSensor map;
        map.LoadBuiltIn();
        EXPECT_EQ(map.AttachBmpFile(c.bytes), c.result);
        EXPECT_EQ(map.Picture().size(), c.result ? QSize(40, 20) : QSize(227, 470));
    }
}

TEST_F(MapWidget, PaintsThePictureOverTheMapAndEachBoxRedOutlinedInItsColour) {
    // A 3 × 3 picture still covers both corners of the 300 × 600 map, so it is drawn over the
    // whole widget.
    map.SetPicture(Solid(3, 3, QColor(255, 255, 0)));
    map.Boxes().AddDev(0, "    ", 0.5, 0.5, 0, 128, 255); // blanks: no ink inside
    const QImage shot = Shot();
    ASSERT_EQ(shot.size(), QSize(300, 600));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 255, 0));
    EXPECT_EQ(shot.pixelColor(299, 599), QColor(255, 255, 0));

    // Copied, because later shots or edits must not change the area being checked.
    const BoxRect a = Area(0);
    // The box must be wider than 4 pixels so that the pixel two in from the corner lies in the
    // fill, not on the outline.
    ASSERT_GT(a.right - a.left, 4);
    EXPECT_EQ(shot.pixelColor(a.left, a.top), kRed);
    // The area is half-open: right - 1 and bottom - 1 are the last painted column and row.
    EXPECT_EQ(shot.pixelColor(a.right - 1, a.bottom - 1), kRed);
    EXPECT_EQ(shot.pixelColor(a.left, Centre(a).y()), kRed);
    EXPECT_EQ(shot.pixelColor(a.left + 2, a.top + 2), QColor(0, 128, 255));
    EXPECT_EQ(shot.pixelColor(Centre(a)), QColor(0, 128, 255));
    // The box ends at its area's right and bottom.
    EXPECT_EQ(shot.pixelColor(a.right, Centre(a).y()), QColor(255, 255, 0));
    EXPECT_EQ(shot.pixelColor(Centre(a).x(), a.bottom), QColor(255, 255, 0));
}

TEST_F(MapWidget, LaterBoxesCoverEarlierOnesAndNamesAreWritten) {
    map.Boxes().AddDev(0, "    ", 0.5, 0.5, 255, 0, 0);
    map.Boxes().AddDev(1, "    ", 0.5, 0.5, 0, 255, 0);
    map.Boxes().AddDev(2, "Lab", 0.2, 0.2, 255, 255, 255);
    const QImage shot = Shot();
    // Box 1 was added after box 0 at the same spot, so its green hides box 0's red at the shared
    // centre.
    EXPECT_EQ(shot.pixelColor(Centre(Area(0))), QColor(0, 255, 0));

    const BoxRect n = Area(2);
    // The count skips the one-pixel outline, so only ink inside the box counts. More than 3 pixels
    // with grey below 100 shows that the name was drawn.
    int dark = 0;
    for (int y = n.top + 1; y < n.bottom - 1; ++y)
        for (int x = n.left + 1; x < n.right - 1; ++x)
            dark += qGray(shot.pixel(x, y)) < 100;
    EXPECT_GT(dark, 3) << "the name is drawn in black inside its box";
}

TEST_F(MapWidget, DrawsTheBoxesWithoutAPicture) {
    map.SetPicture(QImage());
    map.Boxes().AddDev(0, "    ", 0.5, 0.5, 0, 0, 255);
    const QImage shot = Shot();
    EXPECT_EQ(shot.pixelColor(Area(0).left, Area(0).top), kRed);
    EXPECT_EQ(shot.pixelColor(Centre(Area(0))), QColor(0, 0, 255));
}

TEST_F(MapWidget, ResizingLaysTheBoxesOutAgain) {
    map.Boxes().AddDev(0, "S1", 0.25, 0.5, 0, 0, 255);
    // At fraction 0.25 of a 300-pixel map the centre is near x 75.
    const int before = Centre(Area(0)).x();
    map.resize(600, 600);
    // Lets any queued resize handling run before the new layout is read.
    QApplication::processEvents();
    EXPECT_EQ(map.Boxes().MapWidth(), 600);
    // Doubling the width moves the centre from about 75 to about 150. The 2-pixel slack allows for
    // integer rounding of the box's half width.
    EXPECT_NEAR(Centre(Area(0)).x(), 2 * before, 2);
}

TEST_F(MapWidget, NamesAreMeasuredWithTheWidgetsFont) {
    map.Boxes().AddDev(0, "Greenhouse", 0.5, 0.5, 0, 0, 255);
    // Width measured with the widget's default font, before the change.
    const int narrow = Area(0).right - Area(0).left;
    QFont big = map.font();
    big.setPixelSize(30);
    map.setFont(big);
    // A font change alone re-lays the boxes out: the width becomes the text's advance in the new
    // font plus two pixels.
    EXPECT_EQ(Area(0).right - Area(0).left,
              QFontMetrics(big).horizontalAdvance(QStringLiteral("Greenhouse")) + 2);
    EXPECT_GT(Area(0).right - Area(0).left, narrow);
}

TEST_F(MapWidget, LeftReleaseReportsTheHitAndTheFractions) {
    map.Boxes().AddDev(0, "A", 0.5, 0.5, 0, 0, 255);
    map.Boxes().AddDev(1, "B", 0.5, 0.5, 0, 255, 0); // on top of A
    map.Boxes().AddDev(2, "C", 0.1, 0.9, 0, 255, 0);
    struct Case {
        const char* what;
        int place;  // sensors to place before the click
        bool onBox; // click on box 0/1, else a free spot
        int result;
    };
    // The cases run in order on the same map, and each one sets its own placing count first.
    const Case cases[] = {
        {"idle on overlapping boxes: the lower index", 0, true, 0},
        {"idle on a free spot", 0, false, kHitNothing},
        {"placing onto a box", 2, true, kHitPlaceOnBox},
        {"placing on a free spot", 2, false, kHitPlaceFree},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map.Boxes().StartAddDev(c.place);
        QSignalSpy spy(&map, &CPicCtrl_WiFiSensor::released);
        // (270, 60) is at fractions 0.9 and 0.1, far from box C at 0.1 and 0.9 and from the
        // centred boxes A and B.
        const QPoint at = c.onBox ? Centre(Area(0)) : QPoint(270, 60);
        Release(map, at);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), c.result);
        // Fractions are the pixel divided by the map size, e.g. x 150 on a 300-pixel map gives
        // 0.5.
        EXPECT_DOUBLE_EQ(spy.at(0).at(1).toDouble(), at.x() / 300.0);
        EXPECT_DOUBLE_EQ(spy.at(0).at(2).toDouble(), at.y() / 600.0);
        EXPECT_EQ(spy.at(0).at(3).toPoint(), map.mapToGlobal(at));
        EXPECT_EQ(map.Boxes().StillToPlace(), c.place) << "the owner lowers the count";
    }
}

TEST_F(MapWidget, OtherButtonsReportNothing) {
    map.Boxes().AddDev(0, "A", 0.5, 0.5, 0, 0, 255);
    QSignalSpy spy(&map, &CPicCtrl_WiFiSensor::released);
    // A release of any button but the left one must emit nothing, even on a box.
    Release(map, Centre(Area(0)), Qt::RightButton);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(MapWidget, MovingFollowsTheMouseAndTheReleaseEndsIt) {
    map.Boxes().AddDev(0, "S1", 0.1, 0.1, 0, 0, 255);
    // While box 0 is marked as moving, mouse moves place it without a button held.
    map.Boxes().StartMoveDev(0);
    // (150, 300) on the 300 × 600 map is the fraction pair 0.5, 0.5.
    Send(map, QEvent::MouseMove, QPoint(150, 300));
    EXPECT_DOUBLE_EQ(map.Boxes().Boxes()[0].x, 0.5);
    EXPECT_DOUBLE_EQ(map.Boxes().Boxes()[0].y, 0.5);
    const QImage shot = Shot();
    // A red top edge above the new centre shows that the move led to a repaint at the new place.
    EXPECT_EQ(shot.pixelColor(Centre(Area(0)).x(), Area(0).top), kRed) << "repainted at the new place";

    QSignalSpy spy(&map, &CPicCtrl_WiFiSensor::released);
    Release(map, QPoint(150, 300));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), kHitMoveEnded);
    EXPECT_DOUBLE_EQ(spy.at(0).at(1).toDouble(), 0.5);
    EXPECT_DOUBLE_EQ(spy.at(0).at(2).toDouble(), 0.5);
    // -1 means no box is being moved.
    EXPECT_EQ(map.Boxes().MovingIndex(), -1);

    // Not moving any more: the mouse leaves the box where it is.
    Send(map, QEvent::MouseMove, QPoint(30, 30));
    EXPECT_DOUBLE_EQ(map.Boxes().Boxes()[0].x, 0.5);
}

TEST_F(MapWidget, PositionsOutsideTheMapAreClampedToIt) {
    map.Boxes().AddDev(0, "S1", 0.5, 0.5, 0, 0, 255);
    map.Boxes().StartMoveDev(0);
    // x -40 clamps to column 0, and y 900 clamps to the last row 599, giving 599/600.
    Send(map, QEvent::MouseMove, QPoint(-40, 900));
    EXPECT_DOUBLE_EQ(map.Boxes().Boxes()[0].x, 0.0);
    EXPECT_DOUBLE_EQ(map.Boxes().Boxes()[0].y, 599.0 / 600.0);
    // The laid-out box is pulled back inside the map rather than hanging below it.
    EXPECT_LE(Area(0).bottom, 600);

    QSignalSpy spy(&map, &CPicCtrl_WiFiSensor::released);
    // The release is clamped the same way: x 500 becomes 299, or 299/300, and y -20 becomes 0.
    Release(map, QPoint(500, -20));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), kHitMoveEnded);
    EXPECT_DOUBLE_EQ(spy.at(0).at(1).toDouble(), 299.0 / 300.0);
    EXPECT_DOUBLE_EQ(spy.at(0).at(2).toDouble(), 0.0);
}

// Pixels of `colour` inside the area, and on its top edge.
struct Count {
    int inside = 0, top = 0;
};
// Scans the half-open area row by row. A matching pixel adds to top only when it lies on the first
// row.
Count CountOf(const QImage& shot, const BoxRect& a, QColor colour) {
    Count c;
    for (int y = a.top; y < a.bottom; ++y)
        for (int x = a.left; x < a.right; ++x)
            if (shot.pixelColor(x, y) == colour) {
                ++c.inside;
                c.top += y == a.top;
            }
    return c;
}

TEST_F(MapWidget, EachStateHasItsFillAndSilentBoxesADashedOutline) {
    // Fill for the states that keep the sensor's own colour.
    const QColor own(0, 128, 255);
    struct Case {
        const char* what;
        bool valuesShown;
        BoxState state;
        QColor fill;
        bool dashed;
    };
    const Case cases[] = {
        {"normal, values hidden: as ever", false, BoxState::Normal, own, false},
        {"alarm, values hidden: as ever", false, BoxState::Alarm, own, false},
        {"silent, values hidden", false, BoxState::Silent, kSilentFill, true},
        {"normal, values shown", true, BoxState::Normal, own, false},
        {"alarm, values shown", true, BoxState::Alarm, kAlarmFill, false},
        {"silent, values shown", true, BoxState::Silent, kSilentFill, true},
    };
    // Line height of the widget's font, used to predict the box height per case.
    const QFontMetrics fm(map.font());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing between cases lets each one start from a single box 0.
        map.Boxes().Clear();
        map.SetValuesShown(c.valuesShown);
        // Sixteen blanks give a wide box with no ink to spoil the fill counts.
        map.Boxes().AddDev(0, "                ", 0.5, 0.5, own.red(), own.green(), own.blue()); // no ink
        map.Boxes().SetValuesText(0, "    ");
        map.Boxes().SetState(0, c.state);
        const QImage shot = Shot();
        const BoxRect a = Area(0);
        const int w = a.right - a.left;
        const int h = a.bottom - a.top;
        // One text line, or two when values are shown, plus two pixels.
        EXPECT_EQ(h, (c.valuesShown ? 2 : 1) * fm.height() + 2) << "a line for the values when shown";
        // At least every pixel inside the one-pixel border must carry the fill.
        EXPECT_GE(CountOf(shot, a, c.fill).inside, (w - 2) * (h - 2)) << "filled";
        EXPECT_EQ(shot.pixelColor(Centre(a)), c.fill);
        const Count red = CountOf(shot, a, kRed);
        const Count dash = CountOf(shot, a, kSilentOutline);
        if (c.dashed) {
            EXPECT_EQ(red.inside, 0);
            // A dashed top edge covers more than a third of the width but, with gaps, less than
            // all of it but two pixels.
            EXPECT_GT(dash.top, w / 3) << "dashes";
            EXPECT_LT(dash.top, w - 2) << "with gaps";
        } else {
            // A solid outline paints every pixel of the top row red.
            EXPECT_EQ(red.top, w) << "a whole red outline";
            EXPECT_EQ(dash.inside, 0);
        }
    }
}

TEST_F(MapWidget, ValuesAreWrittenUnderTheNameReadableOnTheFill) {
    struct Case {
        const char* what;
        bool valuesShown;
        BoxState state;
        // Expected ink: white on the alarm fill, else black. The checks below count grey above 200
        // or below 60.
        bool whiteInk; // else black
    };
    const Case cases[] = {
        {"hidden: the name only", false, BoxState::Normal, false},
        {"shown on a light sensor colour", true, BoxState::Normal, false},
        {"shown on the alarm red", true, BoxState::Alarm, true},
        {"shown on the silent grey", true, BoxState::Silent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map.Boxes().Clear();
        map.SetValuesShown(c.valuesShown);
        map.Boxes().AddDev(0, "Lab", 0.5, 0.5, 255, 230, 150);
        map.Boxes().SetValuesText(0, "45.6 % 23.4 \u2103");
        map.Boxes().SetState(0, c.state);
        const QImage shot = Shot();
        const BoxRect a = Area(0);
        // The midpoint splits the name line above it from the values line below it.
        const int middle = (a.top + a.bottom) / 2;
        int upper = 0, lower = 0;
        // The outline is skipped so that it is not counted as ink.
        for (int y = a.top + 1; y < a.bottom - 1; ++y)
            for (int x = a.left + 1; x < a.right - 1; ++x)
                if (c.whiteInk ? qGray(shot.pixel(x, y)) > 200 : qGray(shot.pixel(x, y)) < 60)
                    ++(y < middle ? upper : lower);
        if (c.valuesShown) {
            EXPECT_GT(upper, 3) << "the name";
            EXPECT_GT(lower, 3) << "the values";
            // The box widens to fit the values line when it is longer than the name.
            EXPECT_GE(a.right - a.left,
                      QFontMetrics(map.font()).horizontalAdvance(QString::fromUtf8("45.6 % 23.4 \u2103")))
                << "as wide as the values";
        } else {
            EXPECT_GT(upper + lower, 3) << "the name";
        }

        // A click on the lowest line still hits the box.
        QSignalSpy spy(&map, &CPicCtrl_WiFiSensor::released);
        // One pixel in from the left on the last row inside the half-open area; index 0 means the
        // box was hit.
        Release(map, QPoint(a.left + 1, a.bottom - 1));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), 0);
    }
}

// A picture for a person to look at: ui-shots/map-live.png.
TEST(MapShots, FourSensorsOnTheBuiltInPlan) {
    CPicCtrl_WiFiSensor map;
    map.LoadBuiltIn();
    // 290/600 ≈ 0.4833 is close to the plan's 227/470 ≈ 0.4830.
    map.resize(290, 600); // the plan's proportions
    map.Boxes().AddDev(0, "Cold room 1", 0.38, 0.19, 120, 190, 255);
    map.Boxes().AddDev(1, "Lab", 0.45, 0.36, 255, 220, 120);
    map.Boxes().AddDev(2, "Greenhouse A", 0.40, 0.58, 140, 230, 140);
    map.Boxes().AddDev(3, "Office", 0.88, 0.97, 255, 170, 200);
    map.show();
    const QImage shot = map.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(290, 600));
    // Every box, including Office at 0.88, 0.97 near the corner, must lie within the map.
    for (const CDev_Info_PciCtrl& b : map.Boxes().Boxes()) {
        EXPECT_GE(b.area.left, 0);
        EXPECT_LE(b.area.right, 290);
        EXPECT_LE(b.area.bottom, 600);
    }
    // The folder is made relative to the working directory.
    QDir().mkpath(QStringLiteral("ui-shots"));
    EXPECT_TRUE(shot.save(QStringLiteral("ui-shots/map-live.png")));
}

// The same with the values shown, one sensor in alarm and one silent: ui-shots/map-states.png.
TEST(MapShots, ValuesAndStatesOnTheBuiltInPlan) {
    CPicCtrl_WiFiSensor map;
    map.LoadBuiltIn();
    map.resize(290, 600);
    map.SetValuesShown(true);
    map.Boxes().AddDev(0, "Cold room 1", 0.38, 0.19, 120, 190, 255);
    map.Boxes().AddDev(1, "Lab", 0.45, 0.36, 255, 220, 120);
    map.Boxes().AddDev(2, "Greenhouse A", 0.40, 0.58, 140, 230, 140);
    map.Boxes().SetValuesText(0, "45.6 % 4.2 \u2103");
    map.Boxes().SetValuesText(1, "38.0 % 31.5 \u2103");
    map.Boxes().SetValuesText(2, "81.2 % 24.9 \u2103");
    // Box 1 shows the alarm fill and box 2 the silent fill with a dashed outline, while box 0
    // keeps its own colour.
    map.Boxes().SetState(1, BoxState::Alarm);
    map.Boxes().SetState(2, BoxState::Silent);
    map.show();
    QDir().mkpath(QStringLiteral("ui-shots"));
    EXPECT_TRUE(map.grab().toImage().save(QStringLiteral("ui-shots/map-states.png")));
}

} // namespace
} // namespace hygro::map
