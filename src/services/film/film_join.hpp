// The closing stages of a chapter film: the length of a media file, joining the rendered segments with
// crossfades or plain cuts, and laying the work's background music under the result.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Writes the film at `output`. With a transition and two or more segments, neighbours crossfade; otherwise
// the segments are cut together through work/concat.txt.
Status join_film_segments(const std::string& ffmpeg, const std::filesystem::path& work,
                          const std::vector<FilmSegment>& segments, std::string_view transition,
                          double transition_seconds, const std::filesystem::path& output);

// Lays the project's music under the film (looped, faded in, faded out near the end). Never fails: a
// missing project, music or volume skips it, a failed mix leaves the film as it was with a warning.
void mix_film_bgm(db::Database& db, const std::string& ffmpeg, const std::filesystem::path& data_dir,
                  std::int64_t project_id, const std::filesystem::path& film);

// The mix filter for a volume (already clamped) and a film length.
std::string bgm_filter(double volume, std::optional<double> film_seconds);

}  // namespace film
}  // namespace tz
