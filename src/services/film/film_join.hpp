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
};

// A clip as input `input` of a graph, in the film's frame: fitted inside 1080x1920 with its aspect kept,
// black bars, square pixels, 30 frames a second, cut or held on its last frame to `d` seconds (three
// decimals). No output label.
std::string film_picture_chain(std::size_t input, const std::string& d);
// A voice-over as input `input`: stereo 44.1 kHz, delayed 250 ms, padded with silence or cut to `d` seconds.
std::string film_voice_chain(std::size_t input, const std::string& d);

// Writes the film at `output` from its shots in order. With a transition and two or more shots neighbours
// crossfade; otherwise they are cut together. Every frame is encoded once: the time line is cut into one
// piece a shot (its own stretch, then the crossfade into the next), each piece decoded straight from the
// clips by a run of its own (started while the piece before streams), all of them encoded by one encoder into
// work/seg_NNNN.mp4 (one file a piece, cut at key frames) and joined without re-encoding (through
// work/concat.txt) beside the sound, made in one pass over the voice-overs. `on_step(i)` is called in order
// as the piece of shot i starts, and with the number of shots once every piece is made. After a failure no
// further piece starts and the pieces made stay in `work`. `stop` (optional) ends the runs under way and
// answers Cancelled.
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
