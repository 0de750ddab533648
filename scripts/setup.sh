#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Each file in scripts/packages/ lists packages one per line ('#' starts a comment).
# Quick when everything is present: apt is only called for what is missing. Then every program the
# build and the tests run is started once (programs.txt), so that a missing one fails here by name.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(cat "$here"/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)

mapfile -t installed < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' | sort -u)
mapfile -t missing < <(comm -23 <(printf '%s\n' "${wanted[@]}") <(printf '%s\n' "${installed[@]}"))

if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Every outside program the build and the tests run must start, not only be installed: a package
# can install a program that dies at start for a module that is only recommended. Each line of
# programs.txt is a program with harmless arguments; it must exit with status 0 (or one of the
# statuses after "|" on its line).
failed=()
while IFS= read -r line; do
  line=${line%%#*}
  [[ -n "${line// /}" ]] || continue
  command_part=${line%%|*}
  allowed="0"
  [[ "$line" == *"|"* ]] && allowed="0 ${line#*|}"
  read -r -a words <<<"$command_part"
  status=0
  output=$(timeout 60 "${words[@]}" </dev/null 2>&1) || status=$?
  if [[ " $allowed " != *" $status "* ]]; then
    first_line=$(printf '%s\n' "$output" | sed -n '/./{p;q}')
    echo "setup: ${words[0]} cannot start (\`${command_part% }\` exited with $status): ${first_line:-no output}" >&2
    failed+=("${words[0]}")
  fi
done <"$here/programs.txt"
if ((${#failed[@]} > 0)); then
  echo "setup: failed: ${failed[*]}" >&2
  exit 1
fi
