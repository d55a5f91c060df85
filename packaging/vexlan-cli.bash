# bash completion for vexlan-cli: its commands, each command's options, and file names, through
# bash-completion's own helpers, so that names with blanks, quotes and directories complete as
# they do for other commands.

_vexlan_cli() {
  local cur prev words cword
  _init_completion -n = || return

  if ((cword == 1)); then
    COMPREPLY=($(compgen -W "encode decode cat verify detect idea-encode idea-decode recover
      --help --version" -- "$cur"))
    return
  fi
  local command=${words[1]}

  case $prev in
    --password-file | -p | --key-file | -k | --from)
      _filedir
      return
      ;;
    --jobs | -j)
      return # a number of threads
      ;;
  esac
  case $cur in
    --password-file=* | --key-file=* | --from=*)
      cur=${cur#*=}
      _filedir
      return
      ;;
  esac

  # After "--" every word is a name.
  local i
  for ((i = 2; i < cword; i++)); do
    if [[ ${words[i]} == -- ]]; then
      _filedir
      return
    fi
  done

  if [[ $cur == -* ]]; then
    local options="--help --version --"
    case $command in
      encode) options="--password-file --jobs --force --recursive $options" ;;
      decode | cat) options="--password-file --jobs --recursive $options" ;;
      verify) options="--password-file --jobs $options" ;;
      detect) options="--recursive $options" ;;
      idea-encode | idea-decode) options="--key-file --jobs $options" ;;
      recover) options="--from $options" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  _filedir
}

complete -F _vexlan_cli vexlan-cli
