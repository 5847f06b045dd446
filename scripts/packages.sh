# Sourced by scripts/run-tests and scripts/demo: the Debian packages the
# host's build and tests need, and whether a package is installed.

# A library here (a package whose Multi-Arch is "same") is installed for the
# cross targets as well by scripts/run-tests.
packages=(cmake make g++ binutils libgtest-dev android-liblog-dev ir-keytable libtomlplusplus-dev libbenchmark-dev libexpat1-dev
  lirc liblirc-dev lirc-compat-remotes)

# Installed or not, per architecture: with a package installed for several
# architectures, "dpkg -s NAME" is ambiguous and fails.
installed() {
  dpkg-query -W -f='${db:Status-Abbrev}\n' "$1" 2>/dev/null | grep -q '^ii'
}
