#!/usr/bin/env bash
# A few seconds of stress/soak across the faulty link (link.bash): the
# clients connect to the far end, which turns every connection back to the
# soak's listener, so each byte crosses the link twice. SOAK is the soak
# program; NW_FAULTNET_SOAK_SECONDS (5 unless set) is how long new
# exchanges start. Exits 77 (skipped) when the test run made no link.
set -euo pipefail
soak=$1
if [[ -z ${NW_TEST_FAULTY_FAR:-} ]]; then
  echo "NW_TEST_FAULTY_FAR is not set: the test run has no faulty link (test.sh says why)"
  exit 77
fi
exec "$soak" --host "$NW_TEST_FAULTY_FAR" --pairs 8 --max-block 65536 --every 5 \
  --seconds "${NW_FAULTNET_SOAK_SECONDS:-5}"
