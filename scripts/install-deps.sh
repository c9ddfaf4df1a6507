#!/usr/bin/env bash
# Installs, from Debian's packages, what building (and, with "test" or
# "bench", testing or benchmarking) the agent needs. Idempotent: packages
# already present are left alone and nothing is fetched when none is missing.
set -euo pipefail

purpose=${1:-build}

build_packages=(g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev
                libgtest-dev libgmock-dev python3 libpq-dev)
test_packages=(nginx-light libnginx-mod-http-echo openssl clang-16 libclang-rt-16-dev procps iproute2
               postgresql)
bench_packages=(libbenchmark-dev)

case "$purpose" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [build|test|bench]" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them as root, then run make again:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
