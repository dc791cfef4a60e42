#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks what a user's
# machine would get: the package's fields and Depends, every file and link
# it holds, the menu entry and icons, and the installed program, started
# through its link in /usr/bin, exporting one part of a small clip headless
# with ffmpeg, ffprobe and the census helper found next to it.
#
# check_package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_equal() {  # what, got, wanted
  [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}

identity=$source_dir/src/base/identity.h
app_id=$(sed -n 's/.* ID = "\([^"]*\)".*/\1/p' "$identity")
version=$(sed -n 's/.* VERSION = "\([^"]*\)".*/\1/p' "$identity")
[ -n "$app_id" ] && [ -n "$version" ] || { echo "no id or version in $identity"; exit 1; }

# The package, written outside the build folder.
if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "cpack failed"
  exit 1
fi
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || { ls -l "$work/out"; echo "expected one .deb"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
expect_equal "file name" "$(basename "$deb")" "kelvane_${version}_${arch}.deb"

# Fields.
expect_equal Package "$(dpkg-deb -f "$deb" Package)" kelvane
expect_equal Version "$(dpkg-deb -f "$deb" Version)" "$version"
expect_equal Architecture "$(dpkg-deb -f "$deb" Architecture)" "$arch"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names alone, one a line, without their versions.
sed 's/([^)]*)//g; s/ //g' <<<"$depends" | tr ',' '\n' >"$work/depends"
# The libraries (found by dpkg-shlibdeps) and the programs and plugins run.
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libsoup-3.0-0 libmpv2 libbrotli1 libgstreamer1.0-0 libfmt9 \
  libstdc++6 ffmpeg gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
  gstreamer1.0-libav xdg-utils; do
  grep -qxF "$needed" "$work/depends" || fail "Depends lacks $needed"
done
for build_only in libgtest-dev googletest cmake nodejs; do
  if grep -qxF "$build_only" "$work/depends"; then fail "Depends names the build tool $build_only"; fi
done

# Every file and link, and nothing else (no test or benchmark program).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sort >"$work/contents"
{
  echo "./usr/bin/kelvane -> ../lib/kelvane/kelvane"
  echo "./usr/lib/kelvane/ffmpeg -> /usr/bin/ffmpeg"
  echo "./usr/lib/kelvane/ffprobe -> /usr/bin/ffprobe"
  echo "./usr/lib/kelvane/kelvane"
  echo "./usr/lib/kelvane/kelvane-census"
  echo "./usr/lib/kelvane/kelvane-export"
  echo "./usr/share/applications/$app_id.desktop"
  for size in 32x32 128x128 256x256 512x512; do echo "./usr/share/icons/hicolor/$size/apps/$app_id.png"; done
} | sort >"$work/wanted"
if ! diff -u "$work/wanted" "$work/contents"; then fail "the package's files differ from the layout above"; fi

# Unpacked into a scratch root, as dpkg would install it.
root=$work/root
dpkg -x "$deb" "$root"
for program in kelvane kelvane-census kelvane-export; do
  path=$root/usr/lib/kelvane/$program
  [ -x "$path" ] || fail "$program is not executable"
  file -b "$path" | grep -q "ELF.*, stripped" || fail "$program is not a stripped program: $(file -b "$path")"
done
[ "$(realpath "$root/usr/bin/kelvane")" = "$root/usr/lib/kelvane/kelvane" ] ||
  fail "usr/bin/kelvane does not lead to usr/lib/kelvane/kelvane"
for tool in ffmpeg ffprobe; do
  "$root/usr/lib/kelvane/$tool" -version >/dev/null 2>&1 || fail "usr/lib/kelvane/$tool does not run"
done

# The menu entry: valid, starting the program through the link in PATH,
# with icons of the sizes their folders name.
desktop=$root/usr/share/applications/$app_id.desktop
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $app_id.desktop"
else
  fail "desktop-file-validate is missing (desktop-file-utils)"
fi
expect_equal "Exec" "$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")" kelvane
expect_equal "Icon" "$(sed -n 's/^Icon=//p' "$desktop")" "$app_id"
expect_equal "StartupWMClass" "$(sed -n 's/^StartupWMClass=//p' "$desktop")" "$app_id"
for size in 32x32 128x128 256x256 512x512; do
  icon=$root/usr/share/icons/hicolor/$size/apps/$app_id.png
  file -b "$icon" | grep -q "PNG image data, ${size/x/ x }," || fail "$size icon is $(file -b "$icon")"
done

# The installed program, started through usr/bin/kelvane, exports a part
# of a small clip headless: it finds the export program, ffprobe, ffmpeg
# and the census helper in usr/lib/kelvane although it was started through
# the link.
clip=$work/clip.mp4
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i sine=frequency=440:duration=4 \
  -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac -shortest "$clip"
mkdir "$work/parts"
set +e
KELVANE_SELFTEST="$clip|1|2|$work/parts" "$root/usr/bin/kelvane" >"$work/selftest.out" 2>"$work/selftest.err"
code=$?
set -e
if [ $code -ne 0 ]; then
  cat "$work/selftest.out" "$work/selftest.err"
  fail "the installed program's headless export ended with $code"
fi
result=$(sed -n 's/^RESULT //p' "$work/selftest.out")
python3 - "$result" <<'PY' || fail "the headless export's result is not a good, checked part"
import json, os, sys
r = json.loads(sys.argv[1])
assert r["ok"] is True, r
assert r["readable"] is True, r          # the census helper ran
assert r["checks"] and all(c["ok"] for c in r["checks"]), r["checks"]
assert os.path.getsize(r["output"]) == r["bytes"] > 0, r
PY

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kelvane_${version}_${arch}.deb: fields, files, links, menu entry and headless export are as expected"
