#!/usr/bin/env bash
# The programs as `cmake --install` lays them out: melodora-setup installs the sample media from the install
# prefix alone, and a program missing there is reported, never taken from the build tree instead.
#
# usage: installed-run.sh CMAKE BUILD_DIR MEDIA_DIR
set -euo pipefail
cmake=$1 build=$2 media=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/inst" >/dev/null
bin=$work/inst/bin
for program in melodora-setup melodora-install qlremove mlmachine; do
  [ -x "$bin/$program" ] || fail "cmake --install left out bin/$program"
done

# The demo's answers convert an old catalogue in C:\melodora\.
mkdir -p "$work/prefix/drive_c/melodora"
"$build/tools/mkcatalogue/mkcatalogue" old --records 100 "$work/prefix/drive_c/melodora" >/dev/null
status=0
"$bin/melodora-setup" --prefix "$work/prefix" --responses "$media/demo.responses" --transcript "$work/run.txt" \
  "$media" 2>"$work/err" || status=$?
[ "$status" = 0 ] || { cat "$work/err" >&2; fail "the installed melodora-setup ended with $status"; }
grep -q 'Melodora32 Setup was completed successfully.' "$work/run.txt" || fail "the transcript does not end in success"
cmp -s "$bin/qlremove" "$work/prefix/drive_c/windows/QLREMOVE.EXE" || fail "QLREMOVE.EXE is not the installed qlremove"
"$bin/mlmachine" --prefix "$work/prefix" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
  >/dev/null || fail "the installed mlmachine cannot read the prefix"

rm "$bin/melodora-install"
status=0
"$bin/melodora-setup" --prefix "$work/prefix2" --responses "$media/demo.responses" "$media" 2>"$work/err" || status=$?
[ "$status" = 2 ] || fail "without its installer melodora-setup ended with $status, not 2"
grep -qF "$bin/melodora-install is missing" "$work/err" || { cat "$work/err" >&2; fail "the missing installer is not named"; }
echo "installed programs run from $work/inst"
