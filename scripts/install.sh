#!/usr/bin/env bash
# Builds zephlora and installs it for this user into ~/.local (or $PREFIX): the program, its
# desktop entry and icon, the manual page, bash/zsh/fish completions and the systemd user unit.
# scripts/uninstall.sh removes exactly what this installed.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${PREFIX:-$HOME/.local}"
bash scripts/build.sh release
cmake --install build/release --prefix "$prefix" >/dev/null
# The list of installed files, kept with them so that uninstalling needs no build folder.
record="$prefix/share/zephlora/installed-files"
mkdir -p "$(dirname "$record")"
# (CMake's manifest has no final line break.)
{ cat build/release/install_manifest.txt; printf '\n%s\n' "$record"; } | grep -v '^$' >"$record"
echo "Installed zephlora into $prefix (program: $prefix/bin/zephlora; $(wc -l <"$record") files, listed in $record)."

# A login shell must find the program. Debian's default ~/.profile adds ~/.local/bin when the
# folder exists; a profile without that line gets it, marked so that uninstalling removes it.
if [ "$prefix" = "$HOME/.local" ] &&
   [ "$(env -i HOME="$HOME" bash -lc 'command -v zephlora' 2>/dev/null)" != "$prefix/bin/zephlora" ]; then
  cat >>"$HOME/.profile" <<'PROFILE'
# zephlora: programs installed for this user (added by zephlora's scripts/install.sh)
if [ -d "$HOME/.local/bin" ] ; then PATH="$HOME/.local/bin:$PATH" ; fi
PROFILE
  echo "Added ~/.local/bin to PATH in ~/.profile; it applies to new login shells."
fi
if command -v systemctl >/dev/null && systemctl --user daemon-reload 2>/dev/null; then
  echo "Run the receiver at login with: systemctl --user enable --now zephlora"
fi
