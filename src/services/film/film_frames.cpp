/*
 * Plans where each shot's frames fall on a 30 fps film and mixes the frame pairs that overlap in a
 * crossfade. plan_frame_line turns shot lengths into frame positions through frames_in and
 * shot_offsets, and stores one weight per fade frame. That weight falls from 1 towards 0 and is
 * the progress mix_frames expects, so it has to be planned before mixing. mix_frames picks the
 * transition once and applies it to the Y, U and V planes in turn; no state is kept between calls.
 */
#include "services/film/film_frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tz::film {

namespace {

// A frame's time stamp in microseconds, as a 30 fps stream rescaled to microseconds carries it.
std::int64_t micros(long frame) {
  // Adding 15, half the divisor, rounds to the nearest: frame 1 gives 33333 and frame 2 gives
  // 66667.
  return (static_cast<std::int64_t>(frame) * 1000000 + 15) / 30;
}

float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.f, 1.f);
  return t * t * (3.f - 2.f * t);
}

// The clamp comes before the cast because converting an out-of-range float to an integer is
// undefined; the fraction is dropped.
std::uint8_t to8(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.f, 255.f));
}

enum class Kind { Fade, FadeBlack, FadeWhite, SlideLeft, SlideRight, WipeLeft, CircleOpen, SmoothLeft };

Kind kind_of(std::string_view t) {
  if (t == "fadeblack") return Kind::FadeBlack;
  if (t == "fadewhite") return Kind::FadeWhite;
  if (t == "slideleft") return Kind::SlideLeft;
  if (t == "slideright") return Kind::SlideRight;
  if (t == "wipeleft") return Kind::WipeLeft;
  if (t == "circleopen") return Kind::CircleOpen;
  if (t == "smoothleft") return Kind::SmoothLeft;
  return Kind::Fade;
}

// out = a * ca + b * cb + cc, in 16-bit fixed point (the fades mix every pixel alike).
void mix_linear(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, std::size_t n, float ca,
                float cb, float cc) {
  const auto fixed = [](float v) { return static_cast<std::int32_t>(std::lround(v * 65536.f)); };
  const std::int32_t fa = fixed(ca), fb = fixed(cb), fc = fixed(cc);
  for (std::size_t i = 0; i < n; ++i) {
    // Weights are scaled by 65536, so 200 and 100 at 0.75 and 0.25 give 11468800 >> 16 = 175. With
    // weights from 0 to 1 the sum stays far below the 32-bit limit.
    const std::int32_t v = (a[i] * fa + b[i] * fb + fc) >> 16;
    out[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
}

void mix_plane(Kind kind, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out, int w, int h,
               float p, float black, float white) {
  const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  switch (kind) {
    case Kind::Fade:
      mix_linear(a, b, out, n, p, 1.f - p, 0.f);
      return;
    case Kind::FadeBlack:
    case Kind::FadeWhite: {
      // Out of the first picture into the plain colour early, out of the colour into the second slowly.
      const float bg = kind == Kind::FadeBlack ? black : white;
      // The three weights add up to 1. At p = 0.5, s1 is 0 and s2 about 0.316, so the first
      // picture is gone, the second has about 0.34 and the colour 0.66.
      const float s1 = smoothstep(0.8f, 1.f, p), s2 = smoothstep(0.2f, 1.f, p);
      mix_linear(a, b, out, n, s1 * p, (1.f - s2) * (1.f - p), bg * ((1.f - s1) * p + s2 * (1.f - p)));
      return;
    }
    case Kind::SlideLeft:
    case Kind::SlideRight: {
      // Both pictures move together: the first leaves on one side as the second comes in from the other.
      const int z = static_cast<int>(kind == Kind::SlideLeft ? -p * static_cast<float>(w) : p * static_cast<float>(w));
      for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
          const int zx = z + x;
          // C++ keeps the sign in %, so w is added before the second modulo to get a valid column.
          // Sliding left with w = 1080 and p = 0.25, z is -270: column 0 shows a's column 810 and
          // column 270 shows b's column 0.
          const int zz = (zx % w + w) % w;
          out[row + x] = zx >= 0 && zx < w ? b[row + zz] : a[row + zz];
        }
      }
      return;
    }
    case Kind::WipeLeft: {
      const int z = static_cast<int>(static_cast<float>(w) * p);
      for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        // Columns 0 to z stay on the first picture. At p = 1, z + 1 would be w + 1, and the clamp
        // keeps the copies inside the row.
        const int keep = std::clamp(z + 1, 0, w);
        std::memcpy(out + row, a + row, static_cast<std::size_t>(keep));
        std::memcpy(out + row + keep, b + row + keep, static_cast<std::size_t>(w - keep));
      }
      return;
    }
    case Kind::CircleOpen: {
      const float z = std::hypot(static_cast<float>(w / 2), static_cast<float>(h / 2));
      // Runs from 1.5 to -1.5 as p falls, while the scaled distance stays within about 0 to 1.
      // Both ends are therefore pure pictures, and the centre turns to the second one first.
      const float shift = (p - 0.5f) * 3.f;
      for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
          const float s = smoothstep(
              0.f, 1.f,
              std::hypot(static_cast<float>(x - w / 2), static_cast<float>(y - h / 2)) / z + shift);
          out[row + x] = to8(a[row + x] * s + b[row + x] * (1.f - s));
        }
      }
      return;
    }
    case Kind::SmoothLeft: {
      const float fw = static_cast<float>(w);
      for (int y = 0; y < h; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x) {
          // At p = 1 the argument is below 0 everywhere (all a), at p = 0 at least 1 (all b); in
          // between, b comes in from the right.
          const float s = smoothstep(0.f, 1.f, 1.f + static_cast<float>(x) / fw - p * 2.f);
          out[row + x] = to8(b[row + x] * s + a[row + x] * (1.f - s));
        }
      }
      return;
    }
  }
}

}  // namespace

long frames_in(double seconds) {
  const long long ms = std::llround(seconds * 1000.0);
  // Rounds up in whole milliseconds: 2.5 s gives 75 frames, 1.61 s (48.3) gives 49.
  return ms <= 0 ? 0 : static_cast<long>((ms * 30 + 999) / 1000);
}

std::vector<double> shot_offsets(const std::vector<double>& seconds, double td) {
  std::vector<double> o(seconds.size(), 0.0);
  double acc = seconds.empty() ? 0 : seconds[0];
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    // Only the stored offset is rounded; acc keeps full precision so rounding errors don't add up.
    // Lengths 2.5, 3.5, 2.5 with td 0.5 give offsets 0, 2, 5.
    o[i] = std::round(std::max(acc - td, 0.0) * 1000.0) / 1000.0;
    acc += seconds[i] - td;
  }
  return o;
}

FrameLine plan_frame_line(const std::vector<double>& seconds, double td) {
  FrameLine line;
  const std::size_t n = seconds.size();
  for (double s : seconds) line.cut.push_back(frames_in(s));
  line.start.assign(n, 0);
  line.show_from.assign(n, 0);
  line.fade_end.assign(n, 0);
  line.weight.assign(n, {});
  line.needed = line.cut;
  if (n == 0) return line;
  // Written as a negation so that NaN also means plain cuts. Fades are then empty, since show_from
  // equals fade_end.
  if (!(td > 0) || n == 1) {
    long at = 0;
    for (std::size_t i = 0; i < n; ++i) {
      line.start[i] = line.show_from[i] = line.fade_end[i] = at;
      at += line.cut[i];
    }
    line.length = at;
    return line;
  }
  // Time is counted in microseconds on frame stamps rounded to them, as the crossfade filter counts it: a
  // frame at or past the offset shows the shot coming in, with the weight of what goes out falling from 1.
  const auto o = shot_offsets(seconds, td);
  const std::int64_t duration = std::llround(td * 1e6);
  for (std::size_t i = 1; i < n; ++i) {
    const std::int64_t offset = std::llround(o[i] * 1e6);
    // Nearest frame, whereas show_from is the first at or past the offset. An offset of 1.01 s
    // gives start 30 but show_from 31, so the shot's first frame is not shown.
    line.start[i] = std::lround(o[i] * 30);
    long f = 0;
    while (micros(f) < offset) ++f;
    line.show_from[i] = f;
    for (; micros(f) - offset < duration; ++f)
      line.weight[i].push_back(
          std::clamp(1.f - static_cast<float>(micros(f) - offset) / static_cast<float>(duration), 0.f, 1.f));
    // Exclusive end: an offset of 2 s with td 0.5 fades over frames 60 to 74, 15 weights, and ends
    // at 75.
    line.fade_end[i] = f;
  }
  line.length = std::llround((o[n - 1] + std::llround(seconds[n - 1] * 1000.0) / 1000.0) * 30);
  for (std::size_t i = 0; i < n; ++i) {
    // A shot is needed until the next one's fade ends, since its frames are still mixed there.
    // With lengths 2.5, 3.5, 2.5 and td 0.5, the middle shot starts at 60 and is needed to 165, so
    // 105 frames.
    const long until = i + 1 < n ? line.fade_end[i + 1] : line.length;
    line.needed[i] = std::max(1L, until - line.start[i]);
  }
  return line;
}

void mix_frames(std::string_view transition, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                int w, int h, float progress) {
  const Kind kind = kind_of(transition);
  const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Chroma sizes round up so an odd last column or row keeps its sample.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const std::size_t chroma = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
  mix_plane(kind, a, b, out, w, h, progress, 0.f, 255.f);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t at = luma + k * chroma;
    // 128 is neutral chroma, so fades through black and white both lose their colour. Edges are
    // computed from the plane's own size and so follow the luma at half scale.
    mix_plane(kind, a + at, b + at, out + at, cw, ch, progress, 128.f, 128.f);
  }
}

}  // namespace tz::film
