#!/usr/bin/env bash
# Prints the code blocks of a Markdown document fenced as ```LANG, one after the other.
#   doc-code-block.sh DOC LANG
set -euo pipefail
awk -v fence="\`\`\`$2" '
  $0 == fence { inside = 1; next }
  inside && $0 == "```" { inside = 0; next }
  inside { print }' "$1"
