#!/usr/bin/env bash
# Installs what a fresh machine lacks to build and test the project. Safe to run again.
set -euo pipefail
packages=(cmake ninja-build ccache g++ clang libclang-rt-14-dev python3
          libgtest-dev libgmock-dev libbenchmark-dev libc-bin iproute2 procps
          libsqlite3-dev libabsl-dev libre2-dev rpcbind tmux
          corosync libcpg-dev libquorum-dev libvotequorum-dev libcmap-dev libcfg-dev pkg-config nftables
          vdeplug vde-wirefilter tcpdump)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
