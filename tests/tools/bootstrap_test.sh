#!/bin/sh
# tools/bootstrap run twice at once: both succeed; one waits while another holds the lock.
top=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; cat "$out"/* 2>/dev/null; exit 1; }

"$top/tools/bootstrap" >"$out/a" 2>&1 & a=$!
"$top/tools/bootstrap" >"$out/b" 2>&1 & b=$!
wait $a || fail "the first of two bootstraps at once"
wait $b || fail "the second of two bootstraps at once"
grep -q "bootstrap: ready" "$out/a" && grep -q "bootstrap: ready" "$out/b" || fail "not ready"

exec 9>"$top/external/.bootstrap.lock"
flock 9
"$top/tools/bootstrap" >"$out/c" 2>&1 & c=$!
sleep 1
kill -0 $c 2>/dev/null || fail "bootstrap went on while another held the lock"
flock -u 9
wait $c || fail "bootstrap after the lock was released"
echo "two at once: both ready; one waits for the lock"
