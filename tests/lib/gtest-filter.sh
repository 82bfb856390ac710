#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs PROBE_TEST with a --gtest_filter, once each of its positive patterns
# (those before the first "-") selects at least one test: a test renamed, or a pattern misspelt,
# would otherwise leave its part of the filter selecting nothing, and the
# run would pass on less than it says. Fails, naming the pattern, if one
# selects nothing; otherwise it is PROBE_TEST's run, and its status.
#
#   gtest-filter.sh PROBE_TEST FILTER [ARGUMENT...]
set -uo pipefail
source "$(dirname "$0")/core.sh"
probe_test=$1 filter=$2
test_name=${probe_test##*/}
shift 2
IFS=: read -r -a patterns <<<"${filter%%-*}"
for pattern in "${patterns[@]}"; do
  # Tests are listed indented under their suite.
  if ! "$probe_test" --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
    fail "the filter's pattern $pattern selects no test of $probe_test"
    exit 1
  fi
done
exec "$probe_test" --gtest_filter="$filter" "$@"
