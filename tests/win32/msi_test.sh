#!/usr/bin/env bash
# The Windows installer that package-windows.sh makes of this 32-bit build. Read with msitools:
# its tables, and the programs inside it, with their version. Run by the host's 64-bit Wine in a
# prefix of its own, once per user and once per machine: an older version installed, then this
# one over it (upgraded in place), the older one refused over it, the files, the Start-menu
# shortcut and the entry in "Apps & features" checked, and the uninstall, which must take every
# file it put and leave the user's state folder and dumps. Installing runs none of the 32-bit
# programs, so a host that runs no 32-bit code can do all this.
#   msi_test.sh SOURCE_DIR BUILD_DIR
set -u
root=$1 build=$2
wine64=/usr/lib/wine/wine64
fail() { echo "FAILED: $*"; exit 1; }
for tool in wixl msiinfo msiextract wrestool 7zz i686-w64-mingw32-strip "$wine64"; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/common.sh lists its package)"
done
work=$(mktemp -d)
# A prefix of the host's 64-bit Wine. No drive onto the host's root, no menu entries on the host.
as_user() {
  (cd "$work" && env -i HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all LC_ALL=C.UTF-8 \
    WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" WINESERVER=/usr/lib/wine/wineserver64 \
    PATH=/usr/bin:/bin "$wine64" "$@")
}
end_wine() {
  [ -d "$work/prefix" ] || return 0
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null
  WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver64 -w
}
trap 'end_wine; rm -rf "$work"' EXIT

# The packages, as the packaging script makes them, and the version they must carry.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
bash "$root/scripts/package-windows.sh" "$build" "$work/dist" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "package-windows.sh"; }
msi=$work/dist/pelagrove-$version-x86.msi
[ -f "$msi" ] || fail "no pelagrove-$version-x86.msi: $(ls "$work/dist")"
[ -f "$work/dist/pelagrove-windows.zip" ] || fail "the zip is no longer made beside the installer"

# TABLE's column COLUMN in the row whose first column is KEY.
table_value() {
  local package=$1 table=$2 key=$3 column=$4
  msiinfo export "$package" "$table" | tr -d '\r' | awk -F'\t' -v key="$key" -v column="$column" \
    'NR > 3 && $1 == key { print $column; exit }'
}
property() { table_value "$1" Property "$2" 2; }
expect() { [ "$2" = "$3" ] || fail "$1 is '$2', not '$3'"; }

# The tables.
expect ProductName "$(property "$msi" ProductName)" Pelagrove
expect Manufacturer "$(property "$msi" Manufacturer)" marvoth
expect ProductVersion "$(property "$msi" ProductVersion)" "$version"
expect ALLUSERS "$(property "$msi" ALLUSERS)" 2
expect ARPPRODUCTICON "$(property "$msi" ARPPRODUCTICON)" pelagrove.ico
upgrade_code=$(property "$msi" UpgradeCode)
summary=$(msiinfo suminfo "$msi")
grep -qx 'Template: Intel;1033' <<<"$summary" || fail "not a 32-bit package: $summary"
# Word Count (msiinfo calls it Source): 8, the package installs without elevation.
word_count=$(sed -n 's/^Source: \([0-9]*\).*/\1/p' <<<"$summary")
(( word_count & 8 )) || fail "the package asks for elevation (Word Count $word_count)"
# Older versions are removed (not OnlyDetect, 2), this one and newer ones are not (the maximum is
# this version, not VersionMaxInclusive, 512).
msiinfo export "$msi" Upgrade | tr -d '\r' | awk -F'\t' -v code="$upgrade_code" -v v="$version" \
  'NR > 3 && $1 == code && $2 == "" && $3 == v && int($5 / 2) % 2 == 0 && int($5 / 512) % 2 == 0 \
   { found = 1 } END { exit !found }' ||
  fail "no upgrade of older versions: $(msiinfo export "$msi" Upgrade)"
msiinfo export "$msi" InstallExecuteSequence | grep -q '^RemoveExistingProducts' ||
  fail "RemoveExistingProducts is not scheduled"
files=$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 { print $3 }' | sort | xargs)
expect "the files" "$files" \
  "README-windows.txt cramfsck.exe mkcramfs.exe pelagrove-cli.exe pelagrove.exe"
expect "the shortcut's folder" "$(table_value "$msi" Shortcut StartMenuShortcut 2)" \
  ProgramMenuFolder
expect "the shortcut's name" "$(table_value "$msi" Shortcut StartMenuShortcut 3)" Pelagrove
expect "the shortcut's target" "$(table_value "$msi" Shortcut StartMenuShortcut 5)" \
  '[INSTALLDIR]pelagrove.exe'
msiinfo extract "$msi" Icon.pelagrove.ico | cmp -s - "$root/data/icons/pelagrove.ico" ||
  fail "the package's icon is not data/icons/pelagrove.ico"

# The files inside: the zip's, this build's programs stripped, carrying the package's version.
msiextract -C "$work/extracted" "$msi" >/dev/null || fail "msiextract"
shipped=$work/extracted/Program\ Files/Pelagrove
7zz x -o"$work/zip" "$work/dist/pelagrove-windows.zip" >/dev/null ||
  fail "7zz cannot unpack the zip"
for file in pelagrove.exe pelagrove-cli.exe cramfsck.exe mkcramfs.exe README-windows.txt; do
  cmp -s "$work/zip/$file" "$shipped/$file" || fail "the installer's $file is not the zip's"
done
# Stripping stamps the time and a new checksum into the PE header; but for these two fields the
# shipped program is this build's, stripped.
same_program() {
  local header
  header=$(od -An -tu4 -j60 -N4 "$1")
  [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] &&
    cmp -l "$1" "$2" | awk -v stamp=$((header + 9)) -v sum=$((header + 24 + 64 + 1)) \
      '($1 < stamp || $1 > stamp + 3) && ($1 < sum || $1 > sum + 3) { other = 1 }
       END { exit other }'
}
for program in pelagrove.exe pelagrove-cli.exe cramfsck.exe mkcramfs.exe; do
  i686-w64-mingw32-strip -o "$work/stripped.exe" "$build/bin/$program"
  same_program "$work/stripped.exe" "$shipped/$program" || fail "$program is not this build's"
done
# A version resource's string VALUE: UTF-16 strings, each ended by one or more zeros; the words
# of each string's header come before its name.
resource_string() {
  wrestool -x --raw -t16 "$1" | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
    grep -a -A3 "$2\$" | tail -n +2 | grep -a -m1 .
}
for program in pelagrove.exe pelagrove-cli.exe; do
  expect "$program's ProductVersion" "$(resource_string "$shipped/$program" ProductVersion)" \
    "$version.0"
  expect "$program's FileVersion" "$(resource_string "$shipped/$program" FileVersion)" "$version.0"
done

# An older version of the same files, but for its README: the one an upgrade replaces.
IFS=. read -r major minor patch <<<"$version"
if [ "$patch" -gt 0 ]; then patch=$((patch - 1)); elif [ "$minor" -gt 0 ]; then minor=$((minor - 1))
else major=$((major - 1)) minor=9; fi
old_version=$major.$minor.$patch
cp -R "$shipped" "$work/old-files"
printf 'Pelagrove %s\r\n' "$old_version" >"$work/old-files/README-windows.txt"
old_msi=$work/dist/pelagrove-$old_version-x86.msi
bash "$root/scripts/make-msi.sh" "$work/old-files" "$old_version" "$old_msi" || fail "make-msi.sh"
expect "the older package's UpgradeCode" "$(property "$old_msi" UpgradeCode)" "$upgrade_code"
[ "$(property "$old_msi" ProductCode)" != "$(property "$msi" ProductCode)" ] ||
  fail "two versions share a ProductCode"

mkdir -p "$work/home"
# Wine's own waits are fixed: on a loaded machine the first wineboot can miss them, and the
# second finishes what the first began.
as_user wineboot -i >"$work/wineboot.log" 2>&1 || as_user wineboot -i >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log"; fail "wineboot"; }
rm -f "$work/prefix/dosdevices/z:"
c=$work/prefix/drive_c
cp "$msi" "$old_msi" "$c/"
user_dir=$c/users/$(id -un)
local_app_data=$user_dir/AppData/Local

# msiexec MSI_FILE ACTION ARGUMENTS...: quietly, with a log that a failure shows.
msiexec() {
  local package=$1 action=$2
  shift 2
  as_user msiexec "$action" "C:\\$(basename "$package")" /qn /l*v 'C:\msiexec.log' "$@" \
    >/dev/null 2>&1
}
log() { tail -n 30 "$c/msiexec.log"; }
uninstall_key() {
  echo "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$(property "$1" ProductCode)"
}
# The uninstall entry's VALUE, as "Apps & features" reads it from the 32-bit registry.
entry() { as_user reg query "$(uninstall_key "$1")" /reg:32 /v "$2" 2>/dev/null | tr -d '\r' |
  awk -v name="$2" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }'; }
registered() { as_user reg query "$(uninstall_key "$1")" /reg:32 >/dev/null 2>&1; }
shortcuts() {
  find "$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" \
    "$c/ProgramData/Microsoft/Windows/Start Menu/Programs" -name Pelagrove.lnk 2>/dev/null
}

# Each way to install: a name, what msiexec is given, where the programs go. Under Wine the user
# is an administrator, so that the package goes per machine unless told ALLUSERS="" (which it
# takes where the user is not one).
local_in_windows="C:\\users\\$(id -un)\\AppData\\Local"
ways=(
  "per user|ALLUSERS=|$local_app_data/Programs/Pelagrove|$local_in_windows\\Programs\\Pelagrove"
  "per machine||$c/Program Files (x86)/Pelagrove|C:\\Program Files (x86)\\Pelagrove")
for way in "${ways[@]}"; do
  IFS='|' read -r name argument folder windows_folder <<<"$way"
  arguments=()
  [ -z "$argument" ] || arguments=("$argument")
  echo "-- $name, into $windows_folder"

  msiexec "$old_msi" /i "${arguments[@]}" || { log; fail "$name: installing $old_version"; }
  expect "$name: $old_version's DisplayVersion" "$(entry "$old_msi" DisplayVersion)" "$old_version"
  msiexec "$msi" /i "${arguments[@]}" || { log; fail "$name: installing $version"; }
  ! registered "$old_msi" || fail "$name: $old_version is still registered after the upgrade"
  expect "$name: DisplayName" "$(entry "$msi" DisplayName)" Pelagrove
  expect "$name: DisplayVersion" "$(entry "$msi" DisplayVersion)" "$version"
  expect "$name: Publisher" "$(entry "$msi" Publisher)" marvoth
  entry "$msi" UninstallString | grep -qi "msiexec.exe /x$(property "$msi" ProductCode)" ||
    fail "$name: the uninstall entry has no uninstall: $(entry "$msi" UninstallString)"
  for file in pelagrove.exe pelagrove-cli.exe cramfsck.exe mkcramfs.exe README-windows.txt; do
    cmp -s "$shipped/$file" "$folder/$file" || fail "$name: $folder/$file is not the package's"
  done
  link=$(shortcuts)
  [ "$(wc -l <<<"$link")" -eq 1 ] && [ -n "$link" ] || fail "$name: shortcuts: '$link'"
  grep -aqF "$windows_folder\\pelagrove.exe" "$link" ||
    fail "$name: the shortcut does not lead to $windows_folder\\pelagrove.exe"

  # No way back to the older version over this one.
  ! msiexec "$old_msi" /i "${arguments[@]}" || fail "$name: $old_version installed over $version"
  expect "$name: DisplayVersion after the refusal" "$(entry "$msi" DisplayVersion)" "$version"
  cmp -s "$shipped/README-windows.txt" "$folder/README-windows.txt" ||
    fail "$name: the refused older version changed the installed files"

  # The user's: the state folder of a run, and dumps.
  mkdir -p "$local_app_data/Pelagrove/cramfs" "$user_dir/Documents"
  echo log >"$local_app_data/Pelagrove/run.log"
  echo old >"$user_dir/Documents/old.dump"
  echo new >"$user_dir/Documents/new.dump"
  msiexec "$msi" /x "${arguments[@]}" || { log; fail "$name: uninstalling"; }
  [ ! -e "$folder" ] || fail "$name: left after uninstalling: $(ls -A "$folder")"
  [ -z "$(shortcuts)" ] || fail "$name: the shortcut is left: $(shortcuts)"
  ! registered "$msi" || fail "$name: still in Apps & features after uninstalling"
  [ "$(cat "$local_app_data/Pelagrove/run.log")" = log ] &&
    [ -d "$local_app_data/Pelagrove/cramfs" ] ||
    fail "$name: the uninstall touched the state folder"
  [ "$(cat "$user_dir/Documents/old.dump" "$user_dir/Documents/new.dump")" = "old"$'\n'"new" ] ||
    fail "$name: the uninstall touched the dumps"
done
echo "PASSED"
