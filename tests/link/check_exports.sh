#!/usr/bin/env bash
# Fails when libnorvane5.so exports anything but the public interface: every
# defined dynamic symbol must belong to a class or function that a public
# header marks NW_EXPORT, or be an instantiation of the standard library's
# templates (which the standard library's headers export themselves).
# Usage: check_exports.sh LIBRARY INCLUDE_DIR
set -euo pipefail
library=$1
include=$2

# The names the public headers export: classes and free functions.
mapfile -t public < <(
  grep -rhoE 'class (\[\[nodiscard\]\] )?NW_EXPORT [A-Za-z_0-9]+' "$include" | awk '{print $NF}'
  grep -rhoE '^NW_EXPORT [^(]*[ *&]([A-Za-z_0-9]+)\(' "$include" | sed -E 's/.*[ *&]([A-Za-z_0-9]+)\($/\1/'
)
((${#public[@]} > 0)) || { echo "no NW_EXPORT names found under $include"; exit 1; }
names=$(IFS='|'; echo "${public[*]}")

# A symbol's owner: what is left of its demangled name once the special
# prefixes and a leading return type are gone, up to the first "(" or "<".
strip='s/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for .* in|(non-)?virtual thunk to|guard variable for) //'
bad=$(nm -DC --defined-only "$library" | cut -d' ' -f3- | sed -E "$strip" |
  grep -vE '^([A-Za-z_0-9:<>, *&]+ )?std::' |
  grep -vE "^([A-Za-z_0-9:<>,*& ]+ )?(nw::(detail::)?)?(${names})\b" || true)
count=$(nm -D --defined-only "$library" | wc -l)
if [[ -n $bad ]]; then
  echo "exported but not public ($(wc -l <<<"$bad") of $count):"
  echo "$bad"
  exit 1
fi
echo "$count exported symbols, all public"
