#!/bin/sh
# Prints the zone's long address lists as host-file lines:
#   big.nw.test     150 addresses, 127.0.3.1 ... 127.0.3.150 (far more than
#                   a host record of 1040 bytes holds)
#   edge-N.nw.test  N addresses, 127.N.0.1 ... 127.N.0.N, for N = 60 ... 90
#                   (answers around the size of that record)
#   exactly1040.nw.test  81 addresses, 127.81.1.1 ... 127.81.1.81: with 64-bit
#                   pointers its record fills the 1040 bytes exactly
i=1
while [ "$i" -le 150 ]; do
  echo "127.0.3.$i big.nw.test"
  i=$((i + 1))
done
n=60
while [ "$n" -le 90 ]; do
  i=1
  while [ "$i" -le "$n" ]; do
    echo "127.$n.0.$i edge-$n.nw.test"
    i=$((i + 1))
  done
  n=$((n + 1))
done
i=1
while [ "$i" -le 81 ]; do
  echo "127.81.1.$i exactly1040.nw.test"
  i=$((i + 1))
done
