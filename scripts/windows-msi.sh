#!/usr/bin/env bash
# Makes the kit's Windows Installer package of one architecture with wixl
# (packaging/windows/kit.wxs), then adds the system PATH entry of the console programs' folder:
# the standard Environment table and the standard actions that write it on install and take it
# out on removal, with msibuild (this wixl rejects the WiX Environment element). No custom action.
#
# SOURCE holds the files to install: the programs, ksl7.dll, README.txt (its @VERSION@ is
# replaced here), LICENSE.txt, demo-firmware.hex and, with the windows, Qt/. Without
# modemburn.exe and scanpanel.exe the package holds the console programs alone, with no
# shortcuts, and one line says so.
#
#   scripts/windows-msi.sh SOURCE x64|x86 VERSION OUT.msi
set -euo pipefail
source=$(realpath "$1")
arch=$2
version=$3
given=$3
out=$(realpath -m "$4")
cd "$(dirname "$0")/.."
case "$arch" in x64 | x86) ;; *)
  echo "architecture must be x64 or x86, not $arch" >&2
  exit 2
  ;;
esac
# Windows Installer compares the first three fields, each at most 255, 255, 65535.
if ! [[ $version =~ ^[0-9]+\.[0-9]+(\.[0-9]+)?$ ]]; then
  echo "version must be MAJOR.MINOR[.BUILD], not $version" >&2
  exit 2
fi
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] && version=$version.0
IFS=. read -r major minor build <<<"$version"
if [ "$((10#$major))" -gt 255 ] || [ "$((10#$minor))" -gt 255 ] || [ "$((10#$build))" -gt 65535 ]; then
  echo "version $version is beyond what Windows Installer compares (255.255.65535)" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source" "$work/files"
sed -i "s/@VERSION@/$given/g" "$work/files/README.txt"

windows=no
if [ -e "$source/modemburn.exe" ] && [ -e "$source/scanpanel.exe" ]; then
  windows=yes
else
  echo "$(basename "$out"): the console programs alone, without shortcuts (modemburn.exe and" \
    "scanpanel.exe were not built for $arch)"
fi
qt=no
defines=()
if [ -d "$source/Qt" ]; then
  qt=yes
  # The Qt notices, whatever their names, and the folders among them (the patches applied to
  # Qt): one component per file, a directory per folder.
  n=0
  qt_entries() {  # FOLDER, relative to $work
    local f
    for f in "$work/$1"/*; do
      if [ -d "$f" ]; then
        n=$((n + 1))
        printf '<Directory Id="QtFolder%d" Name="%s">\n' "$n" "$(basename "$f")"
        qt_entries "$1/$(basename "$f")"
        echo '</Directory>'
      elif [ -f "$f" ]; then
        n=$((n + 1))
        printf '<Component Id="QtNotice%d" Guid="*" Win64="$(var.Win64)"><File Id="QtNoticeFile%d" Name="%s" KeyPath="yes" Source="%s" /></Component>\n' \
          "$n" "$n" "$(basename "$f")" "$1/$(basename "$f")"
        components+=("$n")
      fi
    done
  }
  components=()
  {
    echo '<Include>'
    qt_entries files/Qt
    echo '</Include>'
  } >"$work/qt-files.wxi"
  {
    echo '<Include>'
    for i in "${components[@]}"; do printf '<ComponentRef Id="QtNotice%d" />\n' "$i"; done
    echo '</Include>'
  } >"$work/qt-refs.wxi"
  defines+=(-D QtFiles=qt-files.wxi -D QtRefs=qt-refs.wxi)
fi

# wixl takes the files by paths relative to the folder it runs in.
cp packaging/windows/kit.wxs "$work/"
(cd "$work" && wixl -a "$arch" -D Version="$version" -D Arch="$arch" -D Source=files \
  -D Windows=$windows -D Qt=$qt "${defines[@]}" -o kit.msi kit.wxs)

# The folder on the system PATH: "=" sets it on install, "-" takes it out on removal, "*" makes
# it the machine's; "[~];" keeps what PATH held and appends the folder.
msibuild "$work/kit.msi" \
  -q 'CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)' \
  -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('KitPath', '=-*PATH', '[~];[INSTALLDIR]', 'ModemburnCli')" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
mv "$work/kit.msi" "$out"
