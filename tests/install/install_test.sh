#!/bin/bash
# What `cmake --install` puts under a prefix, and whether the installed pieces are what a Debian
# desktop expects: the exact file list, the desktop entry and the AppStream file valid, every
# option of --help on the manual page, and the shell completion answering.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CASE
set -u
build=$1 source=$2 case=$3
fail() { echo "FAIL: $*"; exit 1; }

case $case in
layout)
  dest=$(mktemp -d) && trap 'rm -rf "$dest"' EXIT
  DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
  actual=$(cd "$dest" && find . -type f -o -type l | sort)
  expected=$(sort "$source/tests/install/installed_files.txt")
  [ "$actual" = "$expected" ] || fail "installed files differ from installed_files.txt:
$(diff <(echo "$expected") <(echo "$actual"))"
  for entry in "$dest"/usr/share/applications/*.desktop; do
    [ -e "$entry" ] || continue
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
  done
  for metainfo in "$dest"/usr/share/metainfo/*.xml; do
    [ -e "$metainfo" ] || continue
    appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
  done
  ;;
manual)
  # Each option that a program's --help names appears on its manual page.
  for program in "$build"/vexlan-cli "$build"/vexlan; do
    [ -x "$program" ] || continue
    name=$(basename "$program")
    page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$source/docs/$name.1")
    options=$(QT_QPA_PLATFORM=offscreen "$program" --help | grep -oE -- '--?[a-z][a-z-]*' | sort -u)
    [ -n "$options" ] || fail "$name --help names no option"
    for option in $options; do
      grep -qF -- "$option" <<<"$page" || fail "$option of $name --help is missing from docs/$name.1"
    done
  done
  ;;
completion)
  source "$source/packaging/vexlan-cli.bash"
  offers() {  # offers WORD... : what Tab offers for the last word
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
    _vexlan_cli 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
  }
  commands=$("$build"/vexlan-cli --help | sed -n 's/^ *\(Usage:\)\? *vexlan-cli \([a-z-]*\).*/\2/p' | sort -u)
  for command in $commands; do
    offers vexlan-cli "" | grep -qx -- "$command" || fail "no completion of the command $command"
  done
  for option in --password-file --help; do
    offers vexlan-cli encode - | grep -qx -- "$option" || fail "no completion of encode $option"
  done
  dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
  touch "$dir/notes.txt"
  offers vexlan-cli encode "$dir/no" | grep -qx -- "$dir/notes.txt" || fail "no file name completion"
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
