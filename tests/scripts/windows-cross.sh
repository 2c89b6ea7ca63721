#!/usr/bin/env bash
# The Windows lateryn.exe under wine and the Linux lateryn open each other's
# capsules: one seals (round 1000, allowed in the past), the other opens with
# round 1000's genuine signature. Once with Latin names, once with Cyrillic
# ones; spaces in both. Then a capsule whose ciphertext is payload.bin, a few
# MiB, each way.
#   tests/scripts/windows-cross.sh LINUX_LATERYN WINDOWS_LATERYN_EXE
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/common.sh
linux=$(realpath "$1")
windows=$(realpath "$2")
source scripts/lib/windows.sh
# Wine's own services outlive the program that started them, holding on to its
# output: start them first, on no output, so that $(...) below ends.
wineserver -p 30 </dev/null >/dev/null 2>&1 || true  # fails when one runs already
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
proof=$(quicknet_beacon_json 1000)
# Wine's drive Z: is the Linux root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
on_windows() { wine "$windows" "$@" </dev/null; }

passed=0 failed=0
check() { # what, command...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $what" >&2; fi
}
same_text() { # file expected
  [ -f "$1" ] && [ "$(cat "$1")" = "$2" ] || { echo "  $1 does not hold '$2'" >&2; return 1; }
}

# One round in $1 (a folder name) with inputs, capsules and password file
# named $2..$6: from-Windows folder, capsules folder, Windows input, Linux
# input, password file.
round() {
  local top="$work/$1" from_windows="$work/$1/$2" from_linux="$work/$1/$3" capsules=$4 letter=$5 note=$6
  mkdir -p "$from_windows/$capsules" "$from_linux/$capsules"
  printf 'correct horse battery staple\n' >"$top/$7"
  local password="$top/$7"

  # Windows seals, Linux opens.
  printf 'Привет с Windows' >"$from_windows/$letter.txt"
  local sealed
  sealed=$(on_windows seal "$(winpath "$from_windows/$letter.txt")" --at "2023-08-23 15:59:24" --allow-past \
    --out "$(winpath "$from_windows/$capsules/$letter.zorb")" --password-file "$(winpath "$password")" \
    --title "Письмо" | tr -d '\r') || true
  check "$1: lateryn.exe seals" grep -q "^Капсула записана: Z:.*$letter.zorb\$" <<<"$sealed"
  check "$1: lateryn.exe seals to round 1000" grep -q '(round 1000)$' <<<"$sealed"
  check "$1: lateryn opens what lateryn.exe sealed" \
    "$linux" open "$from_windows/$capsules/$letter.zorb" --proof "$proof" --password-file "$password"
  check "$1: the opened file has the sealed name and bytes" \
    same_text "$from_windows/$capsules/$letter.txt" 'Привет с Windows'

  # Linux seals, Windows opens; the opened file never replaces one that is there.
  printf 'Привет с Linux' >"$from_linux/$note.txt"
  check "$1: lateryn seals" "$linux" seal "$from_linux/$note.txt" --at "2023-08-23 15:59:24" --allow-past \
    --out "$from_linux/$capsules/$note.zorb" --password-file "$password"
  printf 'занято' >"$from_linux/$capsules/$note.txt"
  check "$1: lateryn.exe opens what lateryn sealed" on_windows open "$(winpath "$from_linux/$capsules/$note.zorb")" \
    --proof "$proof" --password-file "$(winpath "$password")"
  check "$1: lateryn.exe keeps the file that was there" same_text "$from_linux/$capsules/$note.txt" 'занято'
  local opened
  opened=$(find "$from_linux/$capsules" -name "$note*.txt" ! -name "$note.txt")
  check "$1: lateryn.exe writes the plaintext beside it" same_text "${opened:-none}" 'Привет с Linux'
  check "$1: lateryn.exe verifies what lateryn sealed" on_windows verify "$(winpath "$from_linux/$capsules/$note.zorb")"
}

# A capsule with payload.bin in $1 (a folder name) from a file of $2 MiB
# named $3, sealed by $4 (windows or linux) and opened and verified by the other.
payload_round() {
  local folder="$work/$1" size=$2 name=$3 sealer=$4
  mkdir -p "$folder/opened"
  head -c "$((size * 1024 * 1024 + 13))" /dev/urandom >"$folder/$name"
  printf 'correct horse battery staple\n' >"$folder/пароль.txt"
  local password="$folder/пароль.txt" capsule="$folder/$name.zorb"
  if [ "$sealer" = windows ]; then
    check "$1: lateryn.exe seals payload.bin" on_windows seal "$(winpath "$folder/$name")" --payload-bin \
      --at "2023-08-23 15:59:24" --allow-past --out "$(winpath "$capsule")" --password-file "$(winpath "$password")"
    check "$1: lateryn verifies it" "$linux" verify "$capsule"
    check "$1: lateryn opens it" "$linux" open "$capsule" --proof "$proof" --password-file "$password" \
      --out "$folder/opened/$name"
  else
    check "$1: lateryn seals payload.bin" "$linux" seal "$folder/$name" --payload-bin \
      --at "2023-08-23 15:59:24" --allow-past --out "$capsule" --password-file "$password"
    check "$1: lateryn.exe verifies it" on_windows verify "$(winpath "$capsule")"
    check "$1: lateryn.exe opens it" on_windows open "$(winpath "$capsule")" --proof "$proof" \
      --password-file "$(winpath "$password")" --out "$(winpath "$folder/opened/$name")"
  fi
  check "$1: payload.bin is in the container" bash -c 'unzip -l "$1" | grep -q " payload\.bin$"' _ "$capsule"
  check "$1: the opened file has the sealed bytes" cmp -s "$folder/$name" "$folder/opened/$name"
}

round latin "from windows" "from linux" capsules "letter home" note password.txt
round cyrillic "с Windows" "с Linux" капсулы "письмо домой" заметка пароль.txt
payload_round "большой с Windows" 3 "видео лета.mkv" windows
payload_round "большой с Linux" 3 "видео зимы.mkv" linux

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
