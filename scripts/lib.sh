# Shared by the scripts in this folder: decides whether the project builds
# natively or inside the cached Debian testing sysroot, creates that sysroot
# when it is missing, and runs commands in the chosen environment.
# Source it; do not run it.

TOVRA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOVRA_PACKAGES_FILE="$TOVRA_ROOT/scripts/packages.txt"
TOVRA_CACHE_DIR=${TOVRA_CACHE_DIR:-/var/cache/tovra}
TOVRA_SUITE=forky
TOVRA_BUILD_DIR=${TOVRA_BUILD_DIR:-$TOVRA_ROOT/build}

tovra_log() { printf '[tovra-env] %s\n' "$*" >&2; }
tovra_die() { tovra_log "error: $*"; exit 1; }

tovra_packages() {
    sed -e 's/#.*//' -e 's/[[:space:]]//g' "$TOVRA_PACKAGES_FILE" | grep -v '^$'
}

# The sysroot is keyed by the package list and by the parts of this file that
# shape it, so a change to either builds a new one.
tovra_sysroot_dir() {
    local key
    key=$( { cat "$TOVRA_PACKAGES_FILE"; printf '%s\n' "$TOVRA_SUITE" "layout-1"; } | sha256sum | cut -c1-16)
    printf '%s/sysroot-%s' "$TOVRA_CACHE_DIR" "$key"
}

# Native when every package is already installed on this host, or when the
# host's own distribution offers them (a Debian testing or unstable host).
tovra_host_has_packages() {
    command -v dpkg-query >/dev/null 2>&1 || return 1
    # One query for the whole list: one per package takes seconds.
    local wanted installed
    wanted=$(tovra_packages | wc -l)
    installed=$(dpkg-query -W -f='${Package} ${Status}\n' $(tovra_packages) 2>/dev/null \
        | awk '/ install ok installed$/ { print $1 }' | sort -u | wc -l)
    [ "$installed" = "$wanted" ]
}

tovra_host_offers_packages() {
    command -v apt-cache >/dev/null 2>&1 || return 1
    local candidate
    candidate=$(apt-cache policy libwhisper-dev libonnxruntime-dev 2>/dev/null | grep -c 'Candidate: [0-9]')
    [ "$candidate" = 2 ]
}

tovra_mode() {
    if [ -n "${TOVRA_MODE:-}" ]; then printf '%s' "$TOVRA_MODE"; return; fi
    if tovra_host_has_packages; then printf native; return; fi
    # A sysroot made earlier stays the environment: asking apt again on
    # every command would cost seconds.
    if [ -f "$(tovra_sysroot_dir)/.tovra-ready" ]; then printf sysroot; return; fi
    if tovra_host_offers_packages; then printf native-install; return; fi
    printf sysroot
}

# The Debian mirror the host already uses: the URIs line of its Debian source
# (deb822 form) or the first "deb" line of a one-line sources.list.
tovra_host_mirror() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk '
            /^[[:space:]]*$/ { if (u != "" && s !~ /security/) { print u; exit } u=""; s=""; next }
            /^URIs:/ { u=$2 } /^Suites:/ { s=$0 }
            END { if (u != "" && s !~ /security/) print u }' "$f" | grep -E '/debian/?$' | head -n1)
        [ -n "$uri" ] && { printf '%s' "$uri"; return 0; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' "$f" \
            | grep -E '/debian/?$' | grep -v security | head -n1)
        [ -n "$uri" ] && { printf '%s' "$uri"; return 0; }
    done
    return 1
}

# Runs a command as root inside the sysroot, in a private mount namespace so
# that nothing stays mounted afterwards. The work tree and /tmp keep their
# paths; TOVRA_SYSROOT_BINDS adds more folders (colon-separated).
tovra_enter_sysroot() {
    local root=$1; shift
    local binds="$TOVRA_ROOT:/tmp:${TOVRA_SYSROOT_BINDS:-}"
    # The host's network view (and its CA bundle, once the sysroot's own
    # ca-certificates package is configured) so that npm reaches its registry.
    local files="/etc/resolv.conf:/etc/hosts"
    [ -f "$root/.tovra-ready" ] && files="$files:/etc/ssl/certs/ca-certificates.crt"
    unshare --mount --fork -- /bin/bash -s "$root" "$binds" "$files" "$PWD" "$@" <<'INNER'
set -e
root=$1 binds=$2 files=$3 cwd=$4; shift 4
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
IFS=: read -r -a host_files <<< "$files"
for f in "${host_files[@]}"; do
    if [ -f "$f" ]; then
        mkdir -p "$root$(dirname "$f")"
        [ -e "$root$f" ] && [ ! -L "$root$f" ] || { rm -f "$root$f"; : > "$root$f"; }
        mount --bind "$f" "$root$f"
    fi
done
IFS=: read -r -a dirs <<< "$binds"
for d in "${dirs[@]}"; do
    [ -n "$d" ] && [ -d "$d" ] || continue
    mkdir -p "$root$d"
    mount --rbind "$d" "$root$d"
done
[ -d "$root$cwd" ] || cwd=/
exec chroot "$root" /usr/bin/env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c 'cd "$1" && shift && exec "$@"' tovra-enter "$cwd" "$@" </dev/null
INNER
}

tovra_apt_options=(-o Acquire::Check-Valid-Until=false -o APT::Install-Recommends=false -o Dpkg::Use-Pty=0)

tovra_create_sysroot() {
    local dir=$1 tmp="$1.partial" mirror
    [ "$(id -u)" = 0 ] || tovra_die "creating the sysroot needs root (debootstrap, chroot and mount namespaces)"
    if ! command -v debootstrap >/dev/null 2>&1; then
        tovra_log "installing debootstrap on the host"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap >/dev/null \
            || tovra_die "could not install debootstrap"
    fi
    mirror=$(tovra_host_mirror) || tovra_die "no Debian mirror found in the host's apt configuration"
    tovra_log "creating $dir from $mirror (suite $TOVRA_SUITE); this takes a few minutes"
    # A base system left by an interrupted run is reused; apt finishes the rest.
    if [ ! -f "$tmp/.tovra-bootstrapped" ]; then
        rm -rf "$tmp"
        mkdir -p "$tmp"
        debootstrap --variant=minbase "$TOVRA_SUITE" "$tmp" "$mirror" /usr/share/debootstrap/scripts/sid \
            > "$TOVRA_CACHE_DIR/debootstrap.log" 2>&1 \
            || { tail -n 30 "$TOVRA_CACHE_DIR/debootstrap.log" >&2; tovra_die "debootstrap failed"; }
        touch "$tmp/.tovra-bootstrapped"
    fi
    printf 'Acquire::Check-Valid-Until "false";\nAPT::Install-Recommends "false";\n' \
        > "$tmp/etc/apt/apt.conf.d/99tovra"
    local packages
    packages=$(tovra_packages | tr '\n' ' ')
    tovra_enter_sysroot "$tmp" /bin/bash -c "
        set -e
        export DEBIAN_FRONTEND=noninteractive
        dpkg --configure -a >/dev/null 2>&1 || true
        apt-get ${tovra_apt_options[*]} update -qq
        apt-get ${tovra_apt_options[*]} install -y -qq $packages >/dev/null
        apt-get clean
    " || tovra_die "installing the packages into the sysroot failed"
    touch "$tmp/.tovra-ready"
    mv "$tmp" "$dir"
    tovra_remove_unused_sysroots "$dir"
    tovra_log "sysroot ready"
}

# Older sysroots are removed once no process runs inside them any more.
tovra_remove_unused_sysroots() {
    local keep=$1 old pid root in_use
    for old in "$TOVRA_CACHE_DIR"/sysroot-*; do
        [ -d "$old" ] && [ "$old" != "$keep" ] || continue
        in_use=
        for pid in /proc/[0-9]*; do
            root=$(readlink "$pid/root" 2>/dev/null) || continue
            case "$root" in "$old"|"$old"/*) in_use=1; break ;; esac
        done
        [ -n "$in_use" ] || rm -rf --one-file-system "$old"
    done
}

tovra_ensure_sysroot() {
    local dir
    dir=$(tovra_sysroot_dir)
    [ -f "$dir/.tovra-ready" ] && return 0
    mkdir -p "$TOVRA_CACHE_DIR"
    exec 9>"$TOVRA_CACHE_DIR/.lock"
    flock 9
    [ -f "$dir/.tovra-ready" ] || tovra_create_sysroot "$dir"
    exec 9>&-
}

tovra_install_native_packages() {
    [ "$(id -u)" = 0 ] || tovra_die "installing the project's packages needs root (apt-get)"
    tovra_log "installing the project's packages on this host"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get "${tovra_apt_options[@]}" install -y -qq $(tovra_packages) >/dev/null
}

# Runs a command in the project's environment, preparing it first.
tovra_in_env() {
    case "$(tovra_mode)" in
        native) "$@" ;;
        native-install) tovra_install_native_packages; "$@" ;;
        sysroot)
            tovra_ensure_sysroot
            tovra_enter_sysroot "$(tovra_sysroot_dir)" "$@" ;;
        *) tovra_die "unknown TOVRA_MODE '$(tovra_mode)'" ;;
    esac
}
