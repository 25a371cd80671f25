# Sourced by the tests that run the host as ./velthane runs it
# (tools/run-under-wine.sh), with their arguments HOST.exe WINEPREFIX WORKDIR:
# sets host, WINEPREFIX and Wine's environment, work, run, and fail, which
# counts failures in $failures.
set -u
host=$1
export WINEPREFIX=$2
tools=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tools" && pwd)
. "$tools/wine-env.sh"
work=$3
run=$tools/run-under-wine.sh
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
