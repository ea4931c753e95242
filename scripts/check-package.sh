#!/usr/bin/env bash
# Builds the Debian package from a configured and built build folder (default build/release)
# and checks it: the files it holds, its dependencies, and that the program it holds runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls -t "$build"/zephlora_*.deb | head -n 1)"
contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
status=0
for file in ./usr/bin/zephlora ./usr/share/applications/zephlora.desktop \
    ./usr/share/icons/hicolor/scalable/apps/zephlora.svg ./usr/share/man/man1/zephlora.1 \
    ./usr/share/bash-completion/completions/zephlora ./usr/share/zsh/vendor-completions/_zephlora \
    ./usr/share/fish/vendor_completions.d/zephlora.fish ./usr/lib/systemd/user/zephlora.service; do
  grep -qx -- "$file" <<<"$contents" || { echo "package lacks $file" >&2; status=1; }
done
# Nothing but the program's own files, and nothing from the build machine's paths.
if grep -v '^\./usr/' <<<"$contents" | grep -qv '^\./$'; then
  echo "package holds files outside /usr:" >&2; grep -v '^\./usr/' <<<"$contents" >&2; status=1
fi
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libqt6core6 libqt6quick6 libssl3 libavahi-client3 libavahi-core7 libqrencode4 \
    qml6-module-qtquick-controls gstreamer1.0-libav; do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends" >&2; status=1; }
done
unit="$(mktemp -d)"
trap 'rm -rf "$unit"' EXIT
dpkg -x "$deb" "$unit"
grep -qx "ExecStart=/usr/bin/zephlora receive" "$unit/usr/lib/systemd/user/zephlora.service" ||
  { echo "the unit does not start /usr/bin/zephlora" >&2; status=1; }
version="$("$unit/usr/bin/zephlora" --version)"
[ "$version" = "zephlora $(sed -n 's/^project(zephlora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
  { echo "the packaged program says: $version" >&2; status=1; }
[ "$status" -eq 0 ] && echo "$(basename "$deb"): $(wc -l <<<"$contents") entries, runs: $version"
exit "$status"
