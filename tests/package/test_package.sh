#!/usr/bin/env bash
# The package test: test_package.sh BUILD_DIR VERSION
#
# 1. cpack makes the .deb from the build; its contents and dependencies are checked.
# 2. The .deb is unpacked into a scratch root; the server from there seeds a demo register
#    from the data files it finds beside itself and answers, and the client from there
#    signs in to it, finds the shipped templates and writes nothing beside itself.
# 3. As root, with dpkg and apt-get: the package is installed with apt-get (nothing else: the
#    libraries the build used are there, so nothing is downloaded), the account and folder of the
#    server are checked, the installed server runs as that account and the installed client
#    works with it; then the package is purged and what the installation made is removed.
#    A package "ketrilon" installed before the test is left alone (the step is skipped).
set -euo pipefail

build=$1
version=$2
arch=$(dpkg --print-architecture 2>/dev/null || true)
if ! command -v dpkg-deb >/dev/null || [ -z "$arch" ]; then
  echo "SKIP: dpkg is missing: the Debian package is built and checked only on Debian"
  exit 77
fi

scratch=$(mktemp -d /tmp/ketrilon-package-test.XXXXXX)
chmod 755 "$scratch"
server_pid=""
installed_here=""
user_made_here=""
folder_made_here=""

cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$installed_here" ]; then
    echo "removing the package"
    apt-get purge -y -q -o DPkg::Lock::Timeout=120 ketrilon >/dev/null 2>&1 || dpkg --purge ketrilon >/dev/null 2>&1 || true
  fi
  if [ -n "$folder_made_here" ] && [ -d /var/lib/ketrilon ]; then
    rmdir /var/lib/ketrilon 2>/dev/null || echo "note: /var/lib/ketrilon is not empty and was kept"
  fi
  if [ -n "$user_made_here" ] && getent passwd ketrilon >/dev/null; then
    deluser --system --quiet ketrilon >/dev/null 2>&1 || userdel ketrilon 2>/dev/null || true
    getent group ketrilon >/dev/null && { delgroup --system --quiet ketrilon >/dev/null 2>&1 || groupdel ketrilon 2>/dev/null || true; }
  fi
  rm -rf "$scratch"
  exit $status
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

# waits for "listening on HOST:PORT" in a server's output; prints the port
wait_for_port() {
  local out=$1 pid=$2
  for _ in $(seq 1 200); do
    local line
    line=$(grep -o 'listening on [0-9.]*:[0-9]*' "$out" 2>/dev/null || true)
    if [ -n "$line" ]; then echo "${line##*:}"; return 0; fi
    kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; return 1; }
    sleep 0.1
  done
  return 1
}

config_for() { # FOLDER PORT: the client's config.xml for a server on the loopback
  printf '<?xml version="1.0" encoding="UTF-8"?>\r\n<config>\r\n\t<connection>\r\n\t\t<ip>127.0.0.1</ip>\r\n\t\t<port>%s</port>\r\n\t</connection>\r\n</config>\r\n' "$2" >"$1/config.xml"
}

# --- 1. the package -------------------------------------------------------------------
echo "building the package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack did not make the package"; }
deb="$scratch/out/ketrilon_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$scratch/out" >&2; fail "no $deb"; }

dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' >"$scratch/contents"
for path in /usr/bin/ketrilon /usr/bin/ketrilon-server /usr/bin/ketrilon-desktop \
            /usr/share/ketrilon/data/отчет.xls "/usr/share/ketrilon/data/список НС и ПВ уник.xls" \
            /usr/share/ketrilon/data/MO.csv /usr/share/ketrilon/data/vrach.csv \
            /usr/share/applications/ketrilon.desktop \
            /usr/share/icons/hicolor/scalable/apps/ketrilon.svg \
            /usr/share/icons/hicolor/48x48/apps/ketrilon.png \
            /usr/lib/systemd/system/ketrilon-server.service \
            /usr/share/doc/ketrilon/README.md /usr/share/doc/ketrilon/copyright \
            /usr/share/doc/ketrilon/images/list.png; do
  grep -qxF -- "$path" "$scratch/contents" || fail "the package lacks $path"
done
# every picture the guide shows is shipped beside it
for picture in $(grep -o 'images/[^)]*\.png' "$(dirname "$0")/../../docs/USER-GUIDE.md" | sort -u); do
  grep -qxF -- "/usr/share/doc/ketrilon/$picture" "$scratch/contents" || fail "the package lacks the guide's $picture"
done
# no account file and no password: the demo accounts stay in the source tree
if grep -q 'logins\.csv$' "$scratch/contents"; then fail "the package ships an account file"; fi
if dpkg-deb --fsys-tarfile "$deb" | tar -xO --wildcards './usr/share/ketrilon/*' | grep -a 'ketrilon-demo-' >/dev/null; then
  fail "the package ships a demo password"
fi
recommends=$(dpkg-deb --field "$deb" Recommends)
echo "$recommends" | grep -qw sqlite3 || fail "Recommends lacks sqlite3 ($recommends)"
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# the names, without versions: from dpkg-shlibdeps the libraries, named by hand the rest
echo "$depends" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//' >"$scratch/depends"
for dep in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqcoro6network0 \
           libsqlite3-0 zlib1g qt6-qpa-plugins libqt6charts6 adduser; do
  grep -qxF "$dep" "$scratch/depends" || fail "Depends lacks $dep"
done
if command -v desktop-file-validate >/dev/null; then
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/ketrilon.desktop >"$scratch/ketrilon.desktop"
  desktop-file-validate "$scratch/ketrilon.desktop" || fail "the desktop entry is not valid"
fi
# (grep reads to the end: with -q it would stop at the match, and tar, cut off, fail the pipe)
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -x './postinst' >/dev/null || fail "the package has no postinst"

# --- 2. unpacked into a scratch root --------------------------------------------------
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
home="$scratch/home"
mkdir -p "$home/client"
export HOME="$home"
unset XDG_DATA_HOME XDG_CONFIG_HOME KETRILON_DEFAULT_SERVER_HOST KETRILON_SERVICE_PASSWORD KETRILON_SERVICE_PASSWORD_HASH

"$root/usr/bin/ketrilon-server" --help >/dev/null || fail "ketrilon-server --help"
"$root/usr/bin/ketrilon" --help >"$scratch/help.txt" || fail "ketrilon --help"
grep -q -- "--import" "$scratch/help.txt" || fail "ketrilon --help does not list the commands"

# checks a client of the given root against a server of that root; RUNAS runs the server
run_pair() {
  local bin=$1 db=$2 runas=$3 label=$4
  # the package has no account file: the service account and the administrator are made as the
  # README says
  echo ketrilon-demo-service | $runas "$bin/ketrilon-server" --db "$db" --add-user АДМИН --mo 15 --role 2 --group Service \
    >"$scratch/add-user-$label.log" 2>&1 || { cat "$scratch/add-user-$label.log" >&2; fail "$label: --add-user"; }
  echo package-admin-pass | $runas "$bin/ketrilon-server" --db "$db" --add-user Admin --role 2 \
    >>"$scratch/add-user-$label.log" 2>&1 || { cat "$scratch/add-user-$label.log" >&2; fail "$label: --add-user Admin"; }
  $runas "$bin/ketrilon-server" --db "$db" --listen 127.0.0.1:0 --seed-demo >"$scratch/server-$label.out" 2>"$scratch/server-$label.log" &
  server_pid=$!
  local port
  port=$(wait_for_port "$scratch/server-$label.out" "$server_pid") || { cat "$scratch/server-$label.log" >&2; fail "$label: the server did not start"; }
  (exec 3<>"/dev/tcp/127.0.0.1/$port") || fail "$label: the server does not answer on $port"
  grep -qF "demo register loaded from $(cd "$bin/../share/ketrilon/data" && pwd)" "$scratch/server-$label.log" \
    || { cat "$scratch/server-$label.log" >&2; fail "$label: the server did not seed from the installed data folder"; }
  local folder="$home/client-$label"
  mkdir -p "$folder"
  config_for "$folder" "$port"
  # signs in as the service account and as the administrator (the password from a file, as a
  # script gives it), reads the doctor directory, matches the shipped vrach.csv
  printf 'package-admin-pass\n' >"$scratch/admin-password"
  chmod 600 "$scratch/admin-password"
  (cd "$folder" && "$bin/ketrilon" --seed-doctors --admin-password-file "$scratch/admin-password" </dev/null) \
    >"$scratch/client-$label.out" 2>&1 \
    || { cat "$scratch/client-$label.out" >&2; fail "$label: ketrilon --seed-doctors against the server"; }
  grep -q "добавлено 0" "$scratch/client-$label.out" || { cat "$scratch/client-$label.out" >&2; fail "$label: the demo doctors were not all there"; }
  # the user's data folder was seeded from the installed share, nothing was written beside the program
  local data="$home/.local/share/ketrilon/ketrilon/data"
  [ -f "$data/отчет.xls" ] || fail "$label: the templates did not reach $data"
  [ ! -e "$bin/data" ] && [ ! -e "$bin/export" ] || fail "$label: folders were made beside the program in $bin"
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
  rm -rf "$home/.local/share/ketrilon"
  echo "$label: server and client work together"
}
run_pair "$root/usr/bin" "$scratch/unpacked.db" "" unpacked

# --- 3. installed with apt-get, as root -----------------------------------------------
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP (install): not root; the package was built and run unpacked, not installed"
  exit 0
fi
if ! command -v apt-get >/dev/null; then
  echo "SKIP (install): apt-get is missing"
  exit 0
fi
# one installation at a time on this machine
exec 9>/var/lock/ketrilon-package-test.lock
flock -w 240 9 || fail "another package test holds /var/lock/ketrilon-package-test.lock"
if dpkg-query -W -f='${Status}' ketrilon 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIP (install): a package ketrilon is installed on this machine already; it is left alone"
  exit 0
fi
getent passwd ketrilon >/dev/null || user_made_here=1
[ -d /var/lib/ketrilon ] || folder_made_here=1

# nothing but the package itself is to be installed: its dependencies are the libraries the
# build used (and what scripts/install-deps installs), so the test downloads nothing
apt-get install -s -q --no-install-recommends "$deb" >"$scratch/simulate.log" 2>&1 \
  || { cat "$scratch/simulate.log" >&2; fail "apt-get cannot install the package"; }
others=$(sed -n 's/^Inst \([^ ]*\).*/\1/p' "$scratch/simulate.log" | grep -vx ketrilon || true)
[ -z "$others" ] || fail "the package would bring in $(echo $others); run scripts/install-deps first"

echo "installing $deb"
installed_here=1
if ! apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=120 "$deb" >"$scratch/apt.log" 2>&1; then
  cat "$scratch/apt.log" >&2
  fail "apt-get install of the package (scripts/install-deps installs what it depends on)"
fi
for f in /usr/bin/ketrilon /usr/bin/ketrilon-server /usr/share/ketrilon/data/отчет.xls; do
  [ -e "$f" ] || fail "$f is not installed"
done
getent passwd ketrilon >/dev/null || fail "the account ketrilon was not made"
[ "$(stat -c %U /var/lib/ketrilon)" = ketrilon ] || fail "/var/lib/ketrilon does not belong to ketrilon"
[ "$(stat -c %a /var/lib/ketrilon)" = 750 ] || fail "/var/lib/ketrilon is not 750"
/usr/bin/ketrilon --help >/dev/null || fail "installed ketrilon --help"

# the server runs as its own account, on a database in a folder of that account
install -d -o ketrilon -g ketrilon "$scratch/db"
run_pair /usr/bin "$scratch/db/register.db" "setpriv --reuid=ketrilon --regid=ketrilon --init-groups" installed
[ "$(stat -c %U "$scratch/db/register.db")" = ketrilon ] || fail "the database does not belong to ketrilon"

# the desktop entry's launcher starts the program in the user's own folder
(cd / && /usr/bin/ketrilon-desktop --help >/dev/null) || fail "ketrilon-desktop --help"
[ -d "$home/.local/share/ketrilon/ketrilon" ] || fail "ketrilon-desktop did not make the user's folder"

echo "the installed package works; removing it"
apt-get purge -y -q -o DPkg::Lock::Timeout=120 ketrilon >"$scratch/purge.log" 2>&1 || { cat "$scratch/purge.log" >&2; fail "apt-get purge"; }
installed_here=""
[ ! -e /usr/bin/ketrilon ] && [ ! -e /usr/bin/ketrilon-server ] || fail "the programs stayed after the purge"
echo "test_package: passed"
