#!/usr/bin/env bash
# The manual page as installed: besides --help's options, the sections a user looks for, rendered by man.
# Usage: man_page_test.sh path/to/pasteurizer-sim.1
set -uo pipefail

page=$1
text=$(MANWIDTH=100 man -l "$page" 2>/dev/null) || text=$(groff -man -Tutf8 "$page" 2>/dev/null | col -b)
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
for section in "EXIT STATUS" "ENVIRONMENT" "FILES" "KEYS"; do
    grep -q "^$section\$" <<<"$text" || fail "no section $section in $page"
done
for word in PASTEURIZER_FAULT_PIN SDL_AUDIODRIVER faults.toml "Ctrl+Shift+F" "--port"; do
    grep -qF -- "$word" <<<"$text" || fail "$page does not mention $word"
done
echo "the manual page has its sections"
