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
  libmetis-dev libsuitesparse-dev libopenblas-dev \
  libblas3 liblapack3 libgfortran5 locales >/dev/null
# A comma-decimal locale, so the tests can show that no number read or
# written depends on the process locale.
$SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || echo "de_DE.UTF-8 unavailable: the locale test will be skipped"

python3 -m pip install -q --root-user-action=ignore "scikit-build-core>=0.10" pytest numpy scipy hypothesis
# Peer engines and code libraries, used only by cross-check tests and bench/.
python3 -m pip install -q --root-user-action=ignore sectionproperties concreteproperties structuralcodes \
  openseespy PyNiteFEA || echo "peer packages unavailable: their cross-checks will be skipped"
# Sparse direct solvers compared in bench/ only. scikit-sparse is built here
# against SuiteSparse and the installed numpy; scipy.optimize imports it when
# present, so a build that does not load would break scipy itself: it is
# removed again rather than kept broken.
python3 -m pip install -q --root-user-action=ignore pypardiso || echo "pypardiso unavailable: bench/ will skip it"
python3 -m pip install -q --root-user-action=ignore "scikit-sparse==0.4.15" || echo "scikit-sparse unavailable: bench/ will skip it"
if ! python3 -c "import scipy.optimize" >/dev/null 2>&1; then
  python3 -m pip uninstall -q -y --root-user-action=ignore scikit-sparse || true
  echo "scikit-sparse did not load beside this numpy: removed, bench/ will skip CHOLMOD"
fi
python3 -m pip install -q --root-user-action=ignore --no-build-isolation .

python3 examples/bridge.py
