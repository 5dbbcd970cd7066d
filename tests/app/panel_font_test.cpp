// The window's font: the designed one when it is installed, and with any
// family standing in, a size at which no label of the panel is cut off.
#include <gtest/gtest.h>

#include <QFontInfo>

#include "app/panel_font.h"
#include "tests/app/qt_app.h"

// Font matching keeps caches that the font library never frees; they are
// not ours to leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vr {
namespace {

LabelRoom room_of_style() { return label_room_of(*test::qt_app().style(), nullptr); }

// The package depends on this font, and the tests run where it is.
TEST(PanelFont, TheDesignedFontKeepsItsSizeAndEveryLabelFits) {
  const LabelRoom room = room_of_style();
  for (const double dpi : {96.0, 144.0}) {
    const DialogBaseUnits base = base_units_for_dpi(dpi);
    const QFont font = panel_font(QString::fromLatin1(panel_font_family), base, room);
    EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(panel_font_family));
    EXPECT_EQ(font.pointSizeF(), panel_font_points);
    QString which;
    EXPECT_TRUE(panel_labels_fit(font, base, room, &which)) << dpi << " dpi: " << which.toStdString();
  }
}

TEST(PanelFont, AMissingFamilyIsSizedByTheOneStandingIn) {
  const LabelRoom room = room_of_style();
  const DialogBaseUnits base = base_units_for_dpi(96.0);
  const QFont font = panel_font(QStringLiteral("No Such Family VR520"), base, room);
  QString which;
  EXPECT_TRUE(panel_labels_fit(font, base, room, &which))
      << QFontInfo(font).family().toStdString() << " at " << font.pointSizeF() << " pt: " << which.toStdString();
}

// Fonts wider than the designed one: at its size "Connect" or "WAVEFORM"
// would be cut off.
TEST(PanelFont, AWiderFontIsMadeSmallerUntilNoLabelClips) {
  const LabelRoom room = room_of_style();
  const DialogBaseUnits base = base_units_for_dpi(96.0);
  for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
    QFont designed_size(QString::fromLatin1(family));
    designed_size.setPointSizeF(panel_font_points);
    ASSERT_EQ(QFontInfo(designed_size).family(), QString::fromLatin1(family)) << "the tests need " << family;
    EXPECT_FALSE(panel_labels_fit(designed_size, base, room)) << family;

    const QFont font = fitted_font(designed_size, base, room);
    QString which;
    EXPECT_TRUE(panel_labels_fit(font, base, room, &which))
        << family << " at " << font.pointSizeF() << " pt: " << which.toStdString();
    EXPECT_LT(font.pointSizeF(), panel_font_points) << family;
    EXPECT_GE(font.pointSizeF(), 5.0) << family;
    // The largest size that fits, not merely a small one.
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() + 0.25);
    EXPECT_FALSE(panel_labels_fit(larger, base, room)) << family << " at " << larger.pointSizeF() << " pt";
  }
}

}  // namespace
}  // namespace vr
