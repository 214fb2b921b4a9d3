// The closing stages of a chapter film: the length of a media file, joining the rendered segments with
// crossfades or plain cuts, and laying the work's background music under the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/clock.hpp"
#include "shared/error.hpp"

namespace tz {
namespace db {
class Database;
}

namespace film {

struct FilmSegment {
  std::filesystem::path path;  // one video stream and one stereo audio stream
  double seconds = 0;          // the length it was rendered to
};

// A real written with exactly three decimals.
std::string fixed3(double v);

// The length ffmpeg reports for a file ("Duration:" of its input), nothing when it cannot be learned.
std::optional<double> probe_media_duration(const std::string& ffmpeg, const std::filesystem::path& file);
// The lengths of several files (probe_media_duration of each), read in one ffmpeg run where it can.
std::vector<std::optional<double>> probe_media_durations(const std::string& ffmpeg,
                                                         const std::vector<std::filesystem::path>& files);
// What ffmpeg tells of a media file when it opens it.
struct MediaInfo {
  bool opened = false;             // ffmpeg opened it
  std::optional<double> seconds;   // its "Duration:"
  std::string form;                // its container and streams, bit rates left out
  long time_base = 0;              // the ticks a second of its video stream, 0 when unknown
};
// What one ffmpeg run that opens the files tells of each (each distinct file opened once); a file it cannot
// open is left unopened and the ones after it are opened by a further run.
// `stop` (optional) ends the run under way and leaves the rest unopened.
std::vector<MediaInfo> probe_media_infos(const std::string& ffmpeg, const std::vector<std::filesystem::path>& files,
                                         const StopCheck& stop = {});
// The length in ffmpeg's diagnostics: the first line whose trimmed text starts with "Duration:" (a tag
// whose value reads "Duration: ..." is not the length).
std::optional<double> parse_ffmpeg_duration(std::string_view diagnostics);

// The xfade transition a transition text names, nothing for plain cuts.
std::optional<std::string> film_transition_name(std::string_view text);
// The crossfade length: the wanted seconds clamped to [0.1, max(0.1, 0.9 x shortest)], never above 2.
double transition_duration(const std::vector<FilmSegment>& segments, double wanted);
// The one-graph crossfade join of all segments (each input's video and sound normalised, then an xfade and
// an acrossfade per boundary).
std::string xfade_graph(const std::vector<FilmSegment>& segments, const std::string& transition, double td);

// One shot as the film shows it for `seconds`: a finished clip fitted to the film's frame with its
// voice-over (or silence).
struct FilmShot {
  std::filesystem::path video;
  std::optional<std::filesystem::path> voice;
  double seconds = 0;
  // The clip's streams as MediaInfo tells them: neighbouring clips of one form are decoded by one run, a
  // clip without one by a run of its own.
  std::string form;
  long time_base = 0;
};

// What fits a picture into the film's frame: inside 1080x1920 with its aspect kept, black bars, square
// pixels, 30 frames a second counted from the clip's start, 4:2:0.
std::string film_picture_fit();
// A voice-over as input `input`: stereo 44.1 kHz, delayed 250 ms, padded with silence or cut to `d` seconds.
std::string film_voice_chain(std::size_t input, const std::string& d);

// Writes the film at `output` from its shots in order. With a transition and two or more shots neighbours
// crossfade; otherwise they are cut together. Every frame is decoded and encoded once: neighbouring clips of
// one form are decoded by one run (through work/clips_NNNN.txt; the next run started while the current one
// streams), the crossfades are mixed here on the raw frames, and one encoder writes work/seg_NNNN.mp4 (one
// file a shot, cut at key frames), joined without re-encoding (through work/concat.txt) beside the sound,
// made in one pass over the voice-overs. `on_step(i)` is called in order as shot i's frames start, and with
// the number of shots once every frame is encoded. After a failure no further shot starts and the files made
// stay in `work`. `stop` (optional) ends the runs under way and answers Cancelled.
Status render_film(const std::string& ffmpeg, const std::filesystem::path& work,
                   const std::vector<FilmShot>& shots, std::string_view transition, double transition_seconds,
                   const std::filesystem::path& output, const std::function<void(std::size_t)>& on_step = {},
                   const StopCheck& stop = {});

// Lays the project's music under the film (looped, faded in, faded out near the end). Never fails: a
// missing project, music or volume skips it, a failed mix leaves the film as it was with a warning.
void mix_film_bgm(db::Database& db, const std::string& ffmpeg, const std::filesystem::path& data_dir,
                  std::int64_t project_id, const std::filesystem::path& film);

// The mix filter for a volume (already clamped) and a film length.
std::string bgm_filter(double volume, std::optional<double> film_seconds);

}  // namespace film
}  // namespace tz
