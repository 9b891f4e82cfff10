# Sourced by the scripts that time conversions (scripts/bench_convert.sh,
# bench/windows_figures.sh): the same GRA files for all of them.
# make_gra_files DIR COUNT POOL: COUNT GRA files of 20-60 KB in DIR, P0000.GRA
# on, random bodies (taken from the file POOL, made here) behind a leading
# block that holds a 0x1A and a dummy comment, so every one is converted.
make_gra_files() {
  local dir=$1 count=$2 pool=$3 i size offset
  mkdir -p "$dir"
  head -c $((60 * 1024 * 64)) /dev/urandom >"$pool"
  RANDOM=4711
  for ((i = 0; i < count; i++)); do
    size=$((20 * 1024 + (RANDOM * 32768 + RANDOM) % (40 * 1024)))
    offset=$(((RANDOM * 32768 + RANDOM) % (60 * 1024 * 63)))
    {
      printf 'GRA bench picture %04d ....' "$i"  # dropped by the rewrite
      printf '\032bench\000\000\001\001\004'      # 0x1A, dummy comment, fields
      dd if="$pool" iflag=skip_bytes,count_bytes skip="$offset" count="$size" status=none
    } >"$dir/P$(printf '%04d' "$i").GRA"
  done
}
