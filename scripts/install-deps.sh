#!/usr/bin/env bash
# Installs, from Debian's packages, what building (and, with "test" or
# "bench", testing or benchmarking; with "package-check", installing its
# package in a container) the agent needs. Idempotent: packages
# already present are left alone and nothing is fetched when none is missing.
set -euo pipefail

purpose=${1:-build}

build_packages=(g++ cmake make pkg-config libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libc-ares-dev
                libmariadb-dev libpq-dev libgtest-dev libgmock-dev python3 dpkg-dev)
test_packages=(nginx-light libnginx-mod-http-echo redis-server mariadb-server postgresql openssl clang-16
               libclang-rt-16-dev procps iproute2 podman runc catatonit busybox-static lintian systemd
               chromium-headless-shell clang-format)
bench_packages=(libbenchmark-dev)
package_check_packages=(mmdebstrap podman runc)

case "$purpose" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  bench) wanted=("${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") ;;
  package-check) wanted=("${build_packages[@]}" "${package_check_packages[@]}") ;;
  *) echo "usage: $0 [build|test|bench|package-check]" >&2; exit 2 ;;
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

# Another package manager run (an unattended upgrade, a second checkout's
# make) holds apt's locks for a while: wait for it instead of failing.
apt_waiting() {
  local tries=0 out
  while ! out=$("$@" 2>&1); do
    if [[ $out != *"Could not get lock"* && $out != *"Unable to acquire"* ]] || ((++tries >= 120)); then
      printf '%s\n' "$out" >&2
      return 1
    fi
    sleep 5
  done
  printf '%s\n' "$out"
}

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt_waiting apt-get -o DPkg::Lock::Timeout=600 update -qq
apt_waiting apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
