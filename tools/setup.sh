#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the benchmarks and the demo need. Safe to run again.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config python3
  libcurl4-openssl-dev libssl-dev libfmt-dev zlib1g-dev libbrotli-dev
  libsimdjson-dev rapidjson-dev nlohmann-json3-dev
  libstrophe-dev libexpat1-dev libwebsockets-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  prosody lua-unbound valgrind openssl clang-format ccache
  clang-14 libclang-rt-14-dev
  rabbitmq-server
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
