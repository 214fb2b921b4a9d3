# Shared by the window tests: a fresh data folder with the files the self-test page loads.
# usage: source fixtures.sh; make_shell_fixtures DATA_HOME
make_shell_fixtures() {
  local home=$1
  local data=$home/com.tessaly.zoriv
  mkdir -p "$data/storyboard_videos" "$data/storyboard_images" "$data/dev-imported_media"
  # 300000 bytes, byte i = i % 251: any slice is checkable from its offset.
  perl -e 'binmode STDOUT; print map { chr($_ % 251) } 0 .. 299999' > "$data/storyboard_videos/range.bin"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x180:rate=25:duration=10 \
    -f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -profile:v high \
    -c:a aac -shortest -movflags +faststart "$data/storyboard_videos/clip.mp4"
  printf 'png' > "$data/storyboard_images/still.png"
  printf 'ok' > "$data/dev-imported_media/名字 带空格%.txt"
  ln -sf ../app.db "$data/storyboard_videos/escape.db"
}
