#!/usr/bin/env bash
# The embedded-table generator on a small folder: keys, MIME types (by extension for text, by content for
# pictures), plain sizes, and the CSP hash of the entry page's inline script.
set -euo pipefail
gen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/assets" "$work/in/img"
printf '<!doctype html><script>document.documentElement.dataset.t="x";</script><script type="module" src="/assets/a.js"></script><script>alert(1)</script>' \
  > "$work/in/index.html"
printf 'console.log(1)' > "$work/in/assets/a.js"
printf '\x89PNG\r\n\x1a\n0000' > "$work/in/img/logo.dat"
: > "$work/in/empty.css"
"$gen" "$work/in" "$work/out.cpp" tz::test::files
fail=0
has() { grep -qF -- "$1" "$work/out.cpp" || { echo "FAIL - missing: $1"; fail=1; }; }
has '{"/assets/a.js", "text/javascript", '
has '{"/img/logo.dat", "image/png", '
has '{"/empty.css", "text/css", '
has '{"/index.html", "text/html", '
# sha256 of the inline script's text, base64: computed once from the text above.
has "'sha256-yxdUmkVmtY88+LukUSy2exL3mBcwp5uFFgTe/jyRH7c='"
# Only the first inline script (the theme script) is allowed: a later one gets no hash.
if grep -q "sha256-$(printf 'alert(1)' | openssl dgst -sha256 -binary | base64)" "$work/out.cpp"; then
  echo "FAIL - a second inline script was given a hash"; fail=1
fi
has 'namespace tz::test {'
# The plain size is recorded (14 bytes of script).
grep -E '"/assets/a.js".*, 14u\},' "$work/out.cpp" > /dev/null || { echo "FAIL - size of a.js"; fail=1; }
# Unchanged folder: the table is not rewritten (its time stays), so nothing recompiles.
before=$(stat -c %Y "$work/out.cpp")
sleep 1
"$gen" "$work/in" "$work/out.cpp" tz::test::files
after=$(stat -c %Y "$work/out.cpp")
[ "$before" = "$after" ] || { echo "FAIL - unchanged folder rewrote the table"; fail=1; }
[ $fail -eq 0 ] && echo "gen_embed: all checks passed"
exit $fail
