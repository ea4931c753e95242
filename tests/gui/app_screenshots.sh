#!/bin/sh
# Screenshots of the real tray application under Xvfb, in a loopback-only network namespace:
#   tests/gui/app_screenshots.sh BUILD_DIR OUT_DIR
# window.png: no tray host, so the Shelf opens as an ordinary window;
# window-dark.png: the same with ZEPHLORA_APPEARANCE=dark.
# tray.png: with trayer as the tray host, after a click on the icon the panel drops below it;
# tray-unfocused.png: after the focus went elsewhere (the panel is gone);
# tray-reopened.png: a second `zephlora` asked the first to show its window (and exited 0).
set -e
if [ "$1" != "--inside" ]; then
    build=$(cd "$1" && pwd); mkdir -p "$2"; out=$(cd "$2" && pwd)
    here=$(cd "$(dirname "$0")" && pwd)
    for mode in window window-dark tray; do
        "$here/../run-isolated.sh" xvfb-run -a -s "-screen 0 1280x800x24" \
            "$here/app_screenshots.sh" --inside "$build/src/app/zephlora" "$out" "$mode"
    done
    exit 0
fi
zephlora=$2; out=$3; mode=$4
home=$(mktemp -d); mkdir -p "$home/data" "$home/config" "$home/home" "$home/run"; chmod 700 "$home/run"
export HOME=$home/home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config \
    XDG_RUNTIME_DIR=$home/run ZEPHLORA_DNSSD=embedded
[ "$mode" = window-dark ] && export ZEPHLORA_APPEARANCE=dark
tray_pid=
if [ "$mode" = tray ]; then
    trayer --edge top --align right --widthtype request --height 24 --transparent false \
        --tint 0xdddddd &
    tray_pid=$!
    sleep 1
fi
"$zephlora" & app_pid=$!
sleep 4
if [ "$mode" = tray ]; then
    # The tray panel is the widest trayer window; the icon sits at its left end.
    panel=$(for w in $(xdotool search --class trayer); do
        eval "$(xdotool getwindowgeometry --shell "$w")"; echo "$WIDTH $w"; done |
        sort -n | tail -1 | cut -d' ' -f2)
    eval "$(xdotool getwindowgeometry --shell "$panel")"
    xdotool mousemove $((X + 12)) $((Y + HEIGHT / 2)) click 1
    sleep 2
    import -window root "$out/tray.png"
    # Focus elsewhere (there is no window manager: hand it to the root window).
    xdotool windowfocus "$(xwininfo -root | awk '/Window id/ {print $4}')"
    sleep 1
    import -window root "$out/tray-unfocused.png"
    "$zephlora"; echo "second zephlora exited with $?"
    sleep 1
    import -window root "$out/tray-reopened.png"
else
    import -window root "$out/$mode.png"
fi
kill "$app_pid"; wait "$app_pid" || true
[ -n "$tray_pid" ] && kill "$tray_pid"
rm -rf "$home"
