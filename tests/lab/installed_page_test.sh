#!/bin/sh
# The lab's broker configuration as this build installs it: its http_dir is the folder where the same install
# put the lab page, whatever the prefix.
#   installed_page_test.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" >/dev/null
conf=$(find "$stage" -path '*/examples/lab/mosquitto.conf')
[ -n "$conf" ] || { echo "FAILED: no examples/lab/mosquitto.conf installed"; exit 1; }
dir=$(sed -n 's/^http_dir //p' "$conf")
if [ ! -f "$stage$dir/index.html" ]; then
  echo "FAILED: ${conf#"$stage"}: http_dir $dir holds no lab page; it went to: $(find "$stage" -name index.html | sed "s|^$stage||")"
  exit 1
fi
for acl in pasteurizer.acl pasteurizer-page.acl; do
  [ -f "$(dirname "$conf")/$acl" ] || { echo "FAILED: $acl not installed beside it"; exit 1; }
done
echo "ok: ${conf#"$stage"}: http_dir $dir holds the lab page"
