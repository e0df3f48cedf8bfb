#!/usr/bin/env bash
# Fresh machine to a working tavo: system libraries, Python tools, the module
# itself (pip install .), then a small bridge example.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build ccache pkg-config \
  libeigen3-dev libspectra-dev libtbb-dev libyaml-dev nlohmann-json3-dev libgtest-dev \
  libblas3 liblapack3 libgfortran5 >/dev/null

python3 -m pip install -q --root-user-action=ignore "scikit-build-core>=0.10" pytest numpy scipy hypothesis
# Peer engines and code libraries, used only by cross-check tests and bench/.
python3 -m pip install -q --root-user-action=ignore sectionproperties concreteproperties structuralcodes \
  openseespy PyNiteFEA || echo "peer packages unavailable: their cross-checks will be skipped"
python3 -m pip install -q --root-user-action=ignore --no-build-isolation .

python3 examples/bridge.py
