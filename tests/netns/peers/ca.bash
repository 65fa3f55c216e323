# Sourced by the peer scripts (not a peer itself: test.sh runs only *.sh).

# make_test_ca DIR: a CA of the test run's own and the certificates its TLS
# peers show, made with the openssl command line into DIR (once; a second
# call finds them made):
#   ca.pem            the CA (its key ca.key stays in DIR)
#   server.pem/.key   tls.nw.test, localhost and 127.0.0.1, by the CA
#   expired.pem/.key  the same names, by the CA, valid only in 2020
#   other.pem/.key    other.nw.test only, by the CA
#   self.pem/.key     tls.nw.test, signed by itself
#   client.pem/.key   a client certificate by the CA (CN nwtest-client)
make_test_ca() {
  local dir=$1
  [[ -e $dir/client.pem ]] && return 0
  mkdir -p "$dir"
  local names="subjectAltName=DNS:tls.nw.test,DNS:localhost,IP:127.0.0.1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 \
    -subj "/O=norvane5 tests/CN=norvane5 test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  # openssl ca: the only command line that signs with dates in the past.
  mkdir -p "$dir/db"
  : >"$dir/db/index.txt"
  echo 1000 >"$dir/db/serial"
  cat >"$dir/db/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $dir/db/index.txt
serial = $dir/db/serial
new_certs_dir = $dir/db
certificate = $dir/ca.pem
private_key = $dir/ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = copy
[any]
commonName = supplied
CNF
  local name subject san dates
  for name in server expired other client; do
    subject="/CN=tls.nw.test" san=$names dates=(-days 30)
    case $name in
      expired) dates=(-startdate 20200101000000Z -enddate 20200201000000Z) ;;
      other) subject="/CN=other.nw.test" san="subjectAltName=DNS:other.nw.test" ;;
      client) subject="/CN=nwtest-client" san="extendedKeyUsage=clientAuth" ;;
    esac
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "$subject" \
      -addext "$san" -keyout "$dir/$name.key" -out "$dir/db/$name.csr" 2>/dev/null
    openssl ca -batch -config "$dir/db/ca.cnf" "${dates[@]}" -in "$dir/db/$name.csr" \
      -out "$dir/$name.pem" -notext 2>/dev/null
  done
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30 -subj "/CN=tls.nw.test" \
    -addext "$names" -keyout "$dir/self.key" -out "$dir/self.pem" 2>/dev/null
  chmod a+rX "$dir"
  chmod a+r "$dir"/*.pem
}

# ngircd_tls_config CONF DIR OUT: the chat server's configuration CONF with
# a TLS port (6697) showing DIR's server certificate, written to OUT.
ngircd_tls_config() {
  local conf=$1 dir=$2 out=$3
  {
    cat "$conf"
    printf '\n[SSL]\n\tCertFile = %s\n\tKeyFile = %s\n\tPorts = 6697\n' "$dir/server.pem" "$dir/server.key"
  } >"$out"
}
