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

# The tray's 退出 of the program with process id $1, found on the session bus as a tray host finds it: prints
# the bus name and the item's id, which tray_choose takes.
# usage: quit=$(tray_quit_item PID) && tray_choose $quit
tray_quit_item() {
  local pid=$1 name p bus="" menu=/org/ayatana/NotificationItem/tessaly_zoriv/Menu layout quit_id
  for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                  --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    p=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
          --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null | awk '{print $2}' | tr -d ',)')
    [ "$p" = "$pid" ] || continue
    gdbus introspect --session --dest "$name" --object-path "$menu" 2>/dev/null | grep -q com.canonical.dbusmenu &&
      bus=$name && break
  done
  [ -n "$bus" ] || { echo "no tray menu of process $pid on the session bus" >&2; return 1; }
  layout=$(gdbus call --session --dest "$bus" --object-path "$menu" --method com.canonical.dbusmenu.GetLayout \
             0 'int32 -1' '@as []') || return 1
  quit_id=$(grep -oP "\(\K\d+(?=, \{[^{}]*'label': <'退出'>)" <<<"$layout" | head -1)
  [ -n "$quit_id" ] || { echo "no 退出 in the tray menu: $layout" >&2; return 1; }
  echo "$bus $quit_id"
}

# Clicks a tray menu item: tray_choose BUS ID.
tray_choose() {
  gdbus call --session --dest "$1" --object-path /org/ayatana/NotificationItem/tessaly_zoriv/Menu \
    --method com.canonical.dbusmenu.Event "$2" clicked '<int32 0>' 0 >/dev/null
}
