#!/usr/bin/env bash
# Fresh machine to a working tavo: system libraries, a virtual environment at
# .venv with the Python tools, the module itself (pip install .), then a small
# bridge example run from that environment.
#
# The distribution's own python3 refuses pip installs outside a virtual
# environment, so everything Python goes into .venv, made from $PYTHON
# (default: python3 on PATH). A .venv made by another interpreter is made
# anew. VENV names another folder for the environment.
set -euo pipefail
cd "$(dirname "$0")/.."
PYTHON=${PYTHON:-python3}
VENV=${VENV:-.venv}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build ccache pkg-config python3-venv python3-dev \
  libeigen3-dev libspectra-dev libtbb-dev libyaml-dev nlohmann-json3-dev libgtest-dev \
  libmetis-dev libsuitesparse-dev libopenblas-dev \
  libblas3 liblapack3 libgfortran5 locales >/dev/null
# A comma-decimal locale, so the tests can show that no number read or
# written depends on the process locale.
$SUDO localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || echo "de_DE.UTF-8 unavailable: the locale test will be skipped"

base_prefix() { "$1" -c 'import sys; print(sys.base_prefix)' 2>/dev/null || true; }
if [ -x "$VENV/bin/python" ] && [ "$(base_prefix "$VENV/bin/python")" = "$(base_prefix "$PYTHON")" ]; then
  echo "using the virtual environment $VENV"
else
  echo "making the virtual environment $VENV from $PYTHON"
  "$PYTHON" -m venv --clear "$VENV"
fi
PY="$VENV/bin/python"
# The module build runs as many compile jobs as JOBS says (default: the build tool's own choice).
if [ -n "${JOBS:-}" ]; then export CMAKE_BUILD_PARALLEL_LEVEL="$JOBS"; fi
pip_install() { "$PY" -m pip install -q --disable-pip-version-check "$@"; }

pip_install "scikit-build-core>=0.10" pytest numpy scipy hypothesis
# Peer engines and code libraries, used only by cross-check tests and bench/.
pip_install sectionproperties concreteproperties structuralcodes openseespy PyNiteFEA \
  || echo "peer packages unavailable: their cross-checks will be skipped"
# Sparse direct solvers compared in bench/ only. scikit-sparse is built here
# against SuiteSparse and the installed numpy; scipy.optimize imports it when
# present, so a build that does not load would break scipy itself: it is
# removed again rather than kept broken.
pip_install pypardiso || echo "pypardiso unavailable: bench/ will skip it"
pip_install "scikit-sparse==0.4.15" || echo "scikit-sparse unavailable: bench/ will skip it"
if ! "$PY" -c "import scipy.optimize" >/dev/null 2>&1; then
  "$PY" -m pip uninstall -q -y scikit-sparse || true
  echo "scikit-sparse did not load beside this numpy: removed, bench/ will skip CHOLMOD"
fi
pip_install --no-build-isolation .

"$PY" examples/bridge.py
echo
echo "tavo is installed in $VENV: $("$PY" -c 'import tavo; print(tavo.__file__)')"
echo "use it with $VENV/bin/python your_script.py, or after . $VENV/bin/activate; help(tavo) lists its entry points"
