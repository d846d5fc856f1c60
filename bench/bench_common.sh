# Helpers the comparison scripts share. Their functions read `runs` (runs per measurement), `work` (a scratch
# folder), `ours` (the tavu-optimize binary) and `corpus` (the input folder), which comparison_setup sets.

# comparison_setup DEFAULT-CORPUS [CORPUS] [BUILD]: a comparison script's arguments and environment. Sets
# corpus (CORPUS, default DEFAULT-CORPUS), build (BUILD, default $root/build), ours, qualities (QUALITIES,
# default "75") and runs (RUNS, default 3); checks the inputs and makes `work`, removed when the script exits.
comparison_setup() {
  corpus=${2:-$1}
  build=${3:-$root/build}
  qualities=${QUALITIES:-75}
  runs=${RUNS:-3}
  ours=$build/bin/tavu-optimize
  require_inputs
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}

# require_inputs: stops with a hint when tavu-optimize or the corpus is missing.
require_inputs() {
  [[ -x $ours ]] || { echo "build the release preset first: $ours is missing" >&2; exit 1; }
  [[ -d $corpus ]] || { echo "no corpus in $corpus: run /work/shared/corpus/make_bench_corpus.sh $corpus" >&2; exit 1; }
}

# require_tools COMMAND:PACKAGE...: installs the Debian package of every comparison tool that is missing.
# Comparison tools only, never dependencies of the application.
require_tools() {
  local missing=() pair
  for pair in "$@"; do command -v "${pair%%:*}" >/dev/null || missing+=("${pair#*:}"); done
  ((${#missing[@]})) || return 0
  [[ $(id -u) == 0 ]] || { echo "install ${missing[*]} first" >&2; exit 1; }
  apt-get install -y "${missing[@]}" >/dev/null
}

# The pipeline's curves (QUALITY_CURVES): points x, y, exponent; rounded half up like map_quality.
map_quality() {  # curve-name (jpeg, webp, avif, heic, jxl) quality
  awk -v curve="$1" -v q="$2" 'BEGIN {
    split("0 30 60 100", x)
    if (curve == "jpeg")      { split("0 32 62 100", y); split("1 0.6 1 0.8", e) }
    else if (curve == "webp") { split("0 25 60 100", y); split("1 1.9 1.15 0.8", e) }
    else if (curve == "avif") { split("0 37 51 100", y); split("1 0.5 1 1.5", e) }
    else if (curve == "heic") { split("0 29 39 70", y);  split("1 0.5 1 1.6", e) }
    else if (curve == "jxl")  { split("0 32 65 95", y);  split("1 1.15 1 0.95", e) }
    else { print "unknown curve " curve > "/dev/stderr"; exit 1 }
    if (q > 100) q = 100
    v = y[4]
    for (i = 2; i <= 4; i++) if (x[i] >= q) { t = (q - x[i-1]) / (x[i] - x[i-1]); v = y[i-1] + (y[i] - y[i-1]) * t ^ e[i]; break }
    printf "%d\n", int(v + 0.5)
  }'
}

now_ns() { date +%s%N; }

# best_ms CMD...: the shortest wall time of RUNS runs, in milliseconds (one decimal).
best_ms() {
  local best=0 start elapsed
  for ((r = 0; r < runs; r++)); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo "nan"; return; }
    elapsed=$(($(now_ns) - start))
    if ((best == 0 || elapsed < best)); then best=$elapsed; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.1f", ns / 1e6 }'
}

# time_ours ARGS...: tavu-optimize's best wall time and, separately, its best encode step (from the library's
# "encode finish" log record: the encoder alone, with the frame already decoded), as "wall encode".
time_ours() {
  local best=0 best_encode="" start elapsed log=$work/ours.log
  for ((r = 0; r < runs; r++)); do
    start=$(now_ns)
    TAVU_LOG=info "$ours" --jobs 1 "$@" >/dev/null 2>"$log" || { echo "failed: $ours $*" >&2; echo "nan nan"; return; }
    elapsed=$(($(now_ns) - start))
    if ((best == 0 || elapsed < best)); then best=$elapsed; fi
    best_encode=$(awk -v best="$best_encode" '/encode finish:/ {
        d = $NF; v = d + 0
        if (d ~ /µs$/) v /= 1000; else if (d ~ /ns$/) v /= 1e6; else if (d ~ /[0-9]s$/) v *= 1000
        if (best == "" || v < best) best = v
      } END { print best }' "$log")
  done
  awk -v ns="$best" -v enc="$best_encode" 'BEGIN { printf "%.1f %.1f\n", ns / 1e6, enc }'
}

# A file's size in bytes, or "-" when the tool that should have written it failed.
size_of() { stat -c %s "$1" 2>/dev/null || echo "-"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a == a + 0) printf "%.3f", a / b; else printf "-" }'; }

