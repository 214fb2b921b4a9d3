// A chapter film on raw frames: where each shot's frames land on the film and how two neighbours are mixed
// where one fades into the next, the way ffmpeg's xfade does it on the one-graph join of the segments, so the
// crossfades need no run of ffmpeg of their own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tz::film {

// How many frames a stretch of `seconds` holds at 30 a second when frames at or past its end are dropped
// (what trim=0:{seconds} keeps), counted on the three-decimal text the graphs are given.
long frames_in(double seconds);

// Where each shot starts on the film's time line: the offsets of the crossfades as the one-graph join
// writes them (three decimals), and the first shot at 0.
std::vector<double> shot_offsets(const std::vector<double>& seconds, double td);

// How the shots lie on the film's frames. Shot i's frame m lands on film frame start[i] + m; the film shows
// it from show_from[i] on, mixed with what was on screen before it up to fade_end[i] (a crossfade), alone
// after that, until the next shot's fade ends or the film does.
struct FrameLine {
  std::vector<long> start, show_from, fade_end;
  std::vector<std::vector<float>> weight;  // over [show_from[i], fade_end[i]): the weight of what was on screen
  std::vector<long> cut;                   // the shot's own frames: its clip cut there, its last frame held after
  std::vector<long> needed;                // the frames of the shot the film takes, from its first one
  long length = 0;                         // the film's frames
};

// The film of shots of `seconds` each at 30 frames a second: with a crossfade of `td` seconds (> 0) shot i
// (i >= 1) fades in at its offset on the time line (shot_offsets), the frame nearest its start on it, as far
// as the end of the last shot; with `td` 0 the shots follow one another, each its whole frames.
FrameLine plan_frame_line(const std::vector<double>& seconds, double td);

// Mixes two 4:2:0 frames of 8 bits, w x h (planes Y, U, V one after another), as `transition` shows them at
// `progress` (1 where the fade starts, on `a`; 0 where it ends, on `b`), into `out` (neither `a` nor `b`).
// Transitions: fade, fadeblack, fadewhite, slideleft, slideright, wipeleft, circleopen, smoothleft; any
// other name mixes as fade.
void mix_frames(std::string_view transition, const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* out,
                int w, int h, float progress);

}  // namespace tz::film
