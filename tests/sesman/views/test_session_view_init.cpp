// View initialisation of the update, as a table: the image size from the
// view, the driver or the device; the effective image fitted to the wanted
// aspect in the device box and centred, a device smaller than the image
// centring nothing; offsets given by the user. Figures worked by hand.
#include <gtest/gtest.h>

#include "ki/sesman_session_view_ids.h"
#include "sesman/views/update_fixture.h"

namespace {

using namespace update_test;

// Only a driver with this bit has its own size read. The "from the device" case also offers 320 x
// 200 from the driver but leaves the bit out, and so expects the device's 100 x 50.
constexpr KtNat32 kSettableSize = 0x1000u;

struct Sizes {
  KtNat32 width, height, dev_width, dev_height, x_offset, y_offset;
};
// Where status is not zero the test compares nothing else, so the zeros after it are only filler.
// The offsets are signed, unlike the offsets given in Sizes.
struct Expect {
  KtStatus status;
  KtNat32 width, height;
  KtInt32 x_offset, y_offset;
};

class SessionViewInit : public UpdateTest {
 protected:
  // The fields are written directly, and view_flags is replaced rather than added to, so one row's
  // centring does not carry over into the next.
  void Set(const Sizes &s, KtNat32 flags) {
    v_->width = s.width, v_->height = s.height;
    v_->dev_width = s.dev_width, v_->dev_height = s.dev_height;
    v_->x_offset = s.x_offset, v_->y_offset = s.y_offset;
    v_->view_flags = flags;
  }
};

TEST_F(SessionViewInit, SizesFromTheViewTheDriverOrTheDeviceAndTheirPlace) {
  struct Case {
    const char *name;
    Sizes sizes;
    KtNat32 flags, capability, driver_w, driver_h;
    Expect expect;
  };
  const KtNat32 centre = KI_SESSION_VIEW_CENTRE_IMAGE;
  // Each axis is centred by itself with half the margin: (100 - 64) / 2 = 18 and (80 - 48) / 2 =
  // 16. Margins of 37 and 33 also give 18 and 16. One offset that is not zero turns centring off
  // for both axes, so the row with x 5 keeps y at 0 instead of 16.
  const Case cases[] = {
      {"the view's own size", {64, 48, 0, 0, 0, 0}, 0, 0, 0, 0, {0, 64, 48, 0, 0}},
      {"from the driver", {0, 0, 90, 90, 0, 0}, 0, kSettableSize, 320, 200, {0, 320, 200, 0, 0}},
      {"from the device", {0, 0, 100, 50, 0, 0}, 0, 0, 320, 200, {0, 100, 50, 0, 0}},
      {"height from the device, width from the driver", {0, 0, 7, 30, 0, 0}, 0, kSettableSize, 40, 0,
       {0, 40, 30, 0, 0}},
      {"no size anywhere", {0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, {KI_STATUS_BAD_ARGUMENT, 0, 0, 0, 0}},
      {"centred in a larger device", {64, 48, 100, 80, 0, 0}, centre, 0, 0, 0, {0, 64, 48, 18, 16}},
      {"odd margins round down", {64, 48, 101, 81, 0, 0}, centre, 0, 0, 0, {0, 64, 48, 18, 16}},
      {"a smaller device centres nothing", {64, 48, 32, 20, 0, 0}, centre, 0, 0, 0, {0, 64, 48, 0, 0}},
      {"wider but lower device", {64, 48, 100, 20, 0, 0}, centre, 0, 0, 0, {0, 64, 48, 18, 0}},
      {"not centred", {64, 48, 100, 80, 0, 0}, 0, 0, 0, 0, {0, 64, 48, 0, 0}},
      {"offsets given win over centring", {64, 48, 100, 80, 5, 0}, centre, 0, 0, 0, {0, 64, 48, 5, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.sizes, c.flags);
    g_driver.capability = c.capability;
    g_driver.width = c.driver_w, g_driver.height = c.driver_h;
    ASSERT_EQ(sn_sview_initialise_view(v_), c.expect.status);
    // A refused view has no effective image or resolution to compare.
    if (c.expect.status) continue;
    EXPECT_EQ(v_->effective_width, c.expect.width);
    EXPECT_EQ(v_->effective_height, c.expect.height);
    EXPECT_EQ(v_->effective_x_offset, c.expect.x_offset);
    EXPECT_EQ(v_->effective_y_offset, c.expect.y_offset);
    // The sizes are read back from the current view too, because the call has to leave the view's
    // own record current and carrying the effective size, not just fill in the effective fields.
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 0;
    ASSERT_EQ(KiViewGetResolution(KiViewGet(), &w, &h, &aspect), KI_STATUS_OK);
    EXPECT_EQ(KiViewGet(), v_->current_view);
    EXPECT_EQ(w, c.expect.width);
    EXPECT_EQ(h, c.expect.height);
    EXPECT_EQ(aspect, 1.0);
    EXPECT_FALSE(g_notes.Wrote("Modifed image-ar"));
  }
}

TEST_F(SessionViewInit, WantedAspectIsFittedIntoTheBox) {
  struct Case {
    const char *name;
    Sizes sizes;
    KtNat32 flags;
    KtDouble wanted;
    Expect expect;
  };
  const KtNat32 centre = KI_SESSION_VIEW_CENTRE_IMAGE;
  // The side that limits the fit keeps its length and the other follows from the aspect. 2:1 in
  // 800 x 600 gives 800 / 2 = 400 high and a margin of (600 - 400) / 2 = 100, while 1:2 gives 600
  // * 0.5 = 300 wide and (800 - 300) / 2 = 250. With offsets the box is the 800 x 600 image, and
  // the given y is added to the centring: 20 + 100 = 120.
  const Case cases[] = {
      {"2:1 in 800 x 600, centred", {800, 600, 0, 0, 0, 0}, centre, 2.0, {0, 800, 400, 0, 100}},
      {"2:1 in 800 x 600", {800, 600, 0, 0, 0, 0}, 0, 2.0, {0, 800, 400, 0, 0}},
      {"1:2 in 800 x 600, centred", {800, 600, 0, 0, 0, 0}, centre, 0.5, {0, 300, 600, 250, 0}},
      {"the device box, not the image", {400, 300, 1000, 500, 0, 0}, centre, 1.0, {0, 500, 500, 250, 0}},
      {"3:1 in 100 x 100 rounds", {100, 100, 0, 0, 0, 0}, 0, 3.0, {0, 100, 33, 0, 0}},
      {"with offsets the image is the box", {800, 600, 2000, 2000, 10, 20}, 0, 2.0, {0, 800, 400, 10, 20}},
      {"with offsets, centred then moved", {800, 600, 2000, 2000, 10, 20}, centre, 2.0, {0, 800, 400, 10, 120}},
      {"the same aspect is no fit", {800, 600, 0, 0, 0, 0}, 0, 800.0 / 600.0, {0, 800, 600, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Set(c.sizes, c.flags);
    // The fit is called on its own, so the wanted aspect comes straight from the table and the
    // result is read from the returned value.
    const KvSnViewFit fit = sn_sview_fit_image(v_, c.wanted);
    EXPECT_EQ(fit.width, c.expect.width);
    EXPECT_EQ(fit.height, c.expect.height);
    EXPECT_EQ(fit.x_offset, c.expect.x_offset);
    EXPECT_EQ(fit.y_offset, c.expect.y_offset);
    // Modified is measured against the image size asked for, not against the box: 500 x 500 from a
    // 400 x 300 image counts as modified.
    EXPECT_EQ(fit.modified != 0, fit.width != c.sizes.width || fit.height != c.sizes.height);
  }
}

TEST_F(SessionViewInit, WindowOfTheImagesAspectNeedsNoFit) {
  Set({800, 600, 0, 0, 0, 0}, 0x80000000u);  // the aspect from the view's window
  EXPECT_EQ(sn_sview_initialise_view(v_), KI_STATUS_OK) << "a fresh view's window has the image's aspect";
  EXPECT_EQ(v_->effective_width, 800u);
  EXPECT_EQ(v_->effective_height, 600u);
  EXPECT_FALSE(g_notes.Wrote("Modifed image-ar"));
}

TEST_F(SessionViewInit, ViewChangesWhenItsParametersWereSetOrItsStampMoved) {
  ASSERT_EQ(sn_sview_initialise_view(v_), KI_STATUS_OK);
  KtData cell{};
  ASSERT_EQ(KiViewGetParameter(v_->current_view, 22, &cell), KI_STATUS_OK);
  // Parameter 22 answers with a pointer to the stamp. Copying the stamp into the view makes it
  // count as already seen.
  v_->view_stamps[0] = *static_cast<const KtNat32 *>(cell.value.ptr);
  // Both causes have to be absent at once: the stamp matches from the line above, and this clears
  // the bits that say parameters were set. Setting 0x2 further down then shows that one cause is
  // enough while the stamp still matches.
  v_->view_int_flags &= ~0x3u;
  ASSERT_EQ(sn_sview_initialise_view(v_), KI_STATUS_OK);
  EXPECT_FALSE(v_->view_int_flags & 0x20000u) << "same stamp, nothing set";
  v_->view_int_flags |= 0x2u;
  ASSERT_EQ(sn_sview_initialise_view(v_), KI_STATUS_OK);
  EXPECT_TRUE(v_->view_int_flags & 0x20000u);
}

}  // namespace
