#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. Idempotent and quiet
# when everything is there already. Needs root (apt-get, the test CA).
set -euo pipefail

packages=(
    cmake ninja-build g++ python3 openssl ca-certificates
    libgtest-dev googletest libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    wine64 xvfb xdotool imagemagick locales
    clang libclang-rt-14-dev
    zip unzip libarchive-tools p7zip-full python3-numpy
    nginx curl time
    osslsigncode
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The French locale, so tests can run the launcher under it.
if ! locale -a 2>/dev/null | grep -qi '^fr_FR.utf8$'; then
    sed -i 's/^# *\(fr_FR.UTF-8 UTF-8\)/\1/; s/^# *\(en_US.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^fr_FR.UTF-8 UTF-8' /etc/locale.gen || echo 'fr_FR.UTF-8 UTF-8' >>/etc/locale.gen
    locale-gen >/dev/null
fi

# PowerShell 7, which runs the launcher's progress script and shortcut
# command in the tests: a .NET global tool (in ~/.dotnet/tools), so it needs
# the .NET SDK. The tests that use it fail without it; they never skip.
pwsh_version=7.6.9
if ! "$HOME/.dotnet/tools/pwsh" -Version 2>/dev/null | grep -qx "PowerShell $pwsh_version"; then
    echo "setup: installing PowerShell $pwsh_version (dotnet tool)"
    verb=install
    [ -e "$HOME/.dotnet/tools/pwsh" ] && verb=update
    if ! command -v dotnet >/dev/null || ! dotnet tool $verb --global PowerShell --version $pwsh_version >/dev/null; then
        echo "setup: could not install PowerShell $pwsh_version with" \
            "'dotnet tool $verb --global PowerShell --version $pwsh_version' (needs the .NET SDK and the NuGet registry)" >&2
        exit 1
    fi
fi
