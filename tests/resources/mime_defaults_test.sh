#!/usr/bin/env bash
# The installed tree as the desktop sees it, without root: cmake --install into a prefix, the
# desktop's cache of types made with update-desktop-database, and a file manager that claims
# folders in a later data folder without being named the default (as a distribution's own often
# is, behind a copy installed under /usr/local). Then GIO's and xdg-utils' default for every
# picture type of the desktop entry is the program, and for folders the file manager.
#
#   mime_defaults_test.sh BUILD_DIR
set -euo pipefail
build=$1
for tool in gio xdg-mime update-desktop-database; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
# A file manager of the distribution, its program on the path.
mkdir -p "$work/usr/applications" "$work/bin" "$work/home" "$work/config"
printf '#!/bin/sh\n' > "$work/bin/files"
chmod +x "$work/bin/files"
printf '[Desktop Entry]\nType=Application\nName=Files\nExec=files %%U\nMimeType=inode/directory;\n' \
  > "$work/usr/applications/files.desktop"
update-desktop-database "$work/prefix/share/applications"
update-desktop-database "$work/usr/applications"
export PATH="$work/prefix/bin:$work/bin:$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/config"
export XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$work/prefix/share:$work/usr"
export XDG_CONFIG_DIRS="$work/config" XDG_CURRENT_DESKTOP=X-Generic
faults=0
default_of() { gio mime "$1" | sed -n '1s/.*: //p'; }
types=$(sed -n 's/^MimeType=//p' "$work/prefix/share/applications/zephlora.desktop" | tr ';' ' ')
[[ -n "$types" ]] || { echo "the installed desktop entry lists no types"; exit 1; }
for type in $types; do
  gio_default=$(default_of "$type")
  xdg_default=$(xdg-mime query default "$type")
  echo "$type: gio $gio_default, xdg-mime $xdg_default"
  [[ "$gio_default" == zephlora.desktop ]] || { echo "gio: $type opens with $gio_default"; faults=$((faults + 1)); }
  [[ "$xdg_default" == zephlora.desktop ]] || { echo "xdg-mime: $type opens with $xdg_default"; faults=$((faults + 1)); }
done
folders=$(default_of inode/directory)
echo "inode/directory: gio $folders, xdg-mime $(xdg-mime query default inode/directory)"
[[ "$folders" == files.desktop ]] || { echo "folders open with $folders"; faults=$((faults + 1)); }
[[ $(xdg-mime query default inode/directory) == files.desktop ]] || faults=$((faults + 1))
exit $((faults > 0))
