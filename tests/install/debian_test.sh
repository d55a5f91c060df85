#!/bin/bash
# The Debian source package agrees with the project it packages: the version of
# debian/changelog is the one of project(), debian/copyright holds LICENSE's holder and terms,
# and the .install files give each installed file to the package installed_files.txt names.
# Usage: debian_test.sh SOURCE_DIR PROJECT_VERSION CASE
set -u
source=$1 project_version=$2 case=$3
fail() { echo "FAIL: $*"; exit 1; }
debian=$source/debian

case $case in
version)
  # "vexlan (EPOCH:UPSTREAM-REVISION) ...": the upstream part is project()'s version.
  version=$(sed -n '1s/^vexlan (\([^)]*\)).*/\1/p' "$debian/changelog")
  [ -n "$version" ] || fail "the first line of debian/changelog names no version of vexlan"
  upstream=${version#*:}
  upstream=${upstream%-*}
  [ "$upstream" = "$project_version" ] ||
    fail "debian/changelog is at $upstream ($version), project() at $project_version"
  ;;
copyright)
  holder=$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")
  [ -n "$holder" ] || fail "LICENSE names no holder"
  # The first paragraph of files, "Files: *", and its Copyright field.
  stated=$(awk '/^Files: \*$/ { files = 1 } files && /^Copyright: / { sub(/^Copyright: /, ""); print; exit }' \
    "$debian/copyright")
  [ "$stated" = "$holder" ] || fail "debian/copyright names \"$stated\", LICENSE \"$holder\""
  # The stand-alone License paragraph, unfolded: one leading blank off, " ." a blank line.
  terms=$(awk '/^License: Expat$/ { n++ } n == 2 && /^ / { print }' "$debian/copyright" |
    sed 's/^ //; s/^\.$//')
  licence=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
  [ -n "$terms" ] || fail "debian/copyright has no License: Expat paragraph with the terms"
  [ "$terms" = "$licence" ] || fail "the terms in debian/copyright differ from LICENSE:
$(diff <(echo "$licence") <(echo "$terms"))"
  ;;
split)
  # A line of PACKAGE.install is a path under debian/tmp or a folder of them, or a glob.
  owners() {
    local path=$1 install pattern
    for install in "$debian"/*.install; do
      while read -r pattern; do
        [ -z "$pattern" ] || [[ $pattern == \#* ]] && continue
        # shellcheck disable=SC2053  # the pattern is a glob
        if [[ $path == $pattern || $path == $pattern/* ]]; then
          basename "$install" .install
          break
        fi
      done <"$install"
    done
  }
  while read -r package path; do
    path=${path#./}
    found=$(owners "$path" | tr '\n' ' ')
    [ "$found" = "$package " ] || fail "$path goes into ${found:-no package }instead of $package"
  done <"$source/tests/install/installed_files.txt"
  # And no line of an .install file names what is not installed.
  for install in "$debian"/*.install; do
    while read -r pattern; do
      [ -z "$pattern" ] || [[ $pattern == \#* ]] && continue
      awk '{ sub(/^\.\//, "", $2); print $2 }' "$source/tests/install/installed_files.txt" |
        while read -r path; do
          [[ $path == $pattern || $path == $pattern/* ]] && echo "$path"
        done | grep -q . || fail "$(basename "$install"): $pattern is no installed file"
    done <"$install"
  done
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
