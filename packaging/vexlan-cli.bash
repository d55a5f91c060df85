# bash completion for vexlan-cli: its commands, each command's options, and file names.

_vexlan_cli() {
  local cur prev command i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}

  if [[ $COMP_CWORD -eq 1 ]]; then
    COMPREPLY=($(compgen -W "encode decode cat detect idea-encode idea-decode recover --help --version" -- "$cur"))
    return
  fi
  command=${COMP_WORDS[1]}

  # An option that takes a file name, or anything after "--": file names only.
  case $prev in
    --password-file | --key-file | --from)
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
      ;;
  esac
  for ((i = 2; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      COMPREPLY=($(compgen -f -- "$cur"))
      compopt -o filenames 2>/dev/null
      return
    fi
  done

  if [[ $cur == -* ]]; then
    local options="--help --"
    case $command in
      encode | decode | cat) options="--password-file --jobs $options" ;;
      idea-encode | idea-decode) options="--key-file --jobs $options" ;;
      recover) options="--from $options" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _vexlan_cli vexlan-cli
