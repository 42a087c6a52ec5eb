# shellcheck shell=bash disable=SC2034
# Sourced by run.sh and test.sh: installs the Debian packages that are missing,
# and only those, through sudo when not root.

BUILD_PACKAGES=(cmake g++ make qtbase5-dev qtbase5-dev-tools libssl-dev fonts-dejavu-core)
# CPack's DEB generator finds the binary with file and its Depends with dpkg-shlibdeps.
PACKAGE_PACKAGES=(dpkg-dev file)
# lintian checks the package as Debian would.
TEST_PACKAGES=(xvfb xauth x11-utils iproute2 desktop-file-utils appstream man-db lintian "${PACKAGE_PACKAGES[@]}")

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
