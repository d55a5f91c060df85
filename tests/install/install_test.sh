#!/bin/bash
# What `cmake --install` puts under a prefix (installed_files.txt: each file and the Debian
# package it goes into), and whether the installed pieces are what a Debian desktop expects:
# the exact file list, the desktop entry and the AppStream file valid, the
# container known by its type, every option of --help on the manual page, and the shell
# completion answering.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR CASE with-window|without-window
set -u
build=$1 source=$2 case=$3 installed=$4
fail() { echo "FAIL: $*"; exit 1; }

case $case in
layout)
  dest=$(mktemp -d) && trap 'rm -rf "$dest"' EXIT
  DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
  actual=$(cd "$dest" && find . -type f -o -type l | sort)
  # A build without the window installs the files of the package vexlan-cli alone.
  if [ "$installed" = with-window ]; then
    expected=$(awk '{ print $2 }' "$source/tests/install/installed_files.txt" | sort)
  else
    expected=$(awk '$1 == "vexlan-cli" { print $2 }' "$source/tests/install/installed_files.txt" | sort)
  fi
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
filetype)
  # The installed tree's MIME definition and desktop entry, read as a desktop reads them
  # (xdg-mime under GNOME asks GIO), with the system's database beside them and nothing of the
  # user who runs the test.
  dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
  DESTDIR=$dir/root cmake --install "$build" --prefix /usr >/dev/null || fail "cmake --install failed"
  share=$dir/root/usr/share
  update-mime-database "$share/mime" || fail "update-mime-database failed"
  update-desktop-database "$share/applications" || fail "update-desktop-database failed"
  mkdir "$dir/home" "$dir/files"
  desktop() {
    env -i PATH="$PATH" HOME="$dir/home" XDG_CURRENT_DESKTOP=GNOME XDG_DATA_HOME="$dir/home/data" \
      XDG_CONFIG_HOME="$dir/home/config" XDG_DATA_DIRS="$share:/usr/share" "$@"
  }
  printf 'secret-pass\n' >"$dir/password"
  printf 'a letter\n' >"$dir/files/letter"
  : >"$dir/files/empty"
  "$build/vexlan-cli" encode --password-file "$dir/password" "$dir/files/letter" "$dir/files/empty" ||
    fail "vexlan-cli encode failed"
  printf 'DES keys are short.\n' >"$dir/files/note"
  printf '\0DES \0 one byte late' >"$dir/files/late"
  # The magic and its zero, but no zeros at offsets 13 to 15: text that a person typed.
  printf 'DES \0 written by hand' >"$dir/files/typed"
  # Names without an extension, so that only the contents decide.
  for case in "letter application/x-vexlan-des" "empty application/x-vexlan-des" \
    "note other" "late other" "typed other"; do
    read -r name wanted <<<"$case"
    type=$(desktop xdg-mime query filetype "$dir/files/$name")
    [ -n "$type" ] || fail "xdg-mime gives no type for $name"
    if [ "$wanted" = other ]; then
      [ "$type" != application/x-vexlan-des ] || fail "$name is taken for a container"
    else
      [ "$type" = "$wanted" ] || fail "$name is $type, not $wanted"
    fi
  done
  # The icon that a file manager looks up first for a container is installed.
  icon=$(desktop gio info -a standard::icon "$dir/files/letter" | sed -n 's/^ *standard::icon: \([^,]*\).*/\1/p')
  compgen -G "$share/icons/hicolor/*/mimetypes/$icon.*" >/dev/null || fail "no installed icon $icon"
  default=$(desktop xdg-mime query default application/x-vexlan-des)
  [ "$default" = org.vexlan.Vexlan.desktop ] || fail "the default program for a container is '$default'"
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
  # As bash runs it: bash-completion loaded first, its helpers reading the line and the cursor.
  completions=/usr/share/bash-completion/bash_completion
  [ -r "$completions" ] || fail "bash-completion is not installed ($completions)"
  source "$completions"
  source "$source/packaging/vexlan-cli.bash"
  offers() {  # offers WORD... : what Tab offers for the last word
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
    COMP_LINE="$*" COMP_POINT=${#COMP_LINE}
    _vexlan_cli vexlan-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}"
  }
  help=$("$build"/vexlan-cli --help)
  commands=$(sed -n 's/^ *\(Usage:\)\? *vexlan-cli \([a-z-]*\).*/\2/p' <<<"$help" | sort -u)
  for command in $commands; do
    offers vexlan-cli "" | grep -qx -- "$command" || fail "no completion of the command $command"
  done
  for option in --password-file --help; do
    offers vexlan-cli encode - | grep -qx -- "$option" || fail "no completion of encode $option"
  done
  # Each option of a command's usage line, for that command, by its long name.
  long_of() { sed -n "s/^ *$1, \(--[a-z-]*\).*/\1/p" <<<"$help"; }
  sed -n 's/^ *\(Usage:\)\? *vexlan-cli \([a-z-]*\)\(.*\)/\2\3/p' <<<"$help" |
    while read -r command rest; do
      for option in $(grep -oE -- '\[--?[a-zA-Z][a-z-]*' <<<"$rest" | tr -d '['); do
        [[ $option == --* ]] || option=$(long_of "$option")
        [ -n "$option" ] || fail "an option of $command has no long name in --help"
        offers vexlan-cli "$command" - | grep -qx -- "$option" ||
          fail "no completion of $command $option"
      done
    done || exit 1
  dir=$(mktemp -d) && trap 'rm -rf "$dir"' EXIT
  touch "$dir/notes.txt"
  offers vexlan-cli encode "$dir/no" | grep -qx -- "$dir/notes.txt" || fail "no file name completion"
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
