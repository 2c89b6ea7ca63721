# bash completion for lateryn: its commands, each command's options, and file
# names where a command takes a file. Stands alone (no bash-completion helpers).

_lateryn() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="seal open verify pack renew round help"
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return
  fi
  local options
  case ${COMP_WORDS[1]} in
    seal) options="--at --out --ics --force --title --owner --location --allow-past --payload-bin --password-file" ;;
    open) options="--proof --out --password-file" ;;
    verify) options="--json" ;;
    pack) options="--title --beacon" ;;
    renew | round) options="" ;;
    help)
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$cur")
      return
      ;;
    *) return ;;
  esac
  case $prev in
    # Values that are no file: leave them to the user.
    --at | --title | --owner | --location) return ;;
    --out | --ics | --password-file | --proof | --beacon)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --help" -- "$cur")
  elif [[ ${COMP_WORDS[1]} != round ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o filenames -o bashdefault -F _lateryn lateryn
