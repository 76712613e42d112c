#!/usr/bin/env bash
# Installs the build tree BUILD into a temporary folder with prefix /usr and checks what a
# desktop and a package need from it:
#  - the programs, the desktop entry, the AppStream metadata, the icons and the manual pages
#    are where the desktop looks for them, and the desktop entry's Icon and the metadata's
#    launchable name files that are installed;
#  - desktop-file-validate, appstreamcli validate --pedantic and man --warnings pass;
#  - every PNG icon has the size its folder names;
#  - every option a program's --help lists is in its manual page.
# One line per fault on stderr; exit status 1 when there is any.
#
# usage: tests/install/check-install.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null

usr=$stage/usr
id=com.quillfern.orbiscape
faults=0
fault() { echo "install_layout: $*" >&2; faults=$((faults + 1)); }
need() { local f; for f in "$@"; do [[ -s $usr/$f ]] || fault "not installed: /usr/$f"; done; }

programs=(orbiscape-render)
[[ -x $build/bin/orbiscape ]] && programs+=(orbiscape)
for p in "${programs[@]}"; do need "bin/$p"; done
need "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
     "share/icons/hicolor/scalable/apps/$id.svg" \
     share/man/man1/orbiscape.1 share/man/man1/orbiscape-render.1 \
     "share/orbiscape/com.quillfern.orbiscape.clouds.servers.xml"
((faults == 0)) || exit 1

desktop=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$desktop" | grep -v ': hint: ' >&2 || true
desktop-file-validate "$desktop" >/dev/null || fault "desktop-file-validate rejects $id.desktop"
appstreamcli validate --pedantic --no-net "$metainfo" >/dev/null ||
    fault "appstreamcli validate --pedantic rejects $id.metainfo.xml"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[[ $icon == "$id" ]] || fault "the desktop entry's Icon is \"$icon\", not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fault "the metadata does not launch $id.desktop"

# PNG icons: the width and height in the IHDR chunk (bytes 16-23) match the folder NxN.
pngs=0
for png in "$usr"/share/icons/hicolor/*x*/apps/"$id".png; do
    [[ -e $png ]] || continue
    pngs=$((pngs + 1))
    folder=$(basename "$(dirname "$(dirname "$png")")")
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ ${w}x${h} == "$folder" ]] || fault "$folder/apps/$id.png is ${w}x${h}"
done
if command -v rsvg-convert >/dev/null && ((pngs == 0)); then
    fault "rsvg-convert is there but no PNG icon was installed"
fi

# Manual pages: no groff warnings, and every --option of the program's --help is described.
for page in "$usr"/share/man/man1/*.1; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fault "$(basename "$page"): $warnings"
done
for p in "${programs[@]}"; do
    page=$usr/share/man/man1/$p.1
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null)
    while read -r option; do
        grep -qF -- "$option" <<<"$text" || fault "$p.1 does not describe $option"
    done < <("$usr/bin/$p" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u)
done

((faults == 0))
