#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the service need.
# Idempotent; run as root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libyaml-dev zlib1g-dev libdeflate-dev libzstd-dev zstd
  libprotobuf-dev protobuf-compiler libfmt-dev
  libssl-dev libcrypt-dev openssl curl
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux mount procps python3 fuse3 libfuse3-dev
)

# Real Prometheus tools and clients for the ecosystem tests, systemd-analyze
# for the unit check, a headless browser for the landing page, and Debian's
# package checker. Installed when possible; the tests that need them skip
# with a message when they are missing, so a failure here is not fatal.
optional=(
  prometheus python3-prometheus-client systemd chromium lintian
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
optional_missing=()
for p in "${optional[@]}"; do
  installed "$p" || optional_missing+=("$p")
done
if ((${#missing[@]} == 0 && ${#optional_missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  if ((${#missing[@]} > 0)); then
    echo "install-deps: need root to install: ${missing[*]}" >&2
    exit 1
  fi
  echo "install-deps: not root; optional packages left out: ${optional_missing[*]}" >&2
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if ((${#missing[@]} > 0)); then
  apt-get -o DPkg::Lock::Timeout=600 update
  apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
else
  apt-get -o DPkg::Lock::Timeout=600 update || true
fi
if ((${#optional_missing[@]} > 0)); then
  if ! apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${optional_missing[@]}"; then
    # One unavailable package must not keep the others out.
    for p in "${optional_missing[@]}"; do
      apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "$p" ||
        echo "install-deps: optional package $p could not be installed; the tests that need it are skipped" >&2
    done
  fi
fi
