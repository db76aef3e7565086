#!/usr/bin/env bash
# Installs what is missing of the named package lists (scripts/packages/<list>.txt: build, run, test,
# bench) and, with --with-npm, the page-test npm packages from the committed lockfile. Quick when
# everything is there already. Usage: scripts/ensure-deps.sh [--with-npm] LIST...
set -euo pipefail
cd "$(dirname "$0")/.."

with_npm=0
lists=()
for arg in "$@"; do
  if [[ $arg == --with-npm ]]; then with_npm=1; else lists+=("$arg"); fi
done

wanted=()
for list in "${lists[@]}"; do
  mapfile -t -O "${#wanted[@]}" wanted < <(grep -v '^\s*#' "scripts/packages/$list.txt" | sed '/^\s*$/d')
done
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
# Node.js may come from elsewhere; only install Debian's when there is none.
if ((with_npm)) && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if ((with_npm)) && [[ -f package-lock.json ]]; then
  stamp=node_modules/.bx-lock-stamp
  if [[ ! -f $stamp ]] || ! cmp -s package-lock.json "$stamp"; then
    npm ci --no-audit --no-fund --loglevel=error
    cp package-lock.json "$stamp"
  fi
fi
