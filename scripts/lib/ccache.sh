# Sourced by the build scripts after they set $root. The compiler cache lives outside the clone, so a
# build folder made again reuses it; paths below the clone are hashed relative to it. (A unity batch
# names its sources by absolute path, so another clone's batches miss all the same.)
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvo/ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Precompiled headers are cached only when ccache may ignore their time stamps and defines.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# A miss compiles once: the included files come from the compiler's dependency file (Ninja asks for
# one), not from a run of the preprocessor first, which a cold build would pay on every source.
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
