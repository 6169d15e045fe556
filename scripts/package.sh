#!/usr/bin/env bash
# Builds the package the updater installs: Zarn.AppDir (AppRun, usr/bin/zarn, the desktop entry
# and the icon at its top) packed as a gzip tar of that one folder, and, given a minisign secret
# key, its signature.
#
#   scripts/package.sh [--binary FILE] [--version VERSION] [--key FILE [--password-file FILE]] OUT_DIR
#
# --binary         the built executable; default build/release/src/zarn, else build/ci/src/zarn
# --version        the version to package; it must be the one the binary reports, and is taken
#                  from it when not given
# --key            the minisign secret key to sign with; minisign asks for its password on the
#                  terminal unless the key has none (made with minisign -G -W)
# --password-file  the key's password, read from this file instead of the terminal
#
# OUT_DIR receives Zarn.AppDir, Zarn_<version>_amd64.AppDir.tar.gz and, when signed, its .minisig.
# Prints the package's path, then the signature's.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
name=Zarn

fail() {
  echo "package.sh: $*" >&2
  exit 1
}
usage() {
  sed -n '6,15p' "$0" | cut -c3- >&2
  exit 2
}

binary=
version=
key=
password_file=
out=
while [ $# -gt 0 ]; do
  case $1 in
    --binary | --version | --key | --password-file)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case $1 in
        --binary) binary=$2 ;;
        --version) version=$2 ;;
        --key) key=$2 ;;
        --password-file) password_file=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    -*) fail "unknown option $1" ;;
    *)
      [ -z "$out" ] || fail "one output folder only (got '$out' and '$1')"
      out=$1
      shift
      ;;
  esac
done
[ -n "$out" ] || usage

if [ -z "$binary" ]; then
  for candidate in "$top/build/release/src/zarn" "$top/build/ci/src/zarn"; do
    if [ -x "$candidate" ]; then
      binary=$candidate
      break
    fi
  done
  [ -n "$binary" ] || fail "no built binary in build/release/src or build/ci/src; build one or pass --binary"
fi
[ -f "$binary" ] || fail "the binary '$binary' does not exist"
[ -x "$binary" ] || fail "the binary '$binary' is not executable"
if [ -n "$key" ]; then
  [ -f "$key" ] || fail "the signing key '$key' does not exist"
  command -v minisign >/dev/null || fail "minisign is not installed"
fi
[ -z "$password_file" ] || [ -n "$key" ] || fail "--password-file needs --key"
[ -z "$password_file" ] || [ -f "$password_file" ] || fail "the password file '$password_file' does not exist"

# `zarn --version` prints "Zarn <version>" and exits without starting the application.
reported=$("$binary" --version 2>/dev/null) || fail "'$binary' --version failed"
reported=${reported#"$name "}
[[ $reported =~ ^[0-9]+\.[0-9]+\.[0-9]+([-+][0-9A-Za-z.+-]*)?$ ]] ||
  fail "'$binary' --version printed '$reported', not a version"
if [ -n "$version" ] && [ "$version" != "$reported" ]; then
  fail "the binary reports version $reported, not $version"
fi
version=$reported

for f in "$top/web/public/zarn-icon.svg" "$top/web/public/icon@2x.png"; do
  [ -f "$f" ] || fail "the icon '$f' is missing"
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
appdir=$out/$name.AppDir
package=$out/${name}_${version}_amd64.AppDir.tar.gz
signature=$package.minisig
rm -rf "$appdir"
rm -f "$package" "$signature"

mkdir -p "$appdir/usr/bin"
install -m 0755 "$binary" "$appdir/usr/bin/zarn"
cat >"$appdir/AppRun" <<'EOF'
#!/bin/sh
# Starts the bundle's binary wherever the bundle was put.
here=$(dirname "$(readlink -f "$0")")
exec "$here/usr/bin/zarn" "$@"
EOF
chmod 0755 "$appdir/AppRun"
cat >"$appdir/zarn.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=$name
Comment=Dictation and meeting notes
Exec=zarn %u
Icon=zarn
Terminal=false
Categories=Office;AudioVideo;
MimeType=x-scheme-handler/zarn;
X-AppImage-Version=$version
EOF
install -m 0644 "$top/web/public/zarn-icon.svg" "$appdir/zarn.svg"
install -m 0644 "$top/web/public/icon@2x.png" "$appdir/zarn.png"
ln -s zarn.svg "$appdir/.DirIcon"

# Entries named "Zarn.AppDir/…" with no leading "./", owned by root, in a fixed order: the form
# the updater unpacks, the same bytes for the same tree.
tar --create --gzip --file="$package" --directory="$out" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime=@0 --format=gnu "$name.AppDir"

if [ -n "$key" ]; then
  comment="timestamp:$(date +%s)	file:$(basename "$package")	version:$version"
  # A package that could not be signed is not left behind as if it were ready.
  if ! minisign -S -s "$key" -m "$package" -x "$signature" -t "$comment" <"${password_file:-/dev/stdin}" >/dev/null; then
    rm -f "$package" "$signature"
    fail "minisign could not sign with '$key'"
  fi
fi

echo "$package"
[ -z "$key" ] || echo "$signature"
