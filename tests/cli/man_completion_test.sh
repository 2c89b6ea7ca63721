#!/usr/bin/env bash
# The manual pages render without a warning and name every command and option
# the tool's own help names; the bash completion completes them; the install
# rules put both where man and bash look.
# Usage: man_completion_test.sh LATERYN MAN_DIR COMPLETION_FILE BUILD_DIR
set -euo pipefail
tool=$1 man_dir=$2 completion=$3 build=$4
export LC_ALL=C.UTF-8 MANWIDTH=80
fail() { echo "FAIL: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for page in lateryn.1 lateryn-desktop.1; do
  for form in "$man_dir/$page" "$man_dir/$page.gz"; do
    [ -s "$form" ] || fail "$form was not built"
    warnings=$(man --warnings -l "$form" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $form: $warnings"
  done
  warnings=$(groff -man -ww -z -Tutf8 "$man_dir/$page" 2>&1)
  [ -z "$warnings" ] || fail "groff $page: $warnings"
done

# Every command and option of the tool's help is in its page.
commands="seal open verify pack renew round"
page_text=$(man -l "$man_dir/lateryn.1" 2>/dev/null)
options_of() { "$tool" help "$1" | grep -o -- '--[a-z][a-z-]*' | grep -vx -- '--help' | sort -u; }
for command in $commands help; do
  grep -q -- "^       $command" <<<"$page_text" || fail "lateryn(1) has no entry for $command"
done
for command in $commands; do
  for option in $(options_of "$command"); do
    grep -q -- "$option" <<<"$page_text" || fail "lateryn(1) does not name $option of $command"
  done
done

# What the completion offers for a command line typed up to its last word.
completions() {
  (cd "$scratch" && bash --norc --noprofile -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _lateryn; printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@")
}
expect() {
  local want=$1; shift
  local got; got=$(completions "$@" | paste -sd' ')
  [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}
registered=$(bash --norc --noprofile -c 'source "$1"; complete -p lateryn' _ "$completion")
[[ $registered == *"-F _lateryn"* ]] || fail "complete -p lateryn: $registered"
expect "--help --version help open pack renew round seal verify" lateryn ""
expect "seal" lateryn se
expect "renew round" lateryn r
expect "verify" lateryn help ve
for command in $commands; do
  expect "$( (options_of "$command"; echo --help) | sort | paste -sd' ')" lateryn "$command" --
done
expect "--password-file --payload-bin" lateryn seal letter.txt --pa
touch "$scratch/letter.txt" "$scratch/round-1000.json"
expect "letter.txt" lateryn seal let
expect "round-1000.json" lateryn open capsule.zorb --proof rou
expect "" lateryn seal letter.txt --at 20

# The install rules put both where man and bash-completion look.
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
for installed in usr/share/man/man1/lateryn.1.gz usr/share/man/man1/lateryn-desktop.1.gz \
                 usr/share/bash-completion/completions/lateryn; do
  [ -s "$scratch/root/$installed" ] || fail "not installed: $installed"
done
echo ok
