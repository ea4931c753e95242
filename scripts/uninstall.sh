#!/usr/bin/env bash
# Removes what scripts/install.sh installed into ~/.local (or $PREFIX), and the PATH line it may
# have added to ~/.profile. Received items, pairings and settings are left alone.
set -euo pipefail
prefix="${PREFIX:-$HOME/.local}"
record="$prefix/share/zephlora/installed-files"
if [ ! -f "$record" ]; then
  echo "zephlora is not installed in $prefix (no $record)." >&2
  exit 1
fi
if command -v systemctl >/dev/null; then
  systemctl --user disable --now zephlora 2>/dev/null || true
fi
while IFS= read -r file; do
  rm -f -- "$file"
done <"$record"
rmdir "$prefix/share/zephlora" 2>/dev/null || true
if [ -f "$HOME/.profile" ] && grep -q "added by zephlora's scripts/install.sh" "$HOME/.profile"; then
  sed -i "/added by zephlora's scripts\/install.sh/{N;d}" "$HOME/.profile"
fi
echo "Removed zephlora from $prefix. Your Shelf, pairings and settings are still in ~/.local/share/ZEPHLYN and ~/.config/zephlora."
