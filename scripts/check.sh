#!/usr/bin/env bash
# The cheap checks that need no build: formatting and the layering of src/.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
bash scripts/check-layers.sh
echo "Formatting and layering: clean."
