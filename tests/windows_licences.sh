#!/usr/bin/env bash
# Checks the terms that go with the Windows package against what its libraries hold: installs the
# build into a folder of its own and looks into every program and library there, as Qt's and the
# compiler's builds left them (symbols included), for the marks of the libraries that they bundle.
# Every library found has its notice in licenses/, every notice there is of a library found, every
# program and library is covered by some notice, and licenses/README.txt names every notice and
# the Debian source that the kept Qt was built from:
#   windows_licences.sh BUILD QT_INGREDIENTS
set -euo pipefail
build=$1 ingredients=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# notice in licenses/ | a string that only a file holding the library contains
marks='
Qt-LGPL-3.0.txt|qt_version_tag
GPL-3.0.txt|qt_version_tag
PCRE2.txt|PCRE2_
zlib.txt|Jean-loup Gailly and Mark Adler
double-conversion.txt|double_conversion
TinyCBOR.txt|QCborStreamReader
BLAKE2.txt|blake2b
SHA-3.txt|Keccak
RFC-6234.txt|SHA384_512ProcessMessageBlock
SipHash.txt|siphash
Easing.txt|ElasticEase
Unicode.txt|QUnicodeTables
FreeType.txt|FT_Init_FreeType
HarfBuzz.txt|hb_buffer_create
libpng.txt|libpng version
md4c.txt|md4c.c
Smooth-Scaling.txt|qSmoothScaleImage
X-Server-Region.txt|miSetExtents
WebGradients.txt|WarmFlame
ICC-sRGB.txt|sRGB2014.icc
AGLFN.txt|exclamdbl
gcc-runtime.txt|__gnu_cxx::
gcc-runtime.txt|__gcc_deregister_frame
gcc-runtime.txt|__stack_chk_fail
mingw-w64.txt|pthread_mutex_lock
mingw-w64.txt|Mingw-w64 runtime failure
'

cmake --install "$build" --prefix "$work/package" >/dev/null
licences=$work/package/licenses
found=$work/found
: >"$found"
while IFS= read -r -d '' file; do
    strings -a "$file" >"$work/strings"
    covered=0
    while IFS='|' read -r notice mark; do
        [[ -n $notice ]] || continue
        if grep -qF -- "$mark" "$work/strings"; then
            covered=1
            echo "$notice" >>"$found"
            [[ -e $licences/$notice ]] ||
                fail "${file#"$work/package/"} holds \"$mark\" but licenses/$notice is missing"
        fi
    done <<<"$marks"
    ((covered)) || fail "no notice covers ${file#"$work/package/"}"
done < <(find "$work/package" \( -name '*.dll' -o -name '*.exe' \) -print0)

readme=$licences/README.txt
[[ -e $readme ]] || fail "licenses/README.txt is missing"
for notice in "$licences"/*; do
    name=${notice##*/}
    [[ $name == README.txt ]] && continue
    grep -qF "$name" "$readme" || fail "licenses/README.txt does not name $name"
    [[ $name == Qt-Debian-copyright.txt || $name == Qt-translations-Debian-copyright.txt ]] &&
        continue
    grep -qxF "$name" "$found" || fail "licenses/$name is the notice of no library in the package"
done
# Qt's translations, which are no library, have their terms beside them.
if [[ -n $(find "$work/package" -name 'qt*.qm') ]]; then
    [[ -e $licences/Qt-translations-Debian-copyright.txt ]] ||
        fail "the package holds Qt's translations but not licenses/Qt-translations-Debian-copyright.txt"
fi
# The source package that the kept Qt was built from, as its build recorded it.
source=$(sed -n 's/^\(qt6-base_[^ ]*\)\.dsc .*/\1/p' "$ingredients")
[[ -n $source ]] || fail "$ingredients names no qt6-base source package"
grep -qF "${source/_/ }" "$readme" || fail "licenses/README.txt does not name ${source/_/ }"
echo "every library's notice is there: $(sort -u "$found" | wc -l) notices"
