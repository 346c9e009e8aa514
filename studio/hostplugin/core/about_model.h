// C++ only. What the about panel shows and how its credits scroll, apart
// from any window system: the version line, the copyright, the credits
// framed by blank lines, and the 0.05 s timer's tick rule. The panel that
// draws it (a desktop view) reads the texts, starts the timer when it
// becomes key, feeds each tick its geometry and scrolls to the answer, and
// closes on the first key press or mouse click. Main thread only.
#ifndef FASTGLOW_ABOUT_MODEL_H
#define FASTGLOW_ABOUT_MODEL_H

#include <string>

namespace fastglow {

class AboutModel {
 public:
  static constexpr double kTickSeconds = 0.05;
  static constexpr int kLeadingBreaks = 6, kTrailingBreaks = 7;
  // The version text's colour, calibrated RGB with alpha 1.
  static constexpr float kVersionColour[4] = {172 / 255.0f, 195 / 255.0f, 210 / 255.0f, 1.0f};

  AboutModel(std::string shortVersion, std::string build, std::string copyright, std::string credits);

  const std::string &VersionText() const noexcept { return mVersion; }    // "Version %@ (build %@)"
  const std::string &CopyrightText() const noexcept { return mCopyright; }
  const std::string &ScrollText() const noexcept { return mScroll; }      // the credits between the breaks

  // Where the scrolled text stands: the top of the visible part, the text's
  // height and the visible height.
  struct Geometry {
    float visibleTop, textHeight, visibleHeight;
  };
  // Starts the timer unless it runs (the tick count back to 0).
  void StartScrolling() noexcept;
  void StopScrolling() noexcept;
  bool IsScrolling() const noexcept { return mScrolling; }
  int TickCount() const noexcept { return mTicks; }
  // One timer tick: the scroll amount to show, or a negative value for no
  // change. The first tick after a start or a wrap only counts.
  float Tick(const Geometry &geometry) noexcept;
  // A key press or a mouse click on the panel: the timer stops and the panel
  // closes (true: the event is consumed).
  bool Dismiss() noexcept;

 private:
  std::string mVersion, mCopyright, mScroll;
  bool mScrolling = false;
  int mTicks = 0;
};

}  // namespace fastglow

#endif
