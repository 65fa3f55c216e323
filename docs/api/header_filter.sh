#!/bin/sh
# Doxygen's INPUT_FILTER: header_filter.awk over the header $1, whose
# class, if it has one, is named after the file.
stem=$(basename "$1" .h)
exec awk -v stem="$stem" -f "$(dirname "$0")/header_filter.awk" "$1" "$1"
