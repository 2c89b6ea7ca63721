#!/usr/bin/env bash
# The AppStream metainfo the package installs: appstreamcli finds nothing
# wrong in it beyond its id not being a reverse domain name (the project owns
# no domain to name), it launches the installed desktop file, and its newest
# release is the version being built.
#   metainfo_test.sh <metainfo.xml> <desktop file> <version>
set -euo pipefail
metainfo=$1 desktop=$2 version=$3
report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1 || true)
echo "$report"
if echo "$report" | grep -E '^[EW]:' | grep -vq 'cid-desktopapp-is-not-rdns'; then
  echo "appstreamcli reports errors or warnings"; exit 1
fi
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  { echo "the metainfo does not launch $(basename "$desktop")"; exit 1; }
first=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1)
[ "$first" = "<release version=\"$version\"" ] || { echo "newest release is $first, not $version"; exit 1; }
echo "metainfo: valid, launches $(basename "$desktop"), newest release $version"
