#!/usr/bin/env bash
# Builds the phone package with rpmbuild against our stand-ins, in a temporary top folder,
# and checks what it would install.
#   checkpackage.sh <source dir> <cmake>
set -euo pipefail
source_dir=$1
cmake=$2
name=harbour-sorvane

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in rpmbuild rpm rpm2archive desktop-file-validate readelf nm; do
    command -v "$tool" >/dev/null || fail "$tool not found (scripts/test.sh installs rpm and desktop-file-utils)"
done

spec="$source_dir/rpm/$name.spec"
[ -f "$source_dir/rpm/$name.changes" ] || fail "no rpm/$name.changes"
version=$(sed -n 's/^Version:[[:space:]]*//p' "$spec")
project_version=$(sed -n "s/^project($name VERSION \([0-9.]*\).*/\1/p" "$source_dir/CMakeLists.txt")
[ -n "$version" ] && [ "$version" = "$project_version" ] \
    || fail "the package recipe's version \"$version\" differs from the project's \"$project_version\""

top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
mkdir -p "$top/SOURCES"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git --transform "s,^\.,$name-$version," \
    -cjf "$top/SOURCES/$name-$version.tar.bz2" .
if ! rpmbuild -bb --nodeps --with standins --define "_topdir $top" "$spec" >"$top/rpmbuild.log" 2>&1; then
    tail -n 60 "$top/rpmbuild.log" >&2
    fail "rpmbuild failed"
fi
packages=("$top"/RPMS/*/"$name-$version"-*.rpm)
[ "${#packages[@]}" -eq 1 ] && [ -f "${packages[0]}" ] || fail "expected one binary package, got: ${packages[*]}"
package=${packages[0]}
echo "built $(basename "$package")"

# Only the places the phone's store allows.
icon_sizes="86x86|108x108|128x128|172x172"
allowed="^/usr/bin/$name\$|^/usr/share/$name(/.*)?\$|^/usr/share/applications/$name\\.desktop\$"
allowed+="|^/usr/share/icons/hicolor/($icon_sizes)/apps/$name\\.png\$"
files=$(rpm -qlp "$package")
outside=$(grep -Ev "$allowed" <<<"$files" || true)
[ -z "$outside" ] || fail "files outside the allowed places:"$'\n'"$outside"

# Everything the app needs, and the whole user interface.
expected=(/usr/bin/$name /usr/share/applications/$name.desktop /usr/share/$name/lib /usr/share/$name/qml/$name.qml)
for size in 86 108 128 172; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$name.png")
done
while IFS= read -r qml; do
    expected+=("/usr/share/$name/qml/${qml#./}")
done < <(cd "$source_dir/qml" && find . -type f)
for ts in "$source_dir"/translations/*.ts; do
    [ -e "$ts" ] || continue
    qm=$(basename "$ts" .ts).qm
    expected+=("/usr/share/$name/translations/$qm")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<<"$files" || fail "the package lacks $path"
done

# Requirements: the store's allowed libraries, the QML import of the player and the SQLite
# driver of the library's index.
allowed_requires='^(libQt5(Core|Gui|Qml|Quick|Network|DBus|Sql)\.so\.5|libsailfishapp\.so\.1|lib(c|m|pthread|dl|rt)\.so\.6|libstdc\+\+\.so\.6|libgcc_s\.so\.1|ld-linux-[a-z0-9_-]+\.so\.[0-9]|ld-linux\.so\.[0-9]|rtld\(GNU_HASH\)|rpmlib\(|qt5-qtdeclarative-import-multimedia$|qt5-plugin-sqldriver-sqlite$)'
requires=$(rpm -qp --requires "$package")
echo "requires:" $requires
refused=$(grep -Ev "$allowed_requires" <<<"$requires" || true)
[ -z "$refused" ] || fail "requirements the store does not allow:"$'\n'"$refused"
grep -qx 'qt5-qtdeclarative-import-multimedia' <<<"$requires" || fail "the package does not require the multimedia QML import"
grep -qx 'qt5-plugin-sqldriver-sqlite' <<<"$requires" || fail "the package does not require the SQLite driver plugin"

# The package provides nothing but itself and its .desktop file (the exported symbols of
# the binary must not turn into library provides, which the store refuses).
provides=$(rpm -qp --provides "$package")
other=$(grep -Ev "^$name(\([a-z0-9_-]+\))? = $version-|^application\(($name\.desktop)?\)\$" <<<"$provides" || true)
[ -z "$other" ] || fail "the package provides more than itself:"$'\n'"$other"

# The installed tree itself.
tree="$top/tree"
mkdir -p "$tree"
(cd "$top" && rpm2archive "$package" >/dev/null) || fail "rpm2archive failed"
tar -C "$tree" -xzf "$package.tgz"
cmp -s "$tree/usr/share/applications/$name.desktop" "$source_dir/$name.desktop" \
    || fail "the installed .desktop file differs from the source"
"$cmake" -DDESKTOP="$tree/usr/share/applications/$name.desktop" -DVALIDATOR="$(command -v desktop-file-validate)" \
    -DMAIN_SOURCE="$source_dir/src/$name.cpp" -P "$source_dir/tests/cmake/checkdesktop.cmake"
"$cmake" -DICON_DIR="$tree/usr/share/icons/hicolor" -DSUBDIR=apps -DSIZES="86;108;128;172" \
    -P "$source_dir/tests/cmake/checkicons.cmake"
"$cmake" -DAPP="$tree/usr/bin/$name" -DDESKTOP="$tree/usr/share/applications/$name.desktop" \
    -DNM="$(command -v nm)" -DREADELF="$(command -v readelf)" -P "$source_dir/tests/cmake/checkbooster.cmake"
# Private libraries are searched only in the app's own folder.
runpath=$(readelf --dynamic "$tree/usr/bin/$name" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
[ "$runpath" = "/usr/share/$name/lib" ] || fail "the binary's library path is \"$runpath\""
for qm in "$tree/usr/share/$name/translations"/*.qm; do
    [ -e "$qm" ] || continue
    [ -s "$qm" ] || fail "empty translation $(basename "$qm")"
done
echo "package checked: $(wc -l <<<"$files") paths"
