#!/usr/bin/env bash
# Fails when a source file includes a room it may not use (see README, "Layout").
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A may_use=(
  [platform]=""
  [protocol]="platform"
  [media]="protocol platform"
  [shelf]="media protocol platform"
  [sender]="handoff media protocol platform"
  [handoff]="protocol platform"
  [receiver]="handoff shelf sender media protocol platform"
  [ui]="platform"
  [media/ui]="media protocol platform"
  [handoff/ui]="ui handoff protocol platform"
  [sender/ui]="ui media/ui handoff/ui sender handoff media protocol platform"
  [receiver/ui]="receiver ui media/ui shelf sender media protocol platform"
  [app]="receiver/ui sender/ui media/ui handoff/ui ui receiver handoff sender shelf media protocol platform"
)

room_of() {
  case "$1" in
    receiver/ui/*) echo receiver/ui ;;
    media/ui/*) echo media/ui ;;
    sender/ui/*) echo sender/ui ;;
    handoff/ui/*) echo handoff/ui ;;
    app/*) echo app ;;
    *) echo "${1%%/*}" ;;
  esac
}

status=0
while IFS= read -r line; do
  file="${line%%:*}"
  target="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")"
  [[ "$target" == */* ]] || continue
  from="$(room_of "$file")"
  to="$(room_of "$target")"
  [ "$from" = "$to" ] && continue
  if [[ " ${may_use[$from]} " != *" $to "* ]]; then
    echo "$file: $from may not include $target" >&2
    status=1
  fi
done < <(grep -rn '^#include "' --include='*.h' --include='*.cpp' .  | sed 's#^\./##')

# The rooms below the windows are Qt Core only, so that the headless receiver runs and is tested
# without a display: none of them includes a header of Qt's display modules.
qt_headers="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null ||
              /usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_HEADERS)"
display_modules="QtGui QtMultimedia QtSvg QtQuick QtQml QtWidgets"
while IFS= read -r line; do
  file="${line%%:*}"
  header="$(sed -E 's/.*#include <([^>]+)>.*/\1/' <<<"$line")"
  case "$(room_of "$file")" in
    ui | */ui | app) continue ;;
  esac
  for module in $display_modules; do
    name="${header#"$module"/}"
    if [ -e "$qt_headers/$module/$name" ] && [ ! -e "$qt_headers/QtCore/$name" ]; then
      echo "$file: $(room_of "$file") is Qt Core only and may not include <$header>" >&2
      status=1
    fi
  done
done < <(grep -rn '^#include <Q' --include='*.h' --include='*.cpp' . | sed 's#^\./##')
exit $status
